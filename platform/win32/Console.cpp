#include "platform/win32/Win32.h"
// After windows.h:
#include <io.h>

#include <cstdio>

#include "platform/CommandLine.h"
#include "platform/CommandLineRaw.h"
#include "platform/Console.h"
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

}  // namespace plat::console
