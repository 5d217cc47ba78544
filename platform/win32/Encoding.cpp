// Text encodings through the system's own converters.
#include "platform/Encoding.h"

#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

namespace plat {
namespace {

// Two passes: the first call only measures, the second fills. If measuring fails it returns 0 and
// the result is empty.
std::wstring ToWide(UINT codePage, std::string_view bytes) {
  if (bytes.empty()) return {};
  const int n = MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  if (n > 0) {
    MultiByteToWideChar(codePage, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  }
  return out;
}

// flags: 0 for UTF-8, which takes none.
std::string FromWide(UINT codePage, DWORD flags, std::wstring_view wide) {
  // Same measure-then-fill pattern; flags go straight to WideCharToMultiByte.
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                    nullptr, nullptr);
  std::string out(static_cast<std::size_t>(n), '\0');
  if (n > 0) {
    WideCharToMultiByte(codePage, flags, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr,
                        nullptr);
  }
  return out;
}

}  // namespace

std::wstring Widen(std::string_view utf8) { return ToWide(CP_UTF8, utf8); }

std::string Narrow(std::wstring_view wide) { return FromWide(CP_UTF8, 0, wide); }

std::u16string Utf8ToUtf16(std::string_view utf8) {
  const std::wstring w = Widen(utf8);
  // wchar_t is 16 bits on Windows, so each unit copies unchanged into char16_t.
  return {w.begin(), w.end()};
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  return Narrow(std::wstring_view(reinterpret_cast<const wchar_t*>(utf16.data()), utf16.size()));
}

// GetACP gives the system's ANSI code page, read at each call.
std::string AnsiToUtf8(std::string_view ansi) { return Narrow(ToWide(GetACP(), ansi)); }

// No best-fit look-alikes: a character the code page lacks becomes '?', the
// same on every target.
std::string Utf8ToAnsi(std::string_view utf8) {
  return FromWide(GetACP(), WC_NO_BEST_FIT_CHARS, Widen(utf8));
}

}  // namespace plat
