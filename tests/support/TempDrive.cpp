/*
 * Gives each test a new folder under the host's temporary directory, named from two random
 * numbers. On POSIX it also points KORVAN_DRIVE_C at that folder while the object lives; the
 * destructor puts back the earlier value before deleting the tree. Path builds the system's
 * Windows-style name for a place inside the folder, and Host builds the matching host path. Put,
 * Get and Snapshot work on host paths directly, while Tree reads any system folder through HostOf.
 */
#include "tests/support/TempDrive.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#ifdef _WIN32
#include "platform/win32/Wide.h"
#else
#include "platform/posix/DriveMapping.h"
#endif

namespace korvan::testing {
namespace fs = std::filesystem;
namespace {

// u8string yields char8_t, so its bytes are copied one by one to keep the UTF-8 whatever the
// narrow encoding is.
std::string Utf8(const fs::path& p) {
  const std::u8string u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Drops every leading slash or backslash, so "\\/Korvan" and "Korvan" name the same place.
std::string TrimLeadingSeparators(std::string_view relative) {
  while (!relative.empty() && (relative.front() == '\\' || relative.front() == '/'))
    relative.remove_prefix(1);
  return std::string(relative);
}

// Adds owner write to the root and everything below it before remove_all. Errors go to ec and are
// ignored; a failed iterator equals the end iterator, which ends the loop.
void MakeWritable(const fs::path& root) {
  std::error_code ec;
  fs::permissions(root, fs::perms::owner_write, fs::perm_options::add, ec);
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator();
       it.increment(ec))
    fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, ec);
}

}  // namespace

TempDrive::TempDrive() {
  std::random_device rd;
  host_ = fs::temp_directory_path() / ("korvan-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
  fs::create_directories(host_);
#ifndef _WIN32
  // Remembers an existing mapping so the destructor can restore it instead of unsetting it.
  if (const char* old = std::getenv("KORVAN_DRIVE_C")) oldDrive_ = old, hadDrive_ = true;
  ::setenv("KORVAN_DRIVE_C", host_.c_str(), 1);
#endif
}

TempDrive::~TempDrive() {
#ifndef _WIN32
  if (hadDrive_) {
    ::setenv("KORVAN_DRIVE_C", oldDrive_.c_str(), 1);
  } else {
    ::unsetenv("KORVAN_DRIVE_C");
  }
#endif
  MakeWritable(host_);
  std::error_code ec;
  fs::remove_all(host_, ec);
}

std::string TempDrive::Path(std::string_view relative) const {
#ifdef _WIN32
  const std::string root = Utf8(host_) + "\\";
#else
  const std::string root = "C:\\";
#endif
  const std::string rest = TrimLeadingSeparators(relative);
  // On Windows the root ends in a separator, so Path("") drops it. On POSIX the root "C:\\" is
  // only 3 long, so Path("") stays "C:\\", and Path("\\Korvan\\Temp") gives "C:\\Korvan\\Temp".
  return rest.empty() && root.size() > 3 ? root.substr(0, root.size() - 1) : root + rest;
}

fs::path TempDrive::Host(std::string_view relative) const {
  std::string rest = TrimLeadingSeparators(relative);
  // Backslashes become '/' so that POSIX paths split into components.
  for (char& c : rest)
    if (c == '\\') c = '/';
  return rest.empty() ? host_ : host_ / fs::path(std::u8string(rest.begin(), rest.end()));
}

fs::path TempDrive::HostOf(const std::string& systemPath) {
#ifdef _WIN32
  return fs::path(plat::Widen(systemPath));
#else
  return fs::path(plat::fs::HostPath(systemPath));
#endif
}

std::string TempDrive::SystemPathOf(const fs::path& host) {
#ifdef _WIN32
  return Utf8(host);
#else
  return plat::fs::WindowsPath(host.string());
#endif
}

void TempDrive::Put(std::string_view relative, std::string_view bytes) const {
  fs::create_directories(Host(relative).parent_path());
  std::ofstream(Host(relative), std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempDrive::Get(std::string_view relative) const {
  std::ifstream in(Host(relative), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::map<std::string, std::pair<bool, fs::file_time_type>> TempDrive::Snapshot() const {
  std::map<std::string, std::pair<bool, fs::file_time_type>> out;
  // Has no error_code, so an unreadable folder throws; keys use '/' separators.
  for (auto& e : fs::recursive_directory_iterator(host_))
    out[fs::relative(e.path(), host_).generic_string()] = {e.is_directory(), e.last_write_time()};
  return out;
}

void TempDrive::Tick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

std::map<std::string, std::string> Tree(const std::string& systemFolder) {
  std::map<std::string, std::string> out;
  const fs::path root = TempDrive::HostOf(systemFolder);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    const std::string rel = Utf8(fs::relative(e.path(), root).generic_u8string());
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
  // -1 lets mktime decide from the date whether daylight saving applies.
  tm.tm_isdst = -1;
  return static_cast<std::int64_t>(std::mktime(&tm));
}

}  // namespace korvan::testing
