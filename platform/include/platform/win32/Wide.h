#pragma once
// Windows only: UTF-8 to and from the wide strings (UTF-16) of the Win32 calls.
#include <string>
#include <string_view>

namespace plat {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);

}  // namespace plat
