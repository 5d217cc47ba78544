#pragma once
// Program start and the list of running processes.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::process {

// The executable name of every running process, as the system reports it (a
// file name or a full path); nullopt when no snapshot could be taken.
std::optional<std::vector<std::string>> SnapshotExeNames();

// Asks the system to "open" a file with its default action, no owner window,
// no working folder, shown normally. Never waits; false when refused.
// On POSIX the parameters are split as Windows splits an unquoted command line.
bool ShellOpen(std::string_view file, std::string_view parameters);

void SleepMs(int milliseconds);

}  // namespace plat::process
