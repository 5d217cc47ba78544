// A small ODBC client for checking the database fixture through a real driver.
//
//   odbc_probe [--prepare] "<connection string>" "<statement>"...
//
// Prints one line per event, tab-separated, for the test script to compare:
//   CONNECTED
//   CONNECT_ERROR <native> <text>          (one per diagnostic record)
//   COLUMNS <name>:<sql type>:<size> ...
//   ROW <value or NULL> ...
//   ROWCOUNT <n>
//   ERROR <native> <text>
//   DONE
// A statement "!sleep SECONDS" waits with the connection open.
// With --prepare every statement goes through SQLPrepare/SQLExecute; otherwise
// SQLExecDirect. Builds for Linux (unixODBC) and Windows (odbc32).
#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

class Handle {
 public:
  Handle(SQLSMALLINT type, SQLHANDLE parent) : type_(type) {
    if (!SQL_SUCCEEDED(SQLAllocHandle(type, parent, &handle_))) handle_ = SQL_NULL_HANDLE;
  }
  ~Handle() {
    if (handle_ != SQL_NULL_HANDLE) SQLFreeHandle(type_, handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SQLHANDLE get() const { return handle_; }
  SQLSMALLINT type() const { return type_; }

 private:
  SQLSMALLINT type_;
  SQLHANDLE handle_ = SQL_NULL_HANDLE;
};

std::string Clean(std::string s) {
  for (char& c : s)
    if (c == '\t' || c == '\n' || c == '\r') c = ' ';
  return s;
}

void PrintDiagnostics(const char* tag, const Handle& h) {
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {};
    SQLINTEGER native = 0;
    SQLCHAR text[2048] = {};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(h.type(), h.get(), i, state, &native, text, sizeof text, &len))) break;
    std::printf("%s\t%d\t%s\t%s\n", tag, static_cast<int>(native), reinterpret_cast<char*>(state),
                Clean(reinterpret_cast<char*>(text)).c_str());
  }
}

// Prints the current result: its rows, or its row count.
bool PrintResult(const Handle& stmt) {
  SQLSMALLINT columns = 0;
  SQLNumResultCols(stmt.get(), &columns);
  if (columns <= 0) {
    SQLLEN count = -1;
    SQLRowCount(stmt.get(), &count);
    std::printf("ROWCOUNT\t%ld\n", static_cast<long>(count));
    return true;
  }
  std::printf("COLUMNS");
  for (SQLUSMALLINT c = 1; c <= columns; ++c) {
    SQLCHAR name[256] = {};
    SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    SQLDescribeCol(stmt.get(), c, name, sizeof name, &name_len, &type, &size, &digits, &nullable);
    std::printf("\t%s:%d:%lu", reinterpret_cast<char*>(name), type, static_cast<unsigned long>(size));
  }
  std::printf("\n");
  SQLRETURN rc;
  while (SQL_SUCCEEDED(rc = SQLFetch(stmt.get()))) {
    std::printf("ROW");
    for (SQLUSMALLINT c = 1; c <= columns; ++c) {
      std::string value;
      SQLLEN indicator = 0;
      char buf[4096];
      bool is_null = false;
      for (;;) {
        SQLRETURN g = SQLGetData(stmt.get(), c, SQL_C_CHAR, buf, sizeof buf, &indicator);
        if (g == SQL_NO_DATA) break;
        if (!SQL_SUCCEEDED(g)) {
          PrintDiagnostics("ERROR", stmt);
          return false;
        }
        if (indicator == SQL_NULL_DATA) {
          is_null = true;
          break;
        }
        value += buf;
        if (g == SQL_SUCCESS) break;
      }
      std::printf("\t%s", is_null ? "NULL" : Clean(value).c_str());
    }
    std::printf("\n");
  }
  if (rc != SQL_NO_DATA) {
    PrintDiagnostics("ERROR", stmt);
    return false;
  }
  return true;
}

// Walks every result of a batch, the ones after a failed statement included.
// Returns false when any statement failed.
bool PrintResults(const Handle& stmt, SQLRETURN rc) {
  bool ok = true;
  for (int guard = 0; guard < 1000; ++guard) {
    if (rc == SQL_NO_DATA) {
      std::printf("ROWCOUNT\t0\n");
    } else if (SQL_SUCCEEDED(rc)) {
      if (!PrintResult(stmt)) return false;
    } else {
      PrintDiagnostics("ERROR", stmt);
      ok = false;
    }
    rc = SQLMoreResults(stmt.get());
    if (rc == SQL_NO_DATA || rc == SQL_INVALID_HANDLE) break;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  bool prepare = false;
  int first = 1;
  if (argc > 1 && std::strcmp(argv[1], "--prepare") == 0) {
    prepare = true;
    first = 2;
  }
  if (argc - first < 1) {
    std::fprintf(stderr, "usage: odbc_probe [--prepare] CONNECTION_STRING [STATEMENT...]\n");
    return 2;
  }
  Handle env(SQL_HANDLE_ENV, SQL_NULL_HANDLE);
  SQLSetEnvAttr(env.get(), SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  Handle dbc(SQL_HANDLE_DBC, env.get());
  SQLCHAR out[1024];
  SQLSMALLINT out_len = 0;
  std::string conn = argv[first];
  SQLRETURN rc = SQLDriverConnect(dbc.get(), nullptr, reinterpret_cast<SQLCHAR*>(conn.data()), SQL_NTS, out,
                                  sizeof out, &out_len, SQL_DRIVER_NOPROMPT);
  if (!SQL_SUCCEEDED(rc)) {
    PrintDiagnostics("CONNECT_ERROR", dbc);
    return 1;
  }
  std::printf("CONNECTED\n");
  int failures = 0;
  for (int i = first + 1; i < argc; ++i) {
    std::string sql = argv[i];
    if (sql.rfind("!sleep ", 0) == 0) {  // holds the connection open for a while
      std::this_thread::sleep_for(
          std::chrono::milliseconds(static_cast<int>(std::stod(sql.substr(7)) * 1000)));
      continue;
    }
    Handle stmt(SQL_HANDLE_STMT, dbc.get());
    SQLCHAR* text = reinterpret_cast<SQLCHAR*>(sql.data());
    if (prepare) {
      rc = SQLPrepare(stmt.get(), text, SQL_NTS);
      if (SQL_SUCCEEDED(rc)) rc = SQLExecute(stmt.get());
    } else {
      rc = SQLExecDirect(stmt.get(), text, SQL_NTS);
    }
    if (!PrintResults(stmt, rc)) ++failures;
    std::fflush(stdout);
  }
  SQLDisconnect(dbc.get());
  std::printf("DONE\n");
  return 0;
}
