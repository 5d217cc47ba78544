#pragma once
// The controller's text columns are Windows-1252 on every machine, whatever
// the ANSI code page of the one that writes them, so this conversion is fixed
// rather than the platform's (plat::Utf8ToAnsi follows GetACP on Windows).
#include <optional>
#include <string>
#include <string_view>

namespace korvan::publisher {

// The Windows-1252 byte of a code point, or nothing when the code page has no
// place for it (its five unassigned bytes 0x81, 0x8D, 0x8F, 0x90, 0x9D hold none).
std::optional<char> Windows1252Byte(char32_t codePoint);

// The code points of a UTF-8 text, or nothing when it is not valid UTF-8.
std::optional<std::u32string> CodePointsOf(std::string_view utf8);

}  // namespace korvan::publisher
