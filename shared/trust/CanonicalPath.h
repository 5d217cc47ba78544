#pragma once
// The one way a row may name a file where signatures are asked for. Windows
// reaches the same file through many spellings ("C:\K\.\A.dll", "C:\K\\A.dll",
// "C:/K/A.dll", "C:\K\A.dll.", "\\?\C:\K\A.dll"); a record kept by path would
// not know them for one, and an older publication could come back through
// another spelling.
#include <string>
#include <string_view>

namespace korvan::trust {

// "" when `path` is a drive letter, a colon and backslash-separated names,
// ending in a file name; otherwise why it is not.
std::string WhyNotCanonical(std::string_view path);

}  // namespace korvan::trust
