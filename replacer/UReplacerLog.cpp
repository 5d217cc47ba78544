/*
 * Writes one timestamped line per call to a log file, making the file's folder first on every
 * call. Timestamp formats local time down to milliseconds, and FolderOf cuts the path at its last
 * backslash.
 */
#include "UReplacerLog.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "platform/FileSystem.h"

namespace {

std::string Timestamp() {
  using namespace std::chrono;
  const auto now = system_clock::now();
  const std::time_t secs = system_clock::to_time_t(now);
  // time_t holds whole seconds, so the milliseconds come from the epoch count; a count ending in
  // 1234 gives 234.
  const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  // If localtime gives null, the fields stay zero and the stamp reads "1900-01-00 00:00:00", so
  // the line is still written.
  if (const std::tm* t = std::localtime(&secs)) local = *t;
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, static_cast<int>(ms));
  return buf;
}

std::string FolderOf(const std::string& path) {
  // Only backslashes count as separators; a path with none gives an empty folder, and Write then
  // makes no folder.
  const auto pos = path.find_last_of('\\');
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

}  // namespace

TReplacerLog::TReplacerLog(std::string path) : path_(std::move(path)) {}

void TReplacerLog::Write(std::string_view text) {
  const std::string line = Timestamp() + " " + std::string(text) + "\r\n";
  try {
    const std::string folder = FolderOf(path_);
    if (!folder.empty()) plat::fs::ForceDirectories(folder);
    plat::fs::File f = plat::fs::File::OpenAppend(path_);
    f.Write(line.data(), line.size());
  } catch (const std::exception&) {
  }
}
