#pragma once
// The shared credentials and config files, read as the AWS tools read them:
// "[section]" lines, "key = value" lines split at the first '=', lines that
// begin with '#' or ';' are comments (a '#' later in a line is part of the
// value: secrets may hold one), blanks around names and values are trimmed,
// and names keep their case. A line indented deeper than the key before it
// continues that key (the config file nests settings that way), so it never
// reads as a key of the section itself.
#include <map>
#include <string>
#include <string_view>

namespace korvan::publisher {

using ProfileSection = std::map<std::string, std::string>;
using ProfileFile = std::map<std::string, ProfileSection>;

ProfileFile ParseProfileFile(std::string_view text);

}  // namespace korvan::publisher
