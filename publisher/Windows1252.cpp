#include "publisher/Windows1252.h"

#include <array>

#include "platform/Encoding.h"

namespace korvan::publisher {
namespace {

// Code points of bytes 0x80-0x9F; 0 marks a byte the code page leaves unassigned
// (code point 0 never gets here: it is below 0x80).
constexpr std::array<char32_t, 32> kHigh = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

}  // namespace

std::optional<char> Windows1252Byte(char32_t codePoint) {
  if (codePoint < 0x80 || (codePoint >= 0xA0 && codePoint <= 0xFF)) return static_cast<char>(codePoint);
  for (std::size_t i = 0; i < kHigh.size(); ++i) {
    if (kHigh[i] == codePoint) return static_cast<char>(0x80 + i);
  }
  return std::nullopt;
}

std::optional<std::u32string> CodePointsOf(std::string_view utf8) {
  // The platform's converter replaces what is not UTF-8; a text that does not
  // come back unchanged held something it replaced.
  const std::u16string wide = plat::Utf8ToUtf16(utf8);
  if (plat::Utf16ToUtf8(wide) != utf8) return std::nullopt;
  std::u32string out;
  for (std::size_t i = 0; i < wide.size(); ++i) {
    char32_t c = wide[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size()) {
      c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
    }
    out += c;
  }
  return out;
}

}  // namespace korvan::publisher
