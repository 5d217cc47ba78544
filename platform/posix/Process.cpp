// POSIX stand-in for the process snapshot and the shell's "open".
#include "platform/Process.h"

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <fstream>
#include <iterator>
#include <thread>

#include "platform/CommandLine.h"
#include "platform/FileSystem.h"
#include "platform/posix/DriveMapping.h"

extern char** environ;

namespace plat::process {
namespace {
// A process that has ended but that its parent has not yet reaped (state Z,
// or X while it goes) still has its /proc entry; Windows lists no such
// process, so neither do we.
bool Ended(const std::string& base) {
  std::ifstream stat(base + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The name in brackets may hold anything, brackets too: the state follows the last ')'.
  const auto close = text.rfind(')');
  if (close == std::string::npos || close + 2 >= text.size()) return true;  // gone meanwhile
  const char state = text[close + 2];
  return state == 'Z' || state == 'X' || state == 'x';
}
}  // namespace

std::optional<std::vector<std::string>> SnapshotExeNames() {
  DIR* proc = opendir("/proc");
  if (!proc) return std::nullopt;
  std::vector<std::string> names;
  while (dirent* e = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    std::string base = std::string("/proc/") + e->d_name;
    if (Ended(base)) continue;
    // The executable's file name, as Windows reports it; the kernel's short
    // name when the link cannot be read (another user's process).
    char buf[PATH_MAX];
    ssize_t n = readlink((base + "/exe").c_str(), buf, sizeof buf - 1);
    if (n > 0) {
      std::string exe(buf, static_cast<std::size_t>(n));
      const std::string deleted = " (deleted)";
      if (exe.size() > deleted.size() &&
          exe.compare(exe.size() - deleted.size(), deleted.size(), deleted) == 0)
        exe.resize(exe.size() - deleted.size());
      names.push_back(exe.substr(exe.find_last_of('/') + 1));
      continue;
    }
    std::ifstream comm(base + "/comm");
    std::string name;
    if (std::getline(comm, name)) names.push_back(name);
  }
  closedir(proc);
  return names;
}

bool ShellOpen(std::string_view file, std::string_view parameters) {
  std::string host;
  try {
    host = fs::HostPath(file);
  } catch (const Exception&) {
    return false;
  }
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || access(host.c_str(), X_OK) != 0) return false;

  std::vector<std::string> args = SplitCommandLine(parameters);
  std::vector<char*> argv;
  argv.push_back(host.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // A session of its own: the started program outlives the launcher.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid;
  int rc = posix_spawn(&pid, host.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  return rc == 0;
}

void SleepMs(int milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }

}  // namespace plat::process
