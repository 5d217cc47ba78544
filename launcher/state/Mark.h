#pragma once
// The high-water mark "Controller.Txt": the Id of the last download row the
// update run handled.
#include <cstdint>
#include <string>
#include <string_view>

#include "shared/InstallationPaths.h"

namespace korvan::state {

inline constexpr std::string_view kArqController = paths::kController;

// The number syntax of the high-water mark (see Mark.cpp); false leaves value 0.
bool TryParseMark(std::string_view line, std::int32_t& value);
// The update run's first step: read, normalise, write back; returns the mark.
// Raises when the file can't be read/written.
std::int32_t ReadAndNormaliseMark(const std::string& path);
void WriteMark(const std::string& path, std::int32_t id);  // one ANSI line + CR LF, atomically

}  // namespace korvan::state
