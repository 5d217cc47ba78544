#pragma once
// Windows paths of scratch files in the temporary folder, for both targets.
#include <filesystem>
#include <string>

#include "platform/FileSystem.h"

inline std::string ScratchPath(const std::string& name) {
  std::filesystem::path host = std::filesystem::temp_directory_path() / ("korvan-ctl-" + name);
#ifdef _WIN32
  return host.string();
#else
  return plat::fs::WindowsPath(host.string());
#endif
}
