/*
 * Collects the diagnostic records a driver left on an ODBC handle and raises them as a
 * DatabaseError. DiagRecords asks for records numbered from 1 upward until the driver stops
 * answering with success. Fail throws those records, or a text naming the call and its return code
 * when there are none. Check calls Fail for any return other than SQL_SUCCESS or
 * SQL_SUCCESS_WITH_INFO.
 */
#include "controller/odbc/Diagnostics.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

namespace korvan::odbc {

std::vector<DiagRecord> DiagRecords(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> records;
  // A null handle has no records, so Fail falls back to the return-code text.
  if (handle == SQL_NULL_HANDLE) return records;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> text(1024);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(),
                                  static_cast<SQLSMALLINT>(text.size()), &length);
    // A message longer than the buffer comes back truncated with SQL_SUCCESS_WITH_INFO and its
    // full length in `length`. The buffer is then grown by one unit for the terminator, and the
    // same record is fetched again.
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
      text.resize(static_cast<std::size_t>(length) + 1);
      rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(), static_cast<SQLSMALLINT>(text.size()),
                          &length);
    }
    // SQL_NO_DATA past the last record ends the loop, as does any failure of the call itself.
    if (!Ok(rc)) break;
    // Clamps a negative length to 0 and never counts the terminator slot, so at most text.size() -
    // 1 units are converted.
    std::size_t units =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), text.size() - 1);
    // A SQLSTATE is always five characters, read without its terminator.
    records.push_back({FromWide(state, 5), static_cast<std::int32_t>(native), FromWide(text.data(), units)});
  }
  return records;
}

void Fail(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  std::vector<DiagRecord> records = DiagRecords(type, handle);
  if (records.empty()) {
    throw DatabaseError(std::string(what) + " failed with ODBC return code " + std::to_string(rc));
  }
  throw DatabaseError(std::move(records));
}

void Check(SQLRETURN rc, const Handle& h, std::string_view what) {
  if (!Ok(rc)) Fail(rc, h.Type(), h.Get(), what);
}

}  // namespace korvan::odbc
