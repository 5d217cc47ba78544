#pragma once
// Names and statements as the controller access writes them. The general text
// rules (Trim, UpperAscii, QuotedSql) are the product's own, in TextRules.h.
#include <string>
#include <string_view>

#include "shared/TextRules.h"

namespace korvan::odbc {

using korvan::Trim;
using korvan::UpperAscii;
inline std::string QuotedStr(std::string_view value) { return korvan::QuotedSql(value); }

// [name] with every inner ] doubled: a database name can never end the
// identifier and start a second statement.
std::string QuotedName(std::string_view name);
// "use [name]". Blanks around the name are left out, as the server leaves
// them out of the unquoted form ("use  X ").
std::string UseStatement(std::string_view databaseName);
// Letter case of a to z ignored.
bool SameTextAscii(std::string_view a, std::string_view b);

}  // namespace korvan::odbc
