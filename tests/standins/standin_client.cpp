// Stand-in for a program the launcher starts (the client, a replacer): it
// appends one line to "<its own path>.started" recording its arguments and
// when it ran, then stays alive for the seconds given by "--stay N".
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileSystem.h"
#include "tests/support/ProbeText.h"
#ifdef _WIN32
#include "platform/win32/Wide.h"
#endif

namespace {

int Run(const std::vector<std::string>& args) {
  int stay = 0;
  std::string line = "{\"args\": [";
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--stay" && i + 1 < args.size()) stay = std::stoi(args[i + 1]);
    line += (i ? ", " : "") + korvan::testing::Json(args[i]);
  }
  line += "], \"time\": " + std::to_string(std::time(nullptr)) + "}\n";
  const std::string record = plat::fs::ExecutablePath() + ".started";
  std::string old;
  try {
    old = plat::fs::ReadWholeFile(record);
  } catch (const std::exception&) {
  }
  plat::fs::WriteWholeFile(record, old + line);
  std::this_thread::sleep_for(std::chrono::seconds(stay));
  return 0;
}
}  // namespace

#ifdef _WIN32
int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.push_back(plat::Narrow(argv[i]));
  return Run(args);
}
#else
int main(int argc, char** argv) { return Run(std::vector<std::string>(argv + 1, argv + argc)); }
#endif
