#pragma once
// The parameters of the running program as one text, before any splitting into
// arguments, for programs whose callers pass unquoted paths that may hold blanks.
#include <string>
#include <string_view>

namespace plat {

// Windows: the process's command line (GetCommandLineW) after the program name,
// exactly as the caller wrote it. POSIX: the arguments after the program name
// joined with single blanks (the caller's splitting cannot be undone there, so
// runs of blanks come back as one).
std::string RawCommandLineParameters();

// The text after the program name of a Windows command line, with the blanks
// and tabs that follow the name skipped: a quoted name runs to the next quote,
// an unquoted one to the first blank or tab, as the C runtime reads it.
std::string_view SkipProgramName(std::string_view commandLine);

}  // namespace plat
