#pragma once
// The publishing tool's command line: what each command needs, in what order
// it does it, and what it prints. The program's entry hands over its
// arguments and gets the exit code.
#include <string>
#include <vector>

namespace korvan::publisher {

inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// The text of --help.
std::string HelpText();

// Runs one command; prints to standard output and standard error.
int RunCommand(const std::vector<std::string>& arguments);

}  // namespace korvan::publisher
