#pragma once
// INI files: read the value of a key in a section, with a default. Section and
// key names are matched without regard to letter case; values come back
// trimmed, with one pair of enclosing quotes removed, as Windows reads them.
#include <string>
#include <string_view>

namespace plat::ini {

// `file` is a full Windows path. A missing file, section or key, or a key
// line without "=", gives `defaultValue`.
std::string ReadString(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view defaultValue);

}  // namespace plat::ini
