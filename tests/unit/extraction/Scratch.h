#pragma once
// A fresh folder on drive C: for one test, removed afterwards. On POSIX drive C:
// is first pointed at a temporary host folder, so tests never touch the user's.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

namespace korvan::extraction::testing {

class TScratch {
 public:
  TScratch();
  ~TScratch();
  TScratch(const TScratch&) = delete;
  TScratch& operator=(const TScratch&) = delete;

  // The Windows path of `relative` inside the scratch folder (backslashes).
  std::string Path(const std::string& relative = "") const;
  static std::filesystem::path Host(const std::string& windowsPath);

 private:
  std::string root_;
};

// Every file and folder under a Windows path: relative host name -> content
// (folders map to "<dir>").
std::map<std::string, std::string> Tree(const std::string& windowsFolder);

// A local wall-clock time as seconds since 1970 UTC, by this machine's time zone.
std::int64_t LocalToUnix(int y, int mo, int d, int h, int mi, int s);

}  // namespace korvan::extraction::testing
