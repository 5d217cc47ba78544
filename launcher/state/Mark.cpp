// The high-water mark "Controller.Txt": the Id of the last download row
// handled on this machine, as the first line of a text file.
#include "launcher/state/Mark.h"

#include <string>

#include "launcher/state/TextFile.h"
#include "platform/FileSystem.h"

namespace korvan::state {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A mark is: leading spaces (blanks only, no tabs), an optional "+" or "-",
// then either decimal digits, or "$", "0x" or "0X" followed by hexadecimal
// digits of either case, and nothing after the digits. The sign may stand
// before the hexadecimal prefix ("-$10" is -16). Hexadecimal is only another
// way to write the magnitude: the signed result must lie in -2147483648 ..
// 2147483647 as for decimal, so "$FFFFFFFF" is not a mark (and not -1).
// Anything else, including a blank between the sign and the digits, a lone
// prefix or trailing blanks, is not a mark and leaves value at 0.
bool TryParseMark(std::string_view line, std::int32_t& value) {
  value = 0;
  std::size_t i = line.find_first_not_of(' ');
  if (i == line.npos) return false;
  bool negative = false;
  if (line[i] == '+' || line[i] == '-') negative = line[i++] == '-';
  int base = 10;
  if (i < line.size() && line[i] == '$') {
    base = 16, i += 1;
  } else if (i + 1 < line.size() && line[i] == '0' && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
    base = 16, i += 2;
  }
  if (i == line.size()) return false;
  const std::int64_t limit = negative ? std::int64_t{2147483648} : std::int64_t{2147483647};
  std::int64_t magnitude = 0;
  for (; i < line.size(); ++i) {
    const int d = HexDigit(line[i]);
    if (d < 0 || d >= base) return false;
    magnitude = magnitude * base + d;
    if (magnitude > limit) return false;
  }
  value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
  return true;
}

void WriteMark(const std::string& path, std::int32_t id) {
  plat::fs::WriteFileAtomic(path, std::to_string(id) + "\r\n");
}

// A readable mark is written back with all of its lines in the encoding it
// came in. A missing file, one with no line or one whose first line is not a
// mark is replaced by the plain ANSI line "0": what was there meant nothing.
std::int32_t ReadAndNormaliseMark(const std::string& path) {
  if (plat::fs::FileExists(path)) {
    const TextLines text = LoadTextFile(path);
    std::int32_t mark = 0;
    if (!text.Lines.empty() && TryParseMark(text.Lines.front(), mark)) {
      SaveTextFile(path, text);
      return mark;
    }
  }
  WriteMark(path, 0);
  return 0;
}

}  // namespace korvan::state
