#pragma once
// Where an entry lands, and the checks a path passes before anything is created
// for it. Pure text rules, apart from the drive lookup of CheckEntryFolder.
#include <string>
#include <string_view>

namespace korvan::extraction {

// The destination folder, a backslash unless it already ends with one, and the name.
std::string TargetPathOf(std::string_view destination, std::string_view name);

// A character below 32, a double quote, '<', '>' or '|'.
bool HasInvalidPathCharacters(std::string_view text);

// A name that could reach outside the destination folder: rooted (a leading
// backslash, which also covers "\\?\" and "\\server"), a drive ("X:..."), a part
// made only of dots and spaces with two dots or more ("..", "...", ".. ", which
// Windows all treat as the parent), or a device name such as "CON" or "com1.txt".
bool IsUnsafeEntryName(std::string_view name);

// Length in UTF-16 code units, the unit in which Windows limits paths.
std::size_t Utf16Length(std::string_view utf8);

// Checks a full folder path before it is created. Raises ExtractionError with
// "The specified path is too long" (248 or more), "The path format is not
// supported" (a colon anywhere but after the drive letter), "Invalid characters
// in path" ('*' or '?'), or "The drive cannot be found".
void CheckEntryFolder(std::string_view fullFolder);

}  // namespace korvan::extraction
