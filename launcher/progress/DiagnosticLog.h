#pragma once
// The launcher's diagnostic log: what the user saw on the splash window (each
// progress line, each error text, each message box), with a timestamp, so a
// support call can read back a run that closed before anyone looked. It never
// holds passwords: only texts the user was shown go in.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvan::progress {

class TDiagnosticLog {
 public:
  // `path` is the log file; when it grows past `maxBytes` it moves to
  // `path` + ".1" (replacing an older one) and a new file starts.
  explicit TDiagnosticLog(std::string path, std::uint64_t maxBytes = 1 << 20);
  // Appends one line "yyyy-mm-dd hh:mm:ss.mmm <kind> <text>"; never raises,
  // since a log that cannot be written must not stop an update.
  void Write(std::string_view kind, std::string_view text) noexcept;

 private:
  std::string path_;
  std::uint64_t maxBytes_;
};

}  // namespace korvan::progress
