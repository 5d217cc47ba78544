/*
 * Appends timestamped one-line records to a log file and swallows every failure on the way. Before
 * each write it checks the file's size, and when the new line would push the file past the limit,
 * the file is moved to a single ".1" backup and a fresh file is started.
 */
#include "progress/DiagnosticLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/FileSystem.h"

namespace korvan::progress {

TDiagnosticLog::TDiagnosticLog(std::string path, std::uint64_t maxBytes)
    : path_(std::move(path)), maxBytes_(maxBytes) {}

void TDiagnosticLog::Write(std::string_view kind, std::string_view text) noexcept {
  try {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    // time_t holds whole seconds, so the milliseconds are taken separately as the remainder of the
    // epoch count.
    const int ms = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &t);
#else
    localtime_r(&t, &local);
#endif
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
    std::string line = std::string(stamp) + " " + std::string(kind) + " ";
    // One record per line, whatever the text holds.
    for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;
    line += "\r\n";

    plat::fs::File file;
    std::uint64_t size = 0;
    if (plat::fs::FileExists(path_)) {
      file = plat::fs::File::OpenAppend(path_);
      size = file.Size();
      // The check counts the line about to be written. With the default limit of 1,048,576, a
      // 1,048,500-byte file and a 100-byte line rotate first.
      if (size + line.size() > maxBytes_) {
        file.Close();
        // Only one older file is kept, so any previous backup goes before the current log takes
        // its name.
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

}  // namespace korvan::progress
