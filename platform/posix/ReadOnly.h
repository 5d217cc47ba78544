#pragma once
// Within the POSIX realisation: the read-only attribute as the lack of write bits.
#include <string>

namespace plat::fs {

// Root ignores permission bits; Windows refuses to replace or delete a read-only
// file for everyone, so every writer asks this first.
bool HostIsReadOnly(const std::string& hostPath);

}  // namespace plat::fs
