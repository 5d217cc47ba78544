#pragma once
// The last pass code, "UltimoPassCode.txt".
#include <string>
#include <string_view>

#include "shared/InstallationPaths.h"

namespace korvan::state {

inline constexpr std::string_view kArqPassCode = paths::kPassCode;

// The first line, exactly as read; "" when the file is missing. Raises
// plat::Exception when the file holds no line (zero bytes) or can't be read.
std::string ReadPassCode(const std::string& path);

}  // namespace korvan::state
