#pragma once
// The two paths that the launcher hands to the replacer: the launcher to be
// replaced and the waiting new one, written one after the other, unquoted,
// separated by two blanks. The first may itself hold blanks, so the text is
// never split the usual way; see ParseReplacerParameters for the rule.
#include <optional>
#include <string>
#include <string_view>

struct ReplacerParameters {
  std::string oldLauncher;  // e.g. C:\Program Files\Korvan\KorvanZentaro.exe
  std::string newLauncher;  // e.g. C:\Korvan\Bin\Client\Downloads\KorvanZentaro.exe
};

struct ParseResult {
  std::optional<ReplacerParameters> parameters;
  std::string error;  // why there are none
};

// The second path starts at the LAST drive-letter path ("X:\") that follows a
// blank or tab; the blanks and tabs before it separate the paths, and the
// first path is all the text before them. A colon is no part of a file name,
// so in valid parameters there is only one such place. The launcher writes two blanks;
// one or more blanks or tabs are taken alike, so the same rule also reads the
// parameters when they arrive re-joined with single blanks. A path may come in
// double quotes, or both in one pair. Each path must be a full path ("X:\...") of a file ending in
// ".exe", free of the characters Windows forbids in names; anything else (a
// missing path, extra text, a third path) makes the whole text malformed.
ParseResult ParseReplacerParameters(std::string_view text);
