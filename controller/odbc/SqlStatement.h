#pragma once
// Statements built from values: each value written as a literal of its own
// type, since the system uses no bind parameters.
#include <string>
#include <string_view>
#include <vector>

#include "controller/odbc/DataSet.h"

namespace korvan::odbc {

// NULL; 42; 1.5; 1 or 0; N'text' (quotes doubled); '2024-01-31T08:05:09.250'
// (ISO form, read the same under every date format); 0x0AFF.
std::string SqlLiteral(const Value& value);

// The table a SELECT reads: the name after its first FROM outside brackets,
// quotes and parentheses, as written ("Cidades", "dbo.[Cidades]"); "" when none.
std::string TableOfSelect(std::string_view select);

// The statements that change the session for everything after them on the
// connection, so that a reconnect must run them again.
enum class SessionStatement { None, Use, DateFormat };
// Which one the text is: only a text that is exactly one "use X", "use [X]" or
// "SET DATEFORMAT x" (blanks and one trailing ";" allowed) counts. A batch that
// merely starts with one is none: replaying it would run the rest again.
SessionStatement SessionStatementKind(std::string_view sql);

// Whether the text may be sent once more after the link to the server went
// down with it, when the server may already have run it: only when it cannot
// write. That is a lone SELECT without INTO (one statement, one trailing ";"
// allowed; quotes, brackets and comments read as the server reads them) or a
// lone session statement. Anything in doubt is not.
bool SafeToRepeat(std::string_view sql);

// INSERT INTO table ([a], [b]) VALUES (...) for the columns marked assigned.
std::string InsertStatement(std::string_view table, const std::vector<FieldDef>& fields, const Row& row,
                            const std::vector<bool>& assigned);

}  // namespace korvan::odbc
