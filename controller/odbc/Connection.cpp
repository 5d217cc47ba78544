#include "odbc/Connection.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "odbc/ConnectionString.h"
#include "odbc/SqlStatement.h"
#include "odbc/SqlText.h"
#include "platform/Encoding.h"
#include "platform/Window.h"

namespace korvan::odbc {

static_assert(sizeof(SQLWCHAR) == sizeof(char16_t), "ODBC wide characters are UTF-16 code units");

namespace {

#ifndef SQL_SS_TIME2
constexpr SQLSMALLINT SQL_SS_TIME2 = -154;
#endif
#ifndef SQL_SS_TIMESTAMPOFFSET
constexpr SQLSMALLINT SQL_SS_TIMESTAMPOFFSET = -155;
#endif

bool Ok(SQLRETURN rc) { return rc == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO; }

std::u16string Wide(std::string_view utf8) { return plat::Utf8ToUtf16(utf8); }

SQLWCHAR* W(std::u16string& text) { return reinterpret_cast<SQLWCHAR*>(text.data()); }

std::string FromWide(const SQLWCHAR* text, std::size_t units) {
  return plat::Utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(text), units));
}

std::vector<DiagRecord> DiagRecords(SQLSMALLINT type, SQLHANDLE handle) {
  std::vector<DiagRecord> records;
  if (handle == SQL_NULL_HANDLE) return records;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLWCHAR state[6] = {};
    SQLINTEGER native = 0;
    std::vector<SQLWCHAR> text(1024);
    SQLSMALLINT length = 0;
    SQLRETURN rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(),
                                  static_cast<SQLSMALLINT>(text.size()), &length);
    if (rc == SQL_SUCCESS_WITH_INFO && length >= static_cast<SQLSMALLINT>(text.size())) {
      text.resize(static_cast<std::size_t>(length) + 1);
      rc = SQLGetDiagRecW(type, handle, i, state, &native, text.data(), static_cast<SQLSMALLINT>(text.size()),
                          &length);
    }
    if (!Ok(rc)) break;
    std::size_t units =
        std::min<std::size_t>(static_cast<std::size_t>(std::max<SQLSMALLINT>(length, 0)), text.size() - 1);
    records.push_back({FromWide(state, 5), static_cast<std::int32_t>(native), FromWide(text.data(), units)});
  }
  return records;
}

[[noreturn]] void Fail(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE handle, std::string_view what) {
  std::vector<DiagRecord> records = DiagRecords(type, handle);
  if (records.empty()) {
    throw DatabaseError(std::string(what) + " failed with ODBC return code " + std::to_string(rc));
  }
  throw DatabaseError(std::move(records));
}

void Check(SQLRETURN rc, const Handle& h, std::string_view what) {
  if (!Ok(rc)) Fail(rc, h.Type(), h.Get(), what);
}

// The process's one ODBC environment, made on first use.
SQLHENV Environment() {
  static Handle env = [] {
    SQLHANDLE h = SQL_NULL_HANDLE;
    if (!Ok(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &h))) {
      throw DatabaseError("Cannot allocate the ODBC environment");
    }
    Handle owner(SQL_HANDLE_ENV, h);
    Check(SQLSetEnvAttr(h, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0), owner,
          "SQLSetEnvAttr");
    return owner;
  }();
  return env.Get();
}

Handle Allocate(SQLSMALLINT type, SQLHANDLE parent, SQLSMALLINT parentType) {
  SQLHANDLE h = SQL_NULL_HANDLE;
  SQLRETURN rc = SQLAllocHandle(type, parent, &h);
  if (!Ok(rc)) Fail(rc, parentType, parent, "SQLAllocHandle");
  return Handle(type, h);
}

#ifdef _WIN32
std::vector<std::string> InstalledDrivers() {
  std::vector<std::string> names;
  SQLHENV env = Environment();
  SQLUSMALLINT direction = SQL_FETCH_FIRST;
  for (;;) {
    SQLWCHAR desc[512];
    SQLWCHAR attrs[2048];
    SQLSMALLINT descLen = 0, attrLen = 0;
    SQLRETURN rc = SQLDriversW(env, direction, desc, 512, &descLen, attrs, 2048, &attrLen);
    if (!Ok(rc)) break;
    names.push_back(FromWide(desc, std::min<std::size_t>(std::max<SQLSMALLINT>(descLen, 0), 511)));
    direction = SQL_FETCH_NEXT;
  }
  return names;
}
#endif

