#include "platform/Console.h"

#include <unistd.h>

#include <cstdlib>

namespace plat::console {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseUtf8Output() {}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string UserStateFolder(const std::string& posixName, const std::string&) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/" + posixName;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/" + posixName;
  return {};
}

}  // namespace plat::console
