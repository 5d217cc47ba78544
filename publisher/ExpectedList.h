#pragma once
// What a build made, as its vendor states it when a bucket in use adopts
// signing: the SHA-256 of each object by its key. Only these objects, with
// these bytes, are signed then; the bucket's own word is never taken for it.
//
// One line per object, as sha256sum prints it when run in the files' folder:
//   <SHA-256, 64 hex digits><two blanks, or a blank and '*'><key>
// The key is the object's (the file name of the rows' path), taken as written
// to the line's end. Blank lines and lines starting with '#' say nothing.
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

namespace korvan::publisher {

// Key -> SHA-256 (lower-case hex). Raises plat::Exception naming `name` and
// the line for anything it cannot take for one object's key and digest.
std::map<std::string, std::string> ParseExpectedList(std::string_view text, std::string_view name);

// The same of a file; raises plat::Exception naming it.
std::map<std::string, std::string> ReadExpectedList(const std::filesystem::path& file);

}  // namespace korvan::publisher
