#pragma once
// Running SQL text on a statement handle, and passing over the results that
// come after, so that an error in any statement of a batch is raised.
#include <string_view>

#include "controller/odbc/Handle.h"
#include "controller/odbc/Parameter.h"

namespace korvan::odbc {

// Sends the text; a statement that touched no rows is no failure.
void ExecDirect(const Handle& stmt, std::string_view sql);
// The same with the values bound, in order, to the text's `?` markers; the
// driver sends them apart from the text.
void ExecDirect(const Handle& stmt, std::string_view sql, const Parameters& params);

// Passes over every result still pending on the statement.
void DrainResults(const Handle& stmt);

// Both: a statement or batch whose results nobody reads.
void ExecuteAll(const Handle& stmt, std::string_view sql);
void ExecuteAll(const Handle& stmt, std::string_view sql, const Parameters& params);

}  // namespace korvan::odbc
