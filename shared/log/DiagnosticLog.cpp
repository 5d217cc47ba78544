/*
 * Each record is built as a timestamp, an optional kind and the text, with line breaks turned into
 * spaces. The file is then opened and moved to a ".1" name if the record would push it past
 * rotateAt; the record is appended and the file closed. Both Write overloads go through Append,
 * whose catch-all keeps them noexcept.
 */
#include "shared/log/DiagnosticLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/FileSystem.h"

namespace korvan::log {
namespace {

std::string Timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  const int ms = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm local{};
#ifdef _WIN32
  // The reentrant local-time calls fill a local tm instead of a shared static buffer.
  localtime_s(&local, &t);
#else
  localtime_r(&t, &local);
#endif
  // Room for any int the fields could hold, so the format can never be cut.
  char stamp[96];
  std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
  return stamp;
}

}  // namespace

DiagnosticLog::DiagnosticLog(std::string path, Options options) : path_(std::move(path)), options_(options) {}

void DiagnosticLog::Write(std::string_view text) noexcept { Append({}, text); }

void DiagnosticLog::Write(std::string_view kind, std::string_view text) noexcept { Append(kind, text); }

void DiagnosticLog::Append(std::string_view kind, std::string_view text) noexcept {
  try {
    std::string line = Timestamp() + " ";
    if (!kind.empty()) line.append(kind).append(" ");
    // One record per line, whatever the text holds.
    for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += "\r\n";

    if (options_.makeFolder) {
      const auto cut = path_.find_last_of('\\');
      // cut > 0 skips a path whose only backslash is its first character, since that would leave
      // no folder name.
      if (cut != std::string::npos && cut > 0) plat::fs::ForceDirectories(path_.substr(0, cut));
    }
    plat::fs::File file;
    if (plat::fs::FileExists(path_)) {
      file = plat::fs::File::OpenAppend(path_);
      // Rotation is checked before the record is written. With the default 1 MiB, a 1,048,500-byte
      // file plus an 80-byte line exceeds the limit, so the line starts a fresh file.
      if (file.Size() + line.size() > options_.rotateAt) {
        file.Close();
        // Any older ".1" file is removed before the current file takes that name.
        plat::fs::DeleteFile(path_ + ".1");
        plat::fs::ReplaceFile(path_, path_ + ".1");
        file = plat::fs::File::OpenAppend(path_);
      }
    } else {
      file = plat::fs::File::OpenAppend(path_);
    }
    file.Write(line.data(), line.size());
  } catch (...) {
  }
}

}  // namespace korvan::log
