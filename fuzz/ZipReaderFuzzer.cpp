// libFuzzer target for the ZIP reader: every input is written out as an archive
// and unpacked into a scratch folder on a drive of its own. Any failure must be
// a plat::Exception; crashes, leaks and undefined behaviour are the findings.
// Given files instead of a corpus folder, the binary replays them once each.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "launcher/extraction/ZipReader.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"

namespace {

namespace fs = std::filesystem;

fs::path gDrive;

void RemoveTree(const fs::path& root) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
  fs::remove_all(root, ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gDrive = fs::temp_directory_path() / ("kz-fuzz-" + std::to_string(::getpid()));
  fs::create_directories(gDrive);
  setenv("KORVAN_DRIVE_C", gDrive.c_str(), 1);
  std::atexit([] { RemoveTree(gDrive); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string dest = "C:\\run\\";
  const std::string archive = dest + "in.zip";
  plat::fs::ForceDirectories(dest);
  plat::fs::WriteWholeFile(archive, std::string_view(reinterpret_cast<const char*>(data), size));
  try {
    korvan::extraction::ExtractAll(archive, korvan::extraction::DestinationFolderOf(archive));
  } catch (const plat::Exception&) {
    // Refusing an input is fine; anything else escaping is a finding.
  }
  RemoveTree(gDrive / "run");
  // Nothing may land beside the scratch folder.
  for (const auto& e : fs::directory_iterator(gDrive))
    if (e.path().filename() != "run") std::abort();
  return 0;
}
