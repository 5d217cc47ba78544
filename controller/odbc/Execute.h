#pragma once
// Running SQL text on a statement handle, and passing over the results that
// come after, so that an error in any statement of a batch is raised.
#include <string_view>

#include "controller/odbc/Handle.h"

namespace korvan::odbc {

// Sends the text; a statement that touched no rows is no failure.
void ExecDirect(const Handle& stmt, std::string_view sql);

// Passes over every result still pending on the statement.
void DrainResults(const Handle& stmt);

// Both: a statement or batch whose results nobody reads.
void ExecuteAll(const Handle& stmt, std::string_view sql);

}  // namespace korvan::odbc
