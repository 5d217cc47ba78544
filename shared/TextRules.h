#pragma once
// Text rules that every part of the product follows.
#include <string>
#include <string_view>

namespace korvan {

// Removes leading and trailing characters U+0000 to U+0020.
std::string Trim(std::string_view text);
// Upper-cases the letters a to z only; every other character stays as it is.
std::string UpperAscii(std::string_view text);
// Lower-cases the letters A to Z only.
std::string LowerAscii(std::string_view text);
// The text after the last backslash or colon; all of it when it has neither.
std::string FileNamePart(std::string_view path);
// The path up to and including its last backslash or colon; "" when it has neither.
std::string FolderPart(std::string_view path);
// A text as an SQL literal: in single quotes, every inner single quote doubled.
std::string QuotedSql(std::string_view text);

}  // namespace korvan
