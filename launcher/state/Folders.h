#pragma once
// The launcher's own folders under the installation's base folder.
#include <string>

namespace korvan::state {

// base, base\Bin, base\Bin\Client, base\Bin\Client\Dll, base\Temp, in this
// order; a folder that can't be made is passed over.
void EnsureInstallationFolders(const std::string& base);

}  // namespace korvan::state