// ---- reading results ----

struct ColumnPlan {
  FieldDef def;
  SQLSMALLINT cType;
};

ColumnPlan PlanColumn(const std::string& name, SQLSMALLINT sqlType, SQLULEN size) {
  FieldDef def{name, FieldType::String, static_cast<std::uint32_t>(std::min<SQLULEN>(size, UINT32_MAX))};
  switch (sqlType) {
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
  const std::size_t terminator = cType == SQL_C_WCHAR ? sizeof(SQLWCHAR) : cType == SQL_C_CHAR ? 1 : 0;
  char buffer[8192];
  for (;;) {
    SQLLEN indicator = 0;
    SQLRETURN rc = SQLGetData(stmt.Get(), column, cType, buffer, sizeof buffer, &indicator);
    if (rc == SQL_NO_DATA) return true;
    Check(rc, stmt, "SQLGetData");
    if (indicator == SQL_NULL_DATA) return false;
    const std::size_t room = sizeof buffer - terminator;
    if (indicator == SQL_NO_TOTAL || static_cast<std::size_t>(indicator) > room) {
      out.append(buffer, room);
      if (rc == SQL_SUCCESS) return true;
    } else {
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
      return DateTime{
          v.year, v.month, v.day, v.hour, v.minute, v.second, static_cast<int>(v.fraction / 1000000)};
    }
    default: {
      std::string raw;
      if (!GetLongData(stmt, column, plan.cType, raw)) return std::monostate{};
      if (plan.cType == SQL_C_BINARY) return Bytes{std::move(raw)};
      if (plan.cType == SQL_C_CHAR) return raw;
      return FromWide(reinterpret_cast<const SQLWCHAR*>(raw.data()), raw.size() / sizeof(SQLWCHAR));
    }
  }
}

}  // namespace

// ---- DatabaseError ----

DatabaseError::DatabaseError(std::vector<DiagRecord> records)
    : plat::Exception(records.empty() ? std::string() : records.front().Message),
      records_(std::move(records)) {}

DatabaseError::DatabaseError(std::string message) : plat::Exception(std::move(message)) {}

std::string DatabaseError::LogText() const {
  if (records_.empty()) return what();
  std::string out;
  for (const DiagRecord& r : records_) {
    if (!out.empty()) out += '\n';
    out += "SQLSTATE " + r.SqlState + ", native " + std::to_string(r.NativeError) + ": " + r.Message;
  }
  return out;
}

// ---- Handle ----

Handle& Handle::operator=(Handle&& other) noexcept {
  if (this != &other) {
    Reset();
    type_ = other.type_;
    handle_ = other.handle_;
    other.handle_ = nullptr;
  }
  return *this;
}

void Handle::Reset() {
  if (handle_ != nullptr) {
    SQLFreeHandle(type_, handle_);
    handle_ = nullptr;
  }
}

// ---- Connection ----

Connection::~Connection() { Drop(); }

std::string Connection::SqlServerDriver() {
#ifdef _WIN32
  static const std::string chosen = ChooseSqlServerDriver(InstalledDrivers());
  return chosen;
#else
  return std::string(kFreeTds);
#endif
}

std::string Connection::ConnectionString() const { return ConnectionString(StartingTlsMode()); }

std::string Connection::ConnectionString(TlsMode tls) const {
  std::string driver = SameTextAscii(DriverName, "MSSQL") ? SqlServerDriver() : DriverName;
  if (driver.empty()) throw DatabaseError("No ODBC driver for SQL Server is installed");
  return BuildConnectionString(driver, Params, tls);
}

