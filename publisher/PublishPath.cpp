/*
 * Checks a UTF-8 installation path and gathers its problems as sentences instead of stopping at
 * the first. Only an empty path or one that is not valid UTF-8 ends the check at once.
 * CheckPublishPath decodes the code points, then CheckShape judges the root and the names between
 * backslashes, CheckCharacters judges each character, and the length is counted last. The key is
 * filled in only when no problem was found.
 */
#include "publisher/PublishPath.h"

#include <cstdio>
#include <optional>

#include "platform/Encoding.h"
#include "publisher/Windows1252.h"
#include "shared/TextRules.h"

namespace korvan::publisher {
namespace {

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Prints at least four hex digits, so 0x1F becomes "U+001F".
std::string CodeOf(char32_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// Goes through UTF-16, so a code point at or above 0x10000 becomes a surrogate pair. For example,
// 0x1F600 less 0x10000 is 0xF600, which gives 0xD800+0x3D = 0xD83D and 0xDC00+0x200 = 0xDE00.
std::string Utf8Of(char32_t c) {
  std::u16string wide;
  if (c >= 0x10000) {
    wide += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
    wide += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
  } else {
    wide += static_cast<char16_t>(c);
  }
  return plat::Utf16ToUtf8(wide);
}

// The part that makes a path absolute ("C:\", "\\server\share\"), and what follows it.
struct Root {
  enum Kind { kNone, kDrive, kShare } kind = kNone;
  bool complete = false;  // the root ends in a backslash: the path is absolute
  std::string rest;
};

// "C:\Bin\x.dll" gives kDrive, complete, rest "Bin\x.dll". "C:x.dll" gives kDrive, not complete,
// rest "x.dll". A bare "C:" counts as complete with an empty rest. "\\srv\share\x.dll" gives
// kShare with rest "x.dll". A share needs a non-empty server and a share name that does not begin
// with a backslash.
Root RootOf(const std::string& p) {
  if (p.size() >= 2 && IsDriveLetter(p[0]) && p[1] == ':') {
    return {Root::kDrive, p.size() == 2 || p[2] == '\\', p.substr(p.size() >= 3 && p[2] == '\\' ? 3 : 2)};
  }
  if (p.starts_with("\\\\")) {
    const std::size_t serverEnd = p.find('\\', 2);
    const bool named = serverEnd != std::string::npos && serverEnd > 2 && serverEnd + 1 < p.size() &&
                       p[serverEnd + 1] != '\\';
    if (named) {
      const std::size_t shareEnd = p.find('\\', serverEnd + 1);
      if (shareEnd == std::string::npos) return {Root::kShare, true, ""};
      return {Root::kShare, true, p.substr(shareEnd + 1)};
    }
  }
  // Rooted on no drive ("\Bin\x.dll"), or a share short of a name: leading backslashes are no empty name.
  const std::size_t first = p.find_first_not_of('\\');
  return {Root::kNone, false, first == std::string::npos ? "" : p.substr(first)};
}

void CheckShape(std::string_view path, std::vector<std::string>& problems) {
  std::string p(path);
  // The '/' is told once and then turned into '\', so the later checks judge the path as if it
  // were written with backslashes.
  if (p.find('/') != std::string::npos) {
    problems.push_back("it uses '/': separate names with '\\'");
    for (char& c : p) c = c == '/' ? '\\' : c;
  }
  const Root root = RootOf(p);
  if (!root.complete) {
    problems.push_back(
        "it is not absolute: begin it with a drive and '\\' (C:\\) or a share (\\\\server\\share\\)");
  }
  // A bare drive or share stops here, so it gets no further sentences about its names.
  if (root.rest.empty() && root.kind != Root::kNone) {
    problems.push_back(root.kind == Root::kDrive ? "it names no file, only a drive"
                                                 : "it names no file, only a share");
    return;
  }
  // The loop below stops at the end of the text, so a trailing backslash yields no empty name
  // there; only this line reports it.
  if (root.rest.ends_with('\\')) problems.push_back("it names no file: it ends in '\\'");
  // Each kind of bad name is told once however often it occurs; "C:\a\\b" holds an empty name.
  bool empty = false, dot = false, dotDot = false;
  std::size_t start = 0;
  while (start < root.rest.size()) {
    std::size_t end = root.rest.find('\\', start);
    if (end == std::string::npos) end = root.rest.size();
    const std::string_view name = std::string_view(root.rest).substr(start, end - start);
    empty |= name.empty();
    dot |= name == ".";
    dotDot |= name == "..";
    start = end + 1;
  }
  if (empty) problems.push_back("it holds an empty name between two '\\'");
  if (dot) problems.push_back("it holds a '.' segment: write the path without '.' and '..'");
  if (dotDot) problems.push_back("it holds a '..' segment: write the path without '.' and '..'");
}

// Characters the controller's code page or Windows refuses, each told once.
void CheckCharacters(std::string_view path, const std::u32string& points,
                     std::vector<std::string>& problems) {
  const bool driveColon = path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':';
  std::u32string told;
  // `told` holds every character already reported, so a path with three '?' gets one sentence.
  // Characters that pass never enter it.
  for (std::size_t i = 0; i < points.size(); ++i) {
    const char32_t c = points[i];
    if (told.find(c) != std::u32string::npos) continue;
    if (c < 0x20) {
      problems.push_back("it holds the control character " + CodeOf(c) +
                         ", which Windows never allows in a name");
    } else if (std::u32string_view(U"<>:\"|?*").find(c) != std::u32string_view::npos) {
      // Only the drive's own colon passes. Its code-point index equals its byte index because the
      // first character is an ASCII letter.
      if (c == ':' && i == 1 && driveColon) continue;
      problems.push_back("it holds '" + Utf8Of(c) + "', which Windows never allows in a name");
    } else if (!Windows1252Byte(c)) {
      problems.push_back("it holds '" + Utf8Of(c) + "' (" + CodeOf(c) + "), which Windows-1252 cannot hold");
    } else {
      continue;
    }
    told += c;
  }
}

}  // namespace

PathCheck CheckPublishPath(std::string_view path) {
  PathCheck check;
  if (path.empty()) {
    check.Problems.push_back("it is empty");
    return check;
  }
  const std::optional<std::u32string> points = CodePointsOf(path);
  if (!points) {
    check.Problems.push_back("it is not valid UTF-8");
    return check;
  }
  // The launcher trims the path it reads: it would write, and ask for, another name.
  if (Trim(path) != path)
    check.Problems.push_back("it begins or ends with a blank, which the launcher trims away");
  CheckShape(path, check.Problems);
  CheckCharacters(path, *points, check.Problems);
  // One byte per character in Windows-1252, a '?' for one it cannot hold.
  if (points->size() > kMaxPathBytes) {
    check.Problems.push_back("it is " + std::to_string(points->size()) +
                             " bytes in Windows-1252; the controller holds at most " +
                             std::to_string(kMaxPathBytes));
  }
  if (check.Ok()) check.Key = FileNamePart(path);
  return check;
}

}  // namespace korvan::publisher
