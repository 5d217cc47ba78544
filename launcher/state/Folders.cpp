#include "launcher/state/Folders.h"

#include "platform/Error.h"
#include "platform/FileSystem.h"

namespace korvan::state {

void EnsureInstallationFolders(const std::string& base) {
  for (const char* sub : {"", "\\Bin", "\\Bin\\Client", "\\Bin\\Client\\Dll", "\\Temp"}) {
    const std::string folder = base + sub;
    // Not examined: a write into a folder that could not be made fails later.
    try {
      if (!plat::fs::DirectoryExists(folder)) plat::fs::ForceDirectories(folder);
    } catch (const plat::Exception&) {
    }
  }
}

}  // namespace korvan::state
