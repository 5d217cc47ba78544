#pragma once
// Globally unique identifiers from the system's generator.
#include <string>

namespace plat {

// A new GUID in the braced text form, upper-case digits:
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", 38 characters. Raises
// plat::Exception when the system cannot make one.
std::string NewGuidText();

}  // namespace plat
