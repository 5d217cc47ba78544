// GUIDs from COM's generator, written by COM's own formatter.
#include "platform/Guid.h"

#include "platform/win32/Win32.h"
// After Win32.h (windows.h), which defines its types.
#include <objbase.h>

#include "platform/Error.h"
#include "platform/win32/Wide.h"

namespace plat {

std::string NewGuidText() {
  GUID guid{};
  HRESULT hr = CoCreateGuid(&guid);
  if (FAILED(hr)) {
    throw Exception("A new GUID could not be made: " + SystemErrorText(static_cast<std::uint32_t>(hr)));
  }
  wchar_t text[40] = {};
  int written = StringFromGUID2(guid, text, 40);
  if (written != 39) throw Exception("A new GUID could not be written as text.");
  return Narrow(std::wstring_view(text, 38));
}

}  // namespace plat
