/*
 * Splits a command line into arguments at spaces and tabs outside quotes; quote marks toggle
 * quoting and are dropped, and backslashes are special only before a quote.
 */
#include "platform/CommandLine.h"

namespace plat {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  for (;;) {
    while (i < n && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= n) break;
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        // Before a quote, backslashes are halved: three give one backslash and a literal quote,
        // while two give one backslash and the quote toggles quoting.
        if (i < n && line[i] == '"') {
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        // Inside quotes, "" is a literal quote.
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    // Even an empty quoted pair yields an argument.
    args.push_back(std::move(arg));
  }
  return args;
}

}  // namespace plat
