#pragma once
// The replacer has no window: what it did, and why it failed, goes to a log
// file, one timestamped line per step, appended across runs.
#include <string>
#include <string_view>

inline constexpr const char* kReplacerLogPath = "C:\\Korvan\\Logs\\KorvanReplacer.log";

class TReplacerLog {
 public:
  explicit TReplacerLog(std::string path = kReplacerLogPath);
  // Opens, appends and closes for every line, so that nothing is held open and
  // every line is on disk even if the program is killed. A log that cannot be
  // written is given up silently: there is nobody to tell.
  void Write(std::string_view text);
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};
