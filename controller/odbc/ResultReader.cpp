/*
 * Reads an executed statement's results into memory as field definitions and rows of Value.
 * PlanColumns describes each column, and PlanColumn maps its SQL type to a field type and to the C
 * type it is fetched as. ReadCurrent then fetches every row and reads its columns in order through
 * ReadValue. ReadResult keeps the first result with columns and drains the rest, so errors of
 * later statements in the batch are raised. ReadResults keeps every result with columns.
 */
#include "controller/odbc/ResultReader.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>

#include "controller/odbc/Diagnostics.h"
#include "controller/odbc/Execute.h"
#include "controller/odbc/Odbc.h"

namespace korvan::odbc {

namespace {

// A column's type in the data set and the C type its values are read as.
struct ColumnPlan {
  FieldDef def;
  SQLSMALLINT cType;
};

ColumnPlan PlanColumn(const std::string& name, SQLSMALLINT sqlType, SQLULEN size) {
  // Every column starts as a String whose size is clamped to 32 bits; only the cases below change
  // its type.
  FieldDef def{name, FieldType::String, static_cast<std::uint32_t>(std::min<SQLULEN>(size, UINT32_MAX))};
  switch (sqlType) {
    // All the smaller integer types are fetched as 64-bit, so one C type serves them all.
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_TINYINT:
      def.DataType = FieldType::Integer;
      return {def, SQL_C_SBIGINT};
    case SQL_BIGINT:
      def.DataType = FieldType::LargeInt;
      return {def, SQL_C_SBIGINT};
    case SQL_REAL:
    case SQL_FLOAT:
    case SQL_DOUBLE:
      def.DataType = FieldType::Float;
      return {def, SQL_C_DOUBLE};
    case SQL_DECIMAL:
    case SQL_NUMERIC:
      def.DataType = FieldType::Bcd;
      // Fetched as narrow text, so the digits arrive as the driver writes them, with no binary
      // floating-point conversion.
      return {def, SQL_C_CHAR};
    case SQL_BIT:
      def.DataType = FieldType::Boolean;
      return {def, SQL_C_BIT};
    case SQL_TYPE_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_DATETIME:
    case SQL_TIMESTAMP:
      def.DataType = FieldType::DateTime;
      return {def, SQL_C_TYPE_TIMESTAMP};
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      def.DataType = FieldType::Blob;
      return {def, SQL_C_BINARY};
    default:  // every kind of text, GUIDs, times of day, XML: as text
      return {def, SQL_C_WCHAR};
  }
}

// A variable-length value in pieces; false when it is NULL.
bool GetLongData(const Handle& stmt, SQLUSMALLINT column, SQLSMALLINT cType, std::string& out) {
  out.clear();
  // The bytes the driver reserves in each piece for a terminator: two for wide text, one for
  // narrow text, none for binary.
  const std::size_t terminator = cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : cType == SQL_C_CHAR ? 1 : 0;
  char buffer[8192];
  for (;;) {
    SQLLEN indicator = 0;
    // Each further call on the same column returns the next piece. SQL_NO_DATA comes once the
    // whole value has been returned.
    SQLRETURN rc = SQLGetData(stmt.Get(), column, cType, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) return true;
    Check(rc, stmt, "SQLGetData");
    if (indicator == SQL_NULL_DATA) return false;
    const std::size_t room = sizeof buffer - terminator;
    // A piece that fills the buffer appends `room` bytes; SQL_SUCCESS_WITH_INFO means more
    // follows. For example, a 20000-byte binary value comes as 8192 bytes, then 8192, then a last
    // 3616.
    if (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room) {
      out.append(buffer, room);
      // A full piece returned with plain SQL_SUCCESS is the last one.
      if (rc == SQL_SUCCESS) return true;
    } else {
      // The indicator fits in the buffer, so this is the last piece and exactly that many bytes
      // count.
      out.append(buffer, static_cast<std::size_t>(indicator));
      return true;
    }
  }
}

Value ReadValue(const Handle& stmt, SQLUSMALLINT column, const ColumnPlan& plan) {
  SQLLEN indicator = 0;
  switch (plan.cType) {
    case SQL_C_SBIGINT: {
      SQLBIGINT v = 0;
      Check(SQLGetData(stmt.Get(), column, SQL_C_SBIGINT, &v, sizeof v, &indicator), stmt, "SQLGetData");
      if (indicator == SQL_NULL_DATA) return std::monostate{};
      return static_cast<std::int64_t>(v);
    }
    case SQL_C_DOUBLE: {
      SQLDOUBLE v = 0;
      Check(SQLGetData(stmt.Get(), column, SQL_C_DOUBLE, &v, sizeof v, &indicator), stmt, "SQLGetData");
      if (indicator == SQL_NULL_DATA) return std::monostate{};
      return static_cast<double>(v);
    }
    case SQL_C_BIT: {
      unsigned char v = 0;
      Check(SQLGetData(stmt.Get(), column, SQL_C_BIT, &v, sizeof v, &indicator), stmt, "SQLGetData");
      if (indicator == SQL_NULL_DATA) return std::monostate{};
      return v != 0;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT v{};
      Check(SQLGetData(stmt.Get(), column, SQL_C_TYPE_TIMESTAMP, &v, sizeof v, &indicator), stmt,
            "SQLGetData");
      if (indicator == SQL_NULL_DATA) return std::monostate{};
      // The fraction is in nanoseconds and is cut to milliseconds: 123456789 gives 123.
      return DateTime{
          v.year, v.month, v.day, v.hour, v.minute, v.second, static_cast<int>(v.fraction / 1000000)};
    }
    default: {
      std::string raw;
      if (!GetLongData(stmt, column, plan.cType, raw)) return std::monostate{};
      if (plan.cType == SQL_C_BINARY) return Bytes{std::move(raw)};
      if (plan.cType == SQL_C_CHAR) return raw;
      // The byte count is halved to UTF-16 code units before conversion.
      return FromWide(reinterpret_cast<const SQLWCHAR*>(raw.data()), raw.size() / sizeof(SQLWCHAR));
    }
  }
}

// Passes over the results without columns; false when the batch ran out
// before one with columns came.
bool SkipToResultWithColumns(const Handle& stmt, SQLSMALLINT& columns) {
  for (;;) {
    // A result with no columns, such as a row count, reports 0 and is passed over.
    Check(SQLNumResultCols(stmt.Get(), &columns), stmt, "SQLNumResultCols");
    if (columns > 0) return true;
    SQLRETURN rc = SQLMoreResults(stmt.Get());
    if (rc == SQL_NO_DATA) return false;
    Check(rc, stmt, "SQLMoreResults");
  }
}

std::vector<ColumnPlan> PlanColumns(const Handle& stmt, SQLSMALLINT columns) {
  std::vector<ColumnPlan> plans;
  for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
    SQLWCHAR name[256];
    SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    Check(SQLDescribeColW(stmt.Get(), c, name, 256, &nameLen, &type, &size, &digits, &nullable), stmt,
          "SQLDescribeCol");
    // The name buffer holds 255 units plus a terminator, so longer names are cut to 255.
    plans.push_back(PlanColumn(FromWide(name, std::min<std::size_t>(std::max<SQLSMALLINT>(nameLen, 0), 255)),
                               type, size));
  }
  return plans;
}

}  // namespace

