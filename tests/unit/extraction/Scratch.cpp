/*
 * Gives each test its own folder on drive C: and removes it afterwards, and converts between
 * Windows paths and host paths. On POSIX the first TScratch points KORVAN_DRIVE_C at a fresh
 * temporary host folder, once per process, and deletes it when the process exits. Folder names
 * join a per-process random seed with an atomic counter, so parallel processes and successive
 * objects get different names. Tree and LocalToUnix are helpers that tests use to compare a whole
 * folder and to build expected timestamps.
 */
#include "unit/extraction/Scratch.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

#include "platform/FileSystem.h"
#ifdef _WIN32
#include "platform/Encoding.h"
#endif

namespace korvan::extraction::testing {
namespace fs = std::filesystem;
namespace {

// The seed is drawn once per process and the counter increments per call, giving names such as
// "t<seed>-0", then "t<seed>-1".
std::string UniqueName(const char* prefix) {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  return prefix + std::to_string(seed) + "-" + std::to_string(counter++);
}

// Adds owner write to the root and everything under it, ignoring errors, so that a later
// remove_all can delete entries a test made read-only.
void MakeWritable(const fs::path& root) {
  std::error_code ec;
  if (!fs::exists(root, ec)) return;
  fs::permissions(root, fs::perms::owner_write, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
}

#ifndef _WIN32
// Drive C: of this test process: a temporary host folder, set once.
void EnsureDriveC() {
  // A function-local static runs the lambda once, even when several threads construct scratches.
  static const bool done = [] {
    fs::path drive = fs::temp_directory_path() / UniqueName("kzx-drive-");
    fs::create_directories(drive);
    setenv("KORVAN_DRIVE_C", drive.c_str(), 1);
    // Stored in a static because std::atexit takes a plain function, which cannot capture drive.
    static const fs::path removeAtExit = drive;
    std::atexit([] {
      std::error_code ec;
      MakeWritable(removeAtExit);
      fs::remove_all(removeAtExit, ec);
    });
    return true;
  }();
  (void)done;
}
#endif

}  // namespace

TScratch::TScratch() {
#ifndef _WIN32
  // Must run before ForceDirectories so that drive C: already exists for the new folder.
  EnsureDriveC();
#endif
  root_ = "C:\\kzx-test\\" + UniqueName("t");
  plat::fs::ForceDirectories(root_);
}

TScratch::~TScratch() {
  // Errors are collected in ec, so the destructor never throws.
  std::error_code ec;
  const fs::path host = Host(root_);
  MakeWritable(host);
  fs::remove_all(host, ec);
}

std::string TScratch::Path(const std::string& relative) const {
  // An empty relative path gives the root itself, with no trailing backslash.
  return relative.empty() ? root_ : root_ + "\\" + relative;
}

fs::path TScratch::Host(const std::string& windowsPath) {
#ifdef _WIN32
  return fs::path(plat::Widen(windowsPath));
#else
  return fs::path(plat::fs::HostPath(windowsPath));
#endif
}

std::map<std::string, std::string> Tree(const std::string& windowsFolder) {
  std::map<std::string, std::string> out;
  const fs::path root = TScratch::Host(windowsFolder);
  // Throws if the folder is missing, since no error_code is passed. The std::map keeps the keys
  // sorted, so whole trees compare directly.
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    // Generic form uses forward slashes, so keys look like "sub/a.txt" on every host.
    const std::u8string u = fs::relative(e.path(), root).generic_u8string();
    const std::string rel(u.begin(), u.end());
    if (e.is_directory()) {
      out[rel] = "<dir>";
    } else {
      std::ifstream in(e.path(), std::ios::binary);
      std::ostringstream s;
      s << in.rdbuf();
      out[rel] = s.str();
    }
  }
  return out;
}

std::int64_t LocalToUnix(int y, int mo, int d, int h, int mi, int s) {
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = mo - 1;
  tm.tm_mday = d;
  tm.tm_hour = h;
  tm.tm_min = mi;
  tm.tm_sec = s;
  // -1 lets mktime decide whether daylight saving applies on that date.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace korvan::extraction::testing