Handle Connection::Connect(const std::string& text) {
  std::u16string wide = Wide(text);
  Handle dbc = Allocate(SQL_HANDLE_DBC, Environment(), SQL_HANDLE_ENV);
  SQLSetConnectAttrW(dbc.Get(), SQL_ATTR_LOGIN_TIMEOUT,
                     reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(LoginTimeout, 0))), 0);
  // The user is never asked: a failed login is an error.
  SQLRETURN rc =
      SQLDriverConnectW(dbc.Get(), nullptr, W(wide), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  Check(rc, dbc, "SQLDriverConnect");
  return dbc;
}

namespace {

// FreeTDS refuses "Encryption=require" against a server that answered "no
// encryption" at pre-login, or whose TLS it could not complete, with only a
// general failure: the link itself was made. A refused link, a timeout or a
// refused login say something else.
bool FreeTdsCouldNotEncrypt(const DatabaseError& error) {
  for (const DiagRecord& r : error.Records()) {
    if (r.SqlState == "08S01" || r.SqlState == "HYT00" || r.SqlState == "28000" || r.NativeError == 20009 ||
        r.NativeError == 18456) {
      return false;
    }
  }
  for (const DiagRecord& r : error.Records()) {
    if (r.NativeError == 20002) return true;
  }
  return false;
}

}  // namespace

void Connection::Open() {
  if (connected_) return;
  plat::ui::WaitCursor wait;
  const TlsMode mode = StartingTlsMode();
  const std::string first = ConnectionString(mode);
  try {
    dbc_ = Connect(first);
    encrypted_ = true;
  } catch (const DatabaseError& e) {
    const std::string retry = ConnectionString(TlsMode::Request);
    // Only FreeTDS's strings differ between the modes; a strict build never
    // goes on without TLS.
    if (mode == TlsMode::Strict || retry == first || !FreeTdsCouldNotEncrypt(e)) throw;
    dbc_ = Connect(retry);
    encrypted_ = false;
  }
  connected_ = true;
}

void Connection::Close() {
  if (!connected_) return;
  SQLRETURN rc = SQLDisconnect(dbc_.Get());
  Check(rc, dbc_, "SQLDisconnect");
  dbc_.Reset();
  connected_ = false;
}

void Connection::Drop() noexcept {
  if (dbc_) {
    if (connected_) SQLDisconnect(dbc_.Get());
    dbc_.Reset();
  }
  connected_ = false;
  encrypted_ = false;
}

bool Connection::LinkLost(const DatabaseError& error) const {
  if (error.SqlState().rfind("08", 0) == 0) return true;
  if (!dbc_) return false;
  SQLUINTEGER dead = SQL_CD_FALSE;
  SQLRETURN rc = SQLGetConnectAttrW(dbc_.Get(), SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr);
  return Ok(rc) && dead == SQL_CD_TRUE;
}

Handle Connection::NewStatement() {
  Handle stmt = Allocate(SQL_HANDLE_STMT, dbc_.Get(), SQL_HANDLE_DBC);
  SQLSetStmtAttrW(stmt.Get(), SQL_ATTR_QUERY_TIMEOUT,
                  reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(std::max(QueryTimeout, 0))), 0);
  return stmt;
}

namespace {
void ExecuteAll(const Handle& stmt, std::string_view sql);
}  // namespace

// Connect on demand; with auto-reconnect, a use that finds the link broken
// opens the connection again and takes up the session's state. Whether the
// server ran the statement before the link went is not known: only one that
// cannot write is run once more; any other raises the link's error, so that
// its caller knows it may or may not have taken effect.
template <class Work>
void Connection::Run(bool repeatable, Work&& work) {
  plat::ui::WaitCursor wait;
  Open();
  try {
    work();
  } catch (const DatabaseError& error) {
    if (!AutoReconnect || !LinkLost(error)) throw;
    Drop();
    Open();
    for (const std::string* session : {&useStatement_, &dateFormatStatement_}) {
      if (session->empty()) continue;
      Handle stmt = NewStatement();
      ExecuteAll(stmt, *session);
    }
    if (!repeatable) throw;
    work();
  }
}

