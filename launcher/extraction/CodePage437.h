#pragma once
// The original IBM PC character set, in which ZIP writers store names that do not
// carry the UTF-8 flag.
#include <string>
#include <string_view>

namespace korvan::extraction {

// Every byte becomes one character: 0x00-0x7F as in ASCII (control codes stay
// control codes, as Windows' converter keeps them), 0x80-0xFF by the code page.
std::string Cp437ToUtf8(std::string_view raw);

}  // namespace korvan::extraction
