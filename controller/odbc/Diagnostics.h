#pragma once
// A failed ODBC call turned into a DatabaseError that carries every
// diagnostic record the driver left on the handle.
#include <string_view>
#include <vector>

#include "controller/odbc/DatabaseError.h"
#include "controller/odbc/Odbc.h"

namespace korvan::odbc {

// Every diagnostic record of the handle, in the driver's order.
std::vector<DiagRecord> DiagRecords(SQLSMALLINT type, SQLHANDLE handle);

// Raises the handle's records; without any, a text naming the call (`what`)
// and its return code.
[[noreturn]] void Fail(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what);

// Fail unless `rc` is a success.
void Check(SQLRETURN rc, const Handle& h, std::string_view what);

}  // namespace korvan::odbc
