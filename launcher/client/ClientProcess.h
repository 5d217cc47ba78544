#pragma once
// Counting running clients and starting one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "shared/InstallationPaths.h"

namespace korvan::client {

inline constexpr std::string_view kClientPath = paths::kClient;
inline constexpr std::string_view kClientProcessName = "Korvan.exe";

// Whether a process's executable name (a file name or a full path) names
// `name`: compared in upper case (ASCII letters only), whole or by its
// file-name part after the last backslash or colon.
bool ProcessNameMatches(std::string_view exeName, std::string_view name);

// Running processes whose executable name matches; 0 when no snapshot can be taken.
std::int32_t ProcessRunningCount(std::string_view name);

// Asks the system to open the client; the result is not examined.
void LaunchClient();

}  // namespace korvan::client
