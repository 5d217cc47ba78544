// Starts a program the way the launcher starts the replacer: one "open"
// request with the parameters as one unsplit text. Usage: shell_open FILE PARAMETERS
#include <cstdio>
#include <string>

#include "platform/Process.h"

#ifdef _WIN32
#include "platform/Encoding.h"
int wmain(int argc, wchar_t** argv) {
  if (argc != 3) return 2;
  return plat::process::ShellOpen(plat::Narrow(argv[1]), plat::Narrow(argv[2])) ? 0 : 1;
}
#else
int main(int argc, char** argv) {
  if (argc != 3) return 2;
  return plat::process::ShellOpen(argv[1], argv[2]) ? 0 : 1;
}
#endif
