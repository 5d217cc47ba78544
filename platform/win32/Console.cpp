#include "platform/win32/Win32.h"
// After windows.h:
#include <io.h>
#include <sddl.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "platform/CommandLine.h"
#include "platform/CommandLineRaw.h"
#include "platform/Console.h"
#include "platform/Error.h"
#include "platform/win32/Handle.h"
#include "platform/win32/Wide.h"

namespace plat::console {

std::vector<std::string> Arguments(int, char**) { return SplitCommandLine(RawCommandLineParameters()); }

void UseUtf8Output() { SetConsoleOutputCP(CP_UTF8); }

bool ErrorIsTerminal() { return _isatty(_fileno(stderr)) != 0; }

std::string UserStateFolder(const std::string&, const std::string& windowsName) {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (!local || !*local) return {};
  return Narrow(local) + "\\" + windowsName;
}

void SetEnvironment(const std::string& name, const std::string& value) {
  const std::wstring wideName = Widen(name), wideValue = Widen(value);
  if (!SetEnvironmentVariableW(wideName.c_str(), wideValue.c_str()) ||
      _wputenv_s(wideName.c_str(), wideValue.c_str()) != 0)
    throw plat::Exception("The environment variable " + name + " cannot be set");
}

void WriteNewPrivateFile(const std::string& path, std::string_view bytes) {
  const std::string name = "\"" + path + "\"";
  // Full access for the file's owner, and no one else: the folder's access
  // list is not inherited.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;;FA;;;OW)", SDDL_REVISION_1, &descriptor,
                                                            nullptr))
    throw plat::Exception(name + " cannot be created: no access list for its owner alone");
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  const std::wstring wide = Widen(path);
  HANDLE raw =
      CreateFileW(wide.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  const DWORD createError = GetLastError();
  LocalFree(descriptor);
  if (raw == INVALID_HANDLE_VALUE) {
    if (createError == ERROR_FILE_EXISTS || createError == ERROR_ALREADY_EXISTS)
      throw plat::Exception(name + " exists already: it is never replaced (choose another name)");
    throw plat::Exception(name + " cannot be created: " + SystemErrorText(createError));
  }
  bool written = true;
  DWORD error = 0;
  {
    win32::KernelHandle file(raw);
    for (std::size_t at = 0; at < bytes.size() && written;) {
      DWORD put = 0;
      const DWORD want = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1u << 20));
      if (!WriteFile(file.Get(), bytes.data() + at, want, &put, nullptr) || put == 0) {
        written = false;
        error = GetLastError();
      } else {
        at += put;
      }
    }
    if (written && !FlushFileBuffers(file.Get())) written = false, error = GetLastError();
  }
  if (!written) {
    DeleteFileW(wide.c_str());  // half a file is none
    throw plat::Exception(name + " could not be written: " + SystemErrorText(error));
  }
}

}  // namespace plat::console
