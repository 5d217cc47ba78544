#pragma once
// The public keys whose signature an update must carry before the launcher
// puts it in place: the build's (cmake/CompiledIn.cmake), none by default.
#include <string>
#include <vector>

namespace korvan::storage {

// A test build links a definition of its own ahead of the library's.
std::vector<std::string> TrustedKeys();

}  // namespace korvan::storage
