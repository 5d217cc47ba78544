#pragma once
// Rules on the text of the system's paths, with no look at the disk. Paths are
// Windows paths ("C:\Korvan\Bin\a.dll"): "X:" names a drive, a backslash
// separates names, and the file system layer takes a slash as well.
//
// Where a path's folder ends, three rules are in use, each where the product
// needs it; they differ only in the separator they keep:
//
//   path               FolderPart   ParentOf      TextBeforeLastSeparator
//   "C:\a\b.txt"       "C:\a\"      "C:\a"        "C:\a"
//   "C:\b.txt"         "C:\"        "C:\"         "C:"
//   "C:b.txt"          "C:"         ""            ""
//   "b.txt"            ""           ""            ""
//
// FolderPart keeps the trailing backslash (or the drive's colon), so that
// FolderPart + FileNamePart gives the path back. ParentOf drops it, except at a
// drive's root, where "C:" alone would name the drive's current folder instead.
// TextBeforeLastSeparator keeps neither (slashes count as separators too): the
// file system layer walks up to "C:" and stops there.
#include <string>
#include <string_view>

namespace plat::path {

// Up to and including the last backslash or colon; "" when there is neither.
std::string FolderPart(std::string_view path);
// After the last backslash or colon; all of it when there is neither.
std::string FileNamePart(std::string_view path);
// The file name's last dot and what follows it (".zip"); "" when the name has no dot.
std::string ExtensionOf(std::string_view path);
// Before the last backslash; a drive's root keeps its backslash ("C:\" of "C:\a").
std::string ParentOf(std::string_view path);
// Before the last backslash or slash; "" when there is neither.
std::string TextBeforeLastSeparator(std::string_view path);

// Letter case of a to z and A to Z only; every other byte stays as it is.
char UpperAscii(char c);
std::string UpperAscii(std::string_view text);
std::string LowerAscii(std::string_view text);
bool EqualsNoCaseAscii(std::string_view a, std::string_view b);

}  // namespace plat::path
