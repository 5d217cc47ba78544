#pragma once
// Statements built from values: each value written as a literal of its own
// type, since the system uses no bind parameters.
#include <string>
#include <string_view>
#include <vector>

#include "UDataSet.h"

namespace korvan::sql {

// NULL; 42; 1.5; 1 or 0; 'text' (quotes doubled); '2024-01-31T08:05:09.250'
// (ISO form, read the same under every date format); 0x0AFF.
std::string SqlLiteral(const TValue& value);

// The table a SELECT reads: the name after its first FROM outside brackets,
// quotes and parentheses, as written ("Cidades", "dbo.[Cidades]"); "" when none.
std::string TableOfSelect(std::string_view select);

// INSERT INTO table ([a], [b]) VALUES (...) for the columns marked assigned.
std::string InsertStatement(std::string_view table, const std::vector<TFieldDef>& fields, const TRow& row,
                            const std::vector<bool>& assigned);

}  // namespace korvan::sql
