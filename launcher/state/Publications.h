#pragma once
// "Publicacoes.Txt", beside the mark: for each path where a signed file was
// put in place, when its vendor published it, so that an older publication
// served again is refused. One line per path, "<UtcStamp> <path>", in UTF-8
// with its mark (paths may hold any character), replaced whole on each change.
#include <string>
#include <string_view>

#include "shared/InstallationPaths.h"

namespace korvan::state {

inline constexpr std::string_view kArqPublications = paths::kPublications;

// The time recorded for `target` (letter case ignored, as Windows does); ""
// when none is, or the file is missing or unreadable.
std::string PublishedAt(const std::string& file, std::string_view target);
// Records `published` for `target`, replacing what it had; raises when the
// file cannot be written.
void RecordPublished(const std::string& file, std::string_view target, std::string_view published);

}  // namespace korvan::state
