#include "shared/UGlobalComuns.h"

#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "shared/InstallationPaths.h"

namespace korvan {

std::string gPastaBase;

namespace {

void EnsureFolder(const std::string& folder) {
  try {
    if (!plat::fs::DirectoryExists(folder)) plat::fs::ForceDirectories(folder);
  } catch (const plat::Exception&) {
    // No start-up step may stop the start; whoever needs the folder fails later.
  }
}

}  // namespace

void EnsureDataFolders(const std::string& base) {
  EnsureFolder(base);
  for (const std::string_view sub : kPastasDados) EnsureFolder(base + std::string(sub));
}

void InitGlobalComuns() {
  gPastaBase = std::string(paths::kBase);
  EnsureDataFolders(gPastaBase);
}

}  // namespace korvan
