#include "platform/CommandLineRaw.h"

namespace plat {

std::string_view SkipProgramName(std::string_view line) {
  std::size_t i = 0;
  const std::size_t n = line.size();
  if (i < n && line[i] == '"') {
    // No escapes inside the program name: it runs to the next quote.
    ++i;
    while (i < n && line[i] != '"') ++i;
    if (i < n) ++i;
  }
  while (i < n && line[i] != ' ' && line[i] != '\t') ++i;
  while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
  return line.substr(i);
}

}  // namespace plat
