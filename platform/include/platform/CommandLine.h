#pragma once
// Splits a command line into arguments by the rules Windows programs use
// (blanks separate; double quotes group; backslashes escape only before quotes).
#include <string>
#include <string_view>
#include <vector>

namespace plat {

std::vector<std::string> SplitCommandLine(std::string_view commandLine);

}  // namespace plat
