#pragma once
// The rows of an executed statement read into memory, typed by their columns,
// for a query's data set.
#include <vector>

#include "controller/odbc/DataSet.h"
#include "controller/odbc/Handle.h"

namespace korvan::odbc {

struct Result {
  std::vector<FieldDef> Fields;
  std::vector<Row> Rows;
};

// The first result that has columns, whole; the row counts of statements
// before it are skipped, and the results after it are passed over so that
// their errors are raised. No columns and no rows when no statement of the
// batch gave a result with columns.
Result ReadResult(const Handle& stmt);
// Every result that has columns, in order, each whole.
std::vector<Result> ReadResults(const Handle& stmt);

}  // namespace korvan::odbc
