#pragma once
// What a program needs to know about another program's file before it swaps it:
// whether it is running, whether it is a program at all, how to make a copy startable.
#include <string_view>

namespace plat::process {

// Whether some running process was started from the file at `path` (that very
// file, not merely one of the same name). False when the file does not exist.
bool IsProgramRunning(std::string_view path);

// Whether the first bytes of a file are those of a program this system can
// start (Windows: an "MZ" image; POSIX: an ELF image or a "#!" script).
bool IsProgramImage(std::string_view firstBytes);

// Makes the file startable as a program. Windows: nothing to do (any image is).
// POSIX: execute permission wherever read permission is granted. False when it could not.
bool MakeProgramFile(std::string_view path);

}  // namespace plat::process
