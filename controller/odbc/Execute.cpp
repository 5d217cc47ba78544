#include "controller/odbc/Execute.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "controller/odbc/Diagnostics.h"
#include "controller/odbc/Odbc.h"

namespace korvan::odbc {

void ExecDirect(const Handle& stmt, std::string_view sql) {
  std::u16string text = Wide(sql);
  SQLRETURN rc = SQLExecDirectW(stmt.Get(), W(text), SQL_NTS);
  if (rc != SQL_NO_DATA) Check(rc, stmt, "SQLExecDirect");
}

void ExecDirect(const Handle& stmt, std::string_view sql, const Parameters& params) {
  // The bound buffers must stay where they are until the statement has run.
  std::vector<std::u16string> texts;
  std::vector<std::int32_t> numbers(params.size());
  std::vector<SQLLEN> lengths(params.size());
  texts.reserve(params.size());
  for (std::size_t i = 0; i < params.size(); ++i) {
    const Parameter& p = params[i];
    const auto ordinal = static_cast<SQLUSMALLINT>(i + 1);
    SQLRETURN rc = SQL_SUCCESS;
    switch (p.Type()) {
      case Parameter::Kind::Text: {
        // Handed over as UTF-16, whatever the driver's client character set;
        // declared VARCHAR so that the driver sends it in the column's code
        // page, which ToWindows1252 has shown can hold it.
        const SQLULEN size = std::max<std::size_t>(ToWindows1252(p.Utf8()).size(), 1);
        std::u16string& text = texts.emplace_back(Wide(p.Utf8()));
        lengths[i] = static_cast<SQLLEN>(text.size() * sizeof(char16_t));
        rc = SQLBindParameter(stmt.Get(), ordinal, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, size, 0,
                              W(text), lengths[i], &lengths[i]);
        break;
      }
      case Parameter::Kind::Integer:
        numbers[i] = p.Number();
        lengths[i] = 0;
        rc = SQLBindParameter(stmt.Get(), ordinal, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0,
                              &numbers[i], 0, &lengths[i]);
        break;
      case Parameter::Kind::Null:
        lengths[i] = SQL_NULL_DATA;
        rc = SQLBindParameter(stmt.Get(), ordinal, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 1, 0, nullptr, 0,
                              &lengths[i]);
        break;
    }
    Check(rc, stmt, "SQLBindParameter");
  }
  ExecDirect(stmt, sql);
  // Nothing the statement keeps may point at the buffers once they are gone.
  SQLFreeStmt(stmt.Get(), SQL_RESET_PARAMS);
}

void DrainResults(const Handle& stmt) {
  for (;;) {
    SQLRETURN rc = SQLMoreResults(stmt.Get());
    if (rc == SQL_NO_DATA) break;
    Check(rc, stmt, "SQLMoreResults");
  }
}

void ExecuteAll(const Handle& stmt, std::string_view sql) {
  ExecDirect(stmt, sql);
  DrainResults(stmt);
}

void ExecuteAll(const Handle& stmt, std::string_view sql, const Parameters& params) {
  ExecDirect(stmt, sql, params);
  DrainResults(stmt);
}

}  // namespace korvan::odbc
