#include "controller/odbc/Execute.h"

#include <string>

#include "controller/odbc/Diagnostics.h"
#include "controller/odbc/Odbc.h"

namespace korvan::odbc {

void ExecDirect(const Handle& stmt, std::string_view sql) {
  std::u16string text = Wide(sql);
  SQLRETURN rc = SQLExecDirectW(stmt.Get(), W(text), SQL_NTS);
  if (rc != SQL_NO_DATA) Check(rc, stmt, "SQLExecDirect");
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

}  // namespace korvan::odbc
