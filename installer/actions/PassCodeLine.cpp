#include "installer/actions/PassCodeLine.h"

#include <windows.h>

namespace korvan::installer {

PassCodeLine MakePassCodeLine(std::wstring_view passCode, unsigned codePage) {
  PassCodeLine line;
  if (passCode.empty()) {
    // A file of zero bytes stops the launcher at start, and a lone CR LF
    // would silently drop a pass code that was there before.
    line.refusal = L"the pass code is empty";
    return line;
  }
  if (passCode.find_first_of(L"\r\n") != passCode.npos) {
    line.refusal =
        L"the pass code contains a line break (CR or LF), and the launcher takes only the first line";
    return line;
  }
  if (passCode.find(L'\0') != passCode.npos) {
    line.refusal = L"the pass code contains a NUL character, where the launcher's reading of the file ends";
    return line;
  }
  // No best-fit: a character the code page lacks would come back as another
  // one, and the controller would look up a pass code nobody gave.
  // A system set to UTF-8 as its ANSI code page holds every character, but
  // refuses the question whether one was replaced.
  const bool utf8 = codePage == CP_UTF8;
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  const int length = static_cast<int>(passCode.size());
  BOOL lossy = FALSE;
  const int size = WideCharToMultiByte(codePage, flags, passCode.data(), length, nullptr, 0, nullptr,
                                       utf8 ? nullptr : &lossy);
  std::string bytes(size > 0 ? size : 0, '\0');
  if (size > 0)
    WideCharToMultiByte(codePage, flags, passCode.data(), length, bytes.data(), size, nullptr,
                        utf8 ? nullptr : &lossy);
  if (size <= 0 || lossy) {
    line.refusal = L"the pass code has characters that the ANSI code page " + std::to_wstring(codePage) +
                   L" cannot hold, and the launcher reads the file in that code page";
    return line;
  }
  // The launcher takes these starts as byte-order marks (UTF-8, UTF-16) and
  // would read another text.
  const std::string_view head(bytes);
  if (head.starts_with("\xEF\xBB\xBF") || head.starts_with("\xFF\xFE") || head.starts_with("\xFE\xFF")) {
    line.refusal = L"the pass code begins with characters that the launcher reads as a byte-order mark";
    return line;
  }
  line.bytes = std::move(bytes) + "\r\n";
  return line;
}

}  // namespace korvan::installer
