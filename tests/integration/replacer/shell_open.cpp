// Starts a program the way the launcher starts the replacer: one "open"
// request with the parameters as one unsplit text. Usage: shell_open FILE PARAMETERS
#include <cstdio>
#include <string>

#include "platform/Process.h"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/Wide.h"
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  if (plat::process::ShellOpen(plat::Narrow(argv[1]), plat::Narrow(argv[2]))) return 0;
  // The system's reason, for the scenario's failure message.
  std::fprintf(stderr, "ShellExecute failed, error %lu\n", GetLastError());
  return 1;
}
#else
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return plat::process::ShellOpen(argv[1], argv[2]) ? 0 : 1;
}
#endif
