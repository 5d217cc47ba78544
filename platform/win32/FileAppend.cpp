/*
 * Opens a file for appending, creating it when absent, and gives its handle to a File; other
 * processes may read it meanwhile.
 */
#include "platform/win32/Win32.h"
// After Win32.h:
#include "platform/FileSystem.h"
#include "platform/win32/Wide.h"

namespace plat::fs {

File File::OpenAppend(std::string_view path) {
  // FILE_APPEND_DATA without write access makes every write land at the file's current end,
  // whatever the file pointer.
  HANDLE h = CreateFileW(Widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    throw SystemError("Cannot open file \"" + std::string(path) + "\".", code, SystemErrorText(code));
  }
  File f;
  f.handle_ = reinterpret_cast<std::intptr_t>(h);
  return f;
}

}  // namespace plat::fs
