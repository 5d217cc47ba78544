#pragma once
// A fresh folder for one test, removed afterwards. On POSIX it becomes drive
// C: (KORVAN_DRIVE_C), so tests use the system's own Windows paths; under
// Windows the paths point into the user's temporary folder instead, so that
// tests never touch the real C:\Korvan of the shared prefix.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <thread>

namespace korvan::testing {

class TempRoot {
 public:
  TempRoot() {
    std::random_device rd;
    host_ = std::filesystem::temp_directory_path() /
            ("korvan-test-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(host_);
#ifndef _WIN32
    if (const char* old = std::getenv("KORVAN_DRIVE_C")) oldDrive_ = old, hadDrive_ = true;
    ::setenv("KORVAN_DRIVE_C", host_.c_str(), 1);
#endif
  }
  ~TempRoot() {
#ifndef _WIN32
    if (hadDrive_) {
      ::setenv("KORVAN_DRIVE_C", oldDrive_.c_str(), 1);
    } else {
      ::unsetenv("KORVAN_DRIVE_C");
    }
#endif
    std::error_code ec;
    // Read-only files left by a test must not keep the folder alive.
    for (auto& e : std::filesystem::recursive_directory_iterator(host_, ec)) {
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_write,
                                   std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(host_, ec);
  }
  TempRoot(const TempRoot&) = delete;
  TempRoot& operator=(const TempRoot&) = delete;

  // The system's path for `sub` ("\\Korvan\\Temp"): "C:\Korvan\Temp" on POSIX.
  std::string Win(std::string_view sub) const {
#ifdef _WIN32
    return host_.string() + std::string(sub);
#else
    return "C:" + std::string(sub);
#endif
  }
  // The same place as a host path, to look at it without the system's layer.
  std::filesystem::path Host(std::string_view sub) const {
    std::string rel(sub);
    for (char& c : rel) {
      if (c == '\\') c = '/';
    }
    while (!rel.empty() && rel.front() == '/') rel.erase(0, 1);
    return rel.empty() ? host_ : host_ / rel;
  }

  void Put(std::string_view sub, std::string_view bytes) const {
    std::filesystem::create_directories(Host(sub).parent_path());
    std::ofstream(Host(sub), std::ios::binary)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  std::string Get(std::string_view sub) const {
    std::ifstream in(Host(sub), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Every entry under the root with its kind and last-write time.
  std::map<std::string, std::pair<bool, std::filesystem::file_time_type>> Snapshot() const {
    std::map<std::string, std::pair<bool, std::filesystem::file_time_type>> out;
    for (auto& e : std::filesystem::recursive_directory_iterator(host_)) {
      out[std::filesystem::relative(e.path(), host_).generic_string()] = {e.is_directory(),
                                                                          e.last_write_time()};
    }
    return out;
  }
  // Lets the coarse file-time clock move on, so a change after it shows.
  static void Tick() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

 private:
  std::filesystem::path host_;
#ifndef _WIN32
  std::string oldDrive_;
  bool hadDrive_ = false;
#endif
};

}  // namespace korvan::testing