namespace {

// Runs the text and passes over every result it produces, so that an error
// in any statement of a batch is reported.
void ExecuteAll(const Handle& stmt, std::string_view sql) {
  std::u16string text = Wide(sql);
  SQLRETURN rc = SQLExecDirectW(stmt.Get(), W(text), SQL_NTS);
  if (rc != SQL_NO_DATA) Check(rc, stmt, "SQLExecDirect");
  for (;;) {
    rc = SQLMoreResults(stmt.Get());
    if (rc == SQL_NO_DATA) break;
    Check(rc, stmt, "SQLMoreResults");
  }
}

}  // namespace

void Connection::ExecSQL(std::string_view sql) {
  Run(SafeToRepeat(sql), [&] {
    Handle stmt = NewStatement();
    ExecuteAll(stmt, sql);
  });
  switch (SessionStatementKind(sql)) {
    case SessionStatement::Use:
      useStatement_ = std::string(sql);
      break;
    case SessionStatement::DateFormat:
      dateFormatStatement_ = std::string(sql);
      break;
    case SessionStatement::None:
      break;
  }
}

// ---- Query ----

std::string Query::UpdateTable() const { return updateTable_.empty() ? TableOfSelect(sql_) : updateTable_; }

void Query::Open() {
  Close();
  std::vector<FieldDef> fields;
  std::vector<Row> rows;
  connection_->Run(SafeToRepeat(sql_), [&] {
    fields.clear();
    rows.clear();
    Handle stmt = connection_->NewStatement();
    std::u16string text = Wide(sql_);
    SQLRETURN rc = SQLExecDirectW(stmt.Get(), W(text), SQL_NTS);
    if (rc != SQL_NO_DATA) Check(rc, stmt, "SQLExecDirect");
    // Row counts of statements before the SELECT come first: skip to the
    // first result that has columns.
    SQLSMALLINT columns = 0;
    for (;;) {
      Check(SQLNumResultCols(stmt.Get(), &columns), stmt, "SQLNumResultCols");
      if (columns > 0) break;
      rc = SQLMoreResults(stmt.Get());
      if (rc == SQL_NO_DATA) break;
      Check(rc, stmt, "SQLMoreResults");
    }
    std::vector<ColumnPlan> plans;
    for (SQLUSMALLINT c = 1; c <= static_cast<SQLUSMALLINT>(columns); ++c) {
      SQLWCHAR name[256];
      SQLSMALLINT nameLen = 0, type = 0, digits = 0, nullable = 0;
      SQLULEN size = 0;
      Check(SQLDescribeColW(stmt.Get(), c, name, 256, &nameLen, &type, &size, &digits, &nullable), stmt,
            "SQLDescribeCol");
      plans.push_back(PlanColumn(
          FromWide(name, std::min<std::size_t>(std::max<SQLSMALLINT>(nameLen, 0), 255)), type, size));
    }
    if (columns > 0) {
      for (;;) {
        rc = SQLFetch(stmt.Get());
        if (rc == SQL_NO_DATA) break;
        Check(rc, stmt, "SQLFetch");
        Row row;
        row.reserve(plans.size());
        for (std::size_t c = 0; c < plans.size(); ++c) {
          row.push_back(ReadValue(stmt, static_cast<SQLUSMALLINT>(c + 1), plans[c]));
        }
        rows.push_back(std::move(row));
      }
      // Later results of a batch are read too, so that their errors surface.
      for (;;) {
        rc = SQLMoreResults(stmt.Get());
        if (rc == SQL_NO_DATA) break;
        Check(rc, stmt, "SQLMoreResults");
      }
    }
    for (const ColumnPlan& p : plans) fields.push_back(p.def);
  });
  Reset(std::move(fields), std::move(rows));
  active_ = true;
}

void Query::Close() {
  Reset({}, {});
  active_ = false;
}

void Query::ExecSQL() { connection_->ExecSQL(sql_); }

void Query::Post() {
  if (!Appending()) return;
  std::string table = UpdateTable();
  if (table.empty()) throw DataSetError("No table to insert into: the query has no FROM");
  connection_->ExecSQL(InsertStatement(table, FieldDefs(), PendingRow(), AssignedColumns()));
  KeepAppendedRow();
}

}  // namespace korvan::odbc
