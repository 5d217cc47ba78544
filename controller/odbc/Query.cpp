// The query: its SELECT run on the connection and read whole into the data
// set, and an appended row posted as an insert.
#include <utility>

#include "controller/odbc/Connection.h"
#include "controller/odbc/Execute.h"
#include "controller/odbc/ResultReader.h"
#include "controller/odbc/SqlStatement.h"

namespace korvan::odbc {

void Query::Open() {
  Close();
  Result result;
  connection_->Run(SafeToRepeat(sql_), [&] {
    Handle stmt = connection_->NewStatement();
    if (params_.empty()) {
      ExecDirect(stmt, sql_);
    } else {
      ExecDirect(stmt, sql_, params_);
    }
    result = ReadResult(stmt);
  });
  Reset(std::move(result.Fields), std::move(result.Rows));
  active_ = true;
}

void Query::Close() {
  Reset({}, {});
  active_ = false;
}

void Query::Post() {
  if (!Appending()) return;
  std::string table = TableOfSelect(sql_);
  if (table.empty()) throw DataSetError("No table to insert into: the query has no FROM");
  connection_->ExecSQL(InsertStatement(table, FieldDefs(), PendingRow(), AssignedColumns()));
  KeepAppendedRow();
}

}  // namespace korvan::odbc
