#pragma once
// The diagnostic log of both programs: one timestamped record per line,
// appended across runs, so a support call can read back a run that closed
// before anyone looked. It never holds passwords: callers log only texts that
// were shown or steps that were taken.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan::log {

class DiagnosticLog {
 public:
  struct Options {
    // Past this size the file moves to its name + ".1" (replacing an older
    // one) and a new file starts.
    std::uint64_t rotateAt = 1 << 20;
    // Make the file's folder when it is missing (the launcher's start-up makes
    // its own; the replacer has none).
    bool makeFolder = false;
  };

  explicit DiagnosticLog(std::string path) : DiagnosticLog(std::move(path), Options{}) {}
  DiagnosticLog(std::string path, Options options);

  // Appends "yyyy-mm-dd hh:mm:ss.mmm <text>", or with a kind
  // "yyyy-mm-dd hh:mm:ss.mmm <kind> <text>"; line breaks in the text become
  // spaces. Opens, appends and closes every time, so that nothing is held open
  // and every record is on disk even if the program is killed. Never raises: a
  // log that cannot be written must not stop an update or a swap.
  void Write(std::string_view text) noexcept;
  void Write(std::string_view kind, std::string_view text) noexcept;

  const std::string& Path() const { return path_; }

 private:
  void Append(std::string_view kind, std::string_view text) noexcept;

  std::string path_;
  Options options_;
};

}  // namespace korvan::log
