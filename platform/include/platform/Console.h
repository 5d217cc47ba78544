#pragma once
// What a console program needs of its system: its arguments as UTF-8 and a
// console that shows UTF-8 text.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::console {

// The arguments after the program name, in UTF-8. Windows: the wide command
// line split by the C runtime's rules (the narrow argv would be in the ANSI
// code page); POSIX: argv as given.
std::vector<std::string> Arguments(int argc, char** argv);
// Text written to the console is UTF-8 from here on (Windows: its output code page).
void UseUtf8Output();
// Whether standard error is a terminal that a progress line may redraw.
bool ErrorIsTerminal();

// Where a console program keeps what it needs between runs, as a UTF-8 host
// path (not created): POSIX $XDG_STATE_HOME/<posixName>, else
// ~/.local/state/<posixName>; Windows %LOCALAPPDATA%\<windowsName>. Empty when
// the system names no such place.
std::string UserStateFolder(const std::string& posixName, const std::string& windowsName);

// Sets a variable of this process's environment (UTF-8), where the libraries
// it loads afterwards read it (Windows: the C runtime's copy as well).
void SetEnvironment(const std::string& name, const std::string& value);

// The files a console program keeps in a folder of its own (records of
// unfinished work, settings it writes for a library), UTF-8 host paths,
// opened without following a link: what stands at the name as a symbolic
// link (Windows: any reparse point) is refused with plat::Exception, so that
// whoever laid it cannot have the program read or write another file.
// Read gives nothing for a file that is not there (or cannot be read);
// Write creates the file (owner only on POSIX) or replaces its bytes; Append
// creates it or adds to its end.
std::optional<std::string> ReadOwnFile(const std::string& path);
void WriteOwnFile(const std::string& path, std::string_view bytes);
void AppendOwnFile(const std::string& path, std::string_view bytes);

// Writes `bytes` to a new file (a UTF-8 host path) that only its owner may
// read or write from the moment it exists (POSIX mode 0600; Windows: an
// access list of the owner alone), flushed to disk. Raises plat::Exception
// when the file exists already (it is never replaced) or cannot be written;
// nothing is left of a file half written.
void WriteNewPrivateFile(const std::string& path, std::string_view bytes);

}  // namespace plat::console
