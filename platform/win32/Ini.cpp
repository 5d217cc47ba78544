#include "platform/Ini.h"

#include <windows.h>

#include <vector>

#include "platform/win32/Wide.h"

namespace plat::ini {

std::string ReadString(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view defaultValue) {
  std::wstring wFile = Widen(file), wSection = Widen(section), wKey = Widen(key),
               wDefault = Widen(defaultValue);
  // The call reports a full buffer by returning its size less one: grow and ask again.
  std::vector<wchar_t> buffer(256);
  for (;;) {
    DWORD n = GetPrivateProfileStringW(wSection.c_str(), wKey.c_str(), wDefault.c_str(), buffer.data(),
                                       static_cast<DWORD>(buffer.size()), wFile.c_str());
    if (n + 1 < buffer.size() || buffer.size() >= (1u << 20))
      return Narrow(std::wstring_view(buffer.data(), n));
    buffer.resize(buffer.size() * 4);
  }
}

}  // namespace plat::ini
