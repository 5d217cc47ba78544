// The kernel keeps the arguments split (NUL-separated); the blanks that
// separated them are gone, so one blank stands for each separator.
#include "platform/CommandLineRaw.h"

#include <fstream>
#include <iterator>

namespace plat {

std::string RawCommandLineParameters() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string out;
  std::size_t start = all.find('\0');  // end of the program name
  bool first = true;
  while (start != std::string::npos && start + 1 < all.size()) {
    ++start;
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) out += ' ';
    out.append(all, start, end - start);
    first = false;
    start = end;
  }
  return out;
}

}  // namespace plat
