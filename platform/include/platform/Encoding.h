#pragma once
// Text encodings at the edges of the system. Inside, every text is UTF-8.
#include <string>
#include <string_view>

namespace plat {

std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// The system's ANSI code page (GetACP on Windows; Windows-1252 on POSIX).
std::string AnsiToUtf8(std::string_view ansi);
// Characters the code page cannot hold become '?', as WideCharToMultiByte does.
std::string Utf8ToAnsi(std::string_view utf8);
// Wide strings for the Win32 calls: platform/win32/Wide.h, Windows only.

}  // namespace plat
