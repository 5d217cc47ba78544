/*
 * Returns the process's command line, narrowed, with the program name skipped so only the
 * parameters remain.
 */
#include "platform/win32/Win32.h"
// After windows.h:
#include "platform/CommandLineRaw.h"
#include "platform/win32/Wide.h"

namespace plat {

std::string RawCommandLineParameters() {
  const wchar_t* line = GetCommandLineW();
  // A null line is treated as an empty one.
  return std::string(SkipProgramName(Narrow(line ? line : L"")));
}

}  // namespace plat
