#pragma once
// Text rules that every part of the product follows.
#include <string>
#include <string_view>

#include "platform/PathText.h"

namespace korvan {

// Removes leading and trailing characters U+0000 to U+0020.
std::string Trim(std::string_view text);
// Letter case and the parts of a path, by the rules of platform/PathText.h.
using plat::path::FileNamePart;
using plat::path::FolderPart;
using plat::path::LowerAscii;
using plat::path::UpperAscii;
// A text as an SQL literal: in single quotes, every inner single quote doubled.
std::string QuotedSql(std::string_view text);

}  // namespace korvan
