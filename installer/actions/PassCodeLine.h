#pragma once
// The pass code file as the launcher reads it: the first line, as ANSI text
// (no byte-order mark), taken exactly as it stands. What setup writes must
// read back as the very pass code it was given, or not be written at all.
#include <string>
#include <string_view>

namespace korvan::installer {

struct PassCodeLine {
  std::string bytes;     // the file's bytes: the pass code in `codePage`, then CR LF
  std::wstring refusal;  // why nothing may be written; empty when `bytes` is good
};

// `codePage` is the one the launcher decodes with (the system's ANSI code page).
PassCodeLine MakePassCodeLine(std::wstring_view passCode, unsigned codePage);

}  // namespace korvan::installer
