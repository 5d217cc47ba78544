#pragma once
// "Publicacoes.Txt", beside the mark: when the vendor published each signed
// file put in place, by its path and by the storage key it came from, so that
// an older publication served again is refused, whichever way its row names
// the file. One line per path, "<UtcStamp> <path>", and per key,
// "<UtcStamp> key:<key>", in UTF-8 with its mark (paths may hold any
// character), replaced whole in one step on each change.
#include <string>
#include <string_view>
#include <vector>

#include "shared/InstallationPaths.h"

namespace korvan::state {

inline constexpr std::string_view kArqPublications = paths::kPublications;

// The time recorded for `target` (letter case ignored, as Windows does); ""
// when none is, or the file is missing or unreadable.
std::string PublishedAt(const std::string& file, std::string_view target);
// The time recorded for the storage key `key` (letter case kept, as the
// storage keeps it); "" when none is.
std::string KeyPublishedAt(const std::string& file, std::string_view key);
// Records `published` for every target, and for `key` unless it is empty,
// replacing what they had, in one write; raises when the file cannot be written.
void RecordPublished(const std::string& file, const std::vector<std::string>& targets, std::string_view key,
                     std::string_view published);

}  // namespace korvan::state
