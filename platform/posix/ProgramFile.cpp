// A running program's file on POSIX can be replaced at any time; "in use" is
// emulated by looking for a process whose executable is that very file.
#include "platform/ProgramFile.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cctype>
#include <string>

#include "platform/FileSystem.h"
#include "platform/posix/DriveMapping.h"

namespace plat::process {

bool IsProgramRunning(std::string_view path) {
  struct stat target;
  try {
    if (stat(fs::HostPath(path).c_str(), &target) != 0 || !S_ISREG(target.st_mode)) return false;
  } catch (const Exception&) {
    return false;
  }
  DIR* proc = opendir("/proc");
  if (!proc) return false;
  bool found = false;
  while (dirent* e = readdir(proc)) {
    if (!std::isdigit(static_cast<unsigned char>(e->d_name[0]))) continue;
    // stat follows the link to the inode the process runs, even after a rename.
    struct stat exe;
    const std::string link = std::string("/proc/") + e->d_name + "/exe";
    if (stat(link.c_str(), &exe) == 0 && exe.st_dev == target.st_dev && exe.st_ino == target.st_ino) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

bool IsProgramImage(std::string_view head) {
  return head.substr(0, 4) == std::string_view(
                                  "\x7f"
                                  "ELF",
                                  4) ||
         head.substr(0, 2) == "#!";
}

bool MakeProgramFile(std::string_view path) {
  try {
    const std::string host = fs::HostPath(path);
    struct stat st;
    if (stat(host.c_str(), &st) != 0) return false;
    const mode_t mode = st.st_mode & 07777;
    return chmod(host.c_str(), mode | ((mode & 0444) >> 2)) == 0;
  } catch (const Exception&) {
    return false;
  }
}

}  // namespace plat::process
