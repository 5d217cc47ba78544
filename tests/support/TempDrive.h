#pragma once
// A fresh temporary folder for one test, removed afterwards (read-only files
// included). On POSIX it is drive C: while it lives (KORVAN_DRIVE_C, restored
// afterwards), so tests use the system's own Windows paths and never touch the
// user's; under Windows its paths point into the user's temporary folder
// instead, so that tests never touch the real C:\Korvan of a shared prefix.
// One at a time: a second one alive at once would take drive C: from the first.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace korvan::testing {

class TempDrive {
 public:
  TempDrive();
  ~TempDrive();
  TempDrive(const TempDrive&) = delete;
  TempDrive& operator=(const TempDrive&) = delete;

  // The system's path of `relative` inside ("Korvan\\Temp" or "\\Korvan\\Temp"):
  // "C:\Korvan\Temp" on POSIX; the folder itself for "".
  std::string Path(std::string_view relative = "") const;
  // The same place as a host path, to look at it without the system's layer.
  std::filesystem::path Host(std::string_view relative = "") const;
  // The host path of any of the system's paths, through the platform's drive mapping.
  static std::filesystem::path HostOf(const std::string& systemPath);
  // The system's path of a host path (on POSIX under a mapped drive, else Z:).
  static std::string SystemPathOf(const std::filesystem::path& host);

  void Put(std::string_view relative, std::string_view bytes) const;
  std::string Get(std::string_view relative) const;
  // Every entry inside with its kind (folder?) and last-write time.
  std::map<std::string, std::pair<bool, std::filesystem::file_time_type>> Snapshot() const;
  // Lets the coarse file-time clock move on, so a change after it shows.
  static void Tick();

 private:
  std::filesystem::path host_;
  std::string oldDrive_;  // POSIX: drive C:'s folder before, put back afterwards
  bool hadDrive_ = false;
};

// Every file and folder under one of the system's paths: relative host name ->
// content (folders map to "<dir>").
std::map<std::string, std::string> Tree(const std::string& systemFolder);

// A local wall-clock time as seconds since 1970 UTC, by this machine's time zone.
std::int64_t LocalToUnix(int y, int mo, int d, int h, int mi, int s);

}  // namespace korvan::testing