namespace {

// The rows of the result the statement is at.
Result ReadCurrent(const Handle& stmt, SQLSMALLINT columns) {
  Result result;
  // Columns are described once per result, before any row is fetched.
  const std::vector<ColumnPlan> plans = PlanColumns(stmt, columns);
  for (;;) {
    SQLRETURN rc = SQLFetch(stmt.Get());
    if (rc == SQL_NO_DATA) break;
    Check(rc, stmt, "SQLFetch");
    Row row;
    row.reserve(plans.size());
    for (std::size_t c = 0; c < plans.size(); ++c) {
      // Columns are read from 1 up to the last, each once per row.
      row.push_back(ReadValue(stmt, static_cast<SQLUSMALLINT>(c + 1), plans[c]));
    }
    result.Rows.push_back(std::move(row));
  }
  // Fields are filled even when no row was fetched.
  for (const ColumnPlan& p : plans) result.Fields.push_back(p.def);
  return result;
}

}  // namespace

Result ReadResult(const Handle& stmt) {
  SQLSMALLINT columns = 0;
  // False means SQLMoreResults already reported SQL_NO_DATA, so there is nothing left to drain.
  if (!SkipToResultWithColumns(stmt, columns)) return {};
  Result result = ReadCurrent(stmt, columns);
  DrainResults(stmt);
  return result;
}

std::vector<Result> ReadResults(const Handle& stmt) {
  std::vector<Result> results;
  SQLSMALLINT columns = 0;
  while (SkipToResultWithColumns(stmt, columns)) {
    results.push_back(ReadCurrent(stmt, columns));
    // Moves past the result just read, so that SkipToResultWithColumns looks at the next one.
    const SQLRETURN rc = SQLMoreResults(stmt.Get());
    if (rc == SQL_NO_DATA) break;
    Check(rc, stmt, "SQLMoreResults");
  }
  return results;
}

}  // namespace korvan::odbc
