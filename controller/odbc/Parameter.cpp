// Parameter values and their Windows-1252 check.
#include "controller/odbc/Parameter.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "platform/Encoding.h"

namespace korvan::odbc {

namespace {

// Windows-1252's bytes 0x80..0x9F; 0 where the code page has no character.
constexpr std::array<char16_t, 32> kHigh = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// One byte for the code point, or -1 when Windows-1252 lacks it.
int ByteOf(char32_t c) {
  // Below 0x80, and from 0xA0 to 0xFF, Windows-1252's byte equals the code point.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  // Linear search of the 32 entries for bytes 0x80..0x9F; entries of 0 are skipped. For example,
  // U+20AC is found at index 0 and gives byte 0x80.
  for (std::size_t i = 0; i < kHigh.size(); ++i)
    if (kHigh[i] != 0 && kHigh[i] == c) return static_cast<int>(0x80 + i);
  return -1;
}

std::string Refusal(char32_t c, const std::string& utf8) {
  char code[16];
  // At least four upper-case hex digits, so U+1F600 prints in full.
  std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
  std::u16string units;
  // Code points above the BMP are turned back into a surrogate pair for display. For example,
  // 0x1F600 gives 0xD83D (0xD800 + 0x3D) and 0xDE00 (0xDC00 + 0x200).
  if (c > 0xFFFF) {
    units = {static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)),
             static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF))};
  } else {
    units = {static_cast<char16_t>(c)};
  }
  return "The character " + std::string(code) + " \"" + plat::Utf16ToUtf8(units) +
         "\" cannot be sent as Windows-1252 text: \"" + utf8 + "\"";
}

}  // namespace

std::string ToWindows1252(const std::string& utf8) {
  const std::u16string wide = plat::Utf8ToUtf16(utf8);
  std::string out;
  out.reserve(wide.size());
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    // A high surrogate followed by a low one becomes one code point. A lone surrogate stays as it
    // is and is refused by ByteOf, since it is above 0xFF and not in the table.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[i + 1] - 0xDC00);
      ++i;
    }
    const int byte = ByteOf(c);
    if (byte < 0) throw DatabaseError(Refusal(c, utf8));
    out.push_back(static_cast<char>(byte));
  }
  return out;
}

Parameter Parameter::Text(std::string utf8) {
  // Called only so that it throws for text that cannot be sent; the converted bytes are discarded.
  ToWindows1252(utf8);
  return Parameter(Kind::Text, std::move(utf8), 0);
}

Parameter Parameter::Integer(std::int32_t value) { return Parameter(Kind::Integer, {}, value); }

Parameter Parameter::Null() { return Parameter(Kind::Null, {}, 0); }

}  // namespace korvan::odbc
