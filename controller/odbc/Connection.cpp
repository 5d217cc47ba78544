#include "controller/odbc/Connection.h"

#ifdef _WIN32
#include <windows.h>
#endif
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <utility>

#include "controller/odbc/ConnectionString.h"
#include "controller/odbc/PreLogin.h"
#include "controller/odbc/SqlStatement.h"
#include "controller/odbc/SqlText.h"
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

std::string Connection::Driver() const {
  return SameTextAscii(DriverName, "MSSQL") ? SqlServerDriver() : DriverName;
}

std::string Connection::ConnectionString(TlsMode tls) const {
  std::string driver = Driver();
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

// FreeTDS refuses "Encryption=require" with only a general failure both
// against a server that answered "no encryption" at pre-login and when the
// TLS handshake with one that offers it broke (a bad link, or someone on the
// path). A refused link, a timeout or a refused login say something else.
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

// The driver's failure with, in front, why the connection does not go on in
// clear.
DatabaseError StaysEncrypted(const DatabaseError& failure, const std::string& why) {
  std::vector<DiagRecord> records{
      {"08001", 0, why + ", so the connection is not made in clear (" + failure.what() + ")"}};
  records.insert(records.end(), failure.Records().begin(), failure.Records().end());
  return DatabaseError(std::move(records));
}

}  // namespace

void Connection::Open() {
  if (connected_) return;
  plat::ui::WaitCursor wait;
  const TlsMode mode = StartingTlsMode();
  const std::string first = ConnectionString(mode);
  serverOffersNoTls_ = false;
  encryption_.reset();
  try {
    dbc_ = Connect(first);
  } catch (const DatabaseError& e) {
    const std::string retry = ConnectionString(TlsMode::Request);
    // Only FreeTDS's strings differ between the modes; a strict build never
    // goes on without TLS.
    if (mode == TlsMode::Strict || retry == first || !FreeTdsCouldNotEncrypt(e)) throw;
    ReopenInClearOnlyIfServerOffersNoTls(e, retry);
  }
  connected_ = true;
}

// FreeTDS's diagnostics are the same whether the server offers no TLS or a
// handshake broke, and a retry with "Encryption=request" against a server that
// offers TLS would encrypt the login alone: so the server's own pre-login
// answer, asked on a connection of our own, decides.
void Connection::ReopenInClearOnlyIfServerOffersNoTls(const DatabaseError& failure,
                                                      const std::string& inClear) {
  const ServerAddress server = SplitServer(ParamValue(Params, "Server"));
  unsigned port = 1433;
  PreLoginAnswer answer;
  if (!server.Port.empty()) {
    auto [end, ec] = std::from_chars(server.Port.data(), server.Port.data() + server.Port.size(), port);
    if (ec != std::errc() || end != server.Port.data() + server.Port.size() || port == 0 || port > 65535)
      answer.Failure = "its port \"" + server.Port + "\" cannot be read";
  }
  if (answer.Failure.empty()) {
    answer = AskPreLogin(Trim(server.Host), static_cast<std::uint16_t>(port),
                         std::chrono::steady_clock::now() + std::chrono::seconds(std::max(LoginTimeout, 1)));
  }
  if (!answer.Encryption) {
    throw StaysEncrypted(failure,
                         "The connection to the database server failed, and whether the server offers "
                         "TLS could not be learnt (" +
                             answer.Failure + ")");
  }
  if (*answer.Encryption != PreLoginEncryption::NotSupported)
    throw StaysEncrypted(failure, "TLS with the database server failed although the server offers it");
  dbc_ = Connect(inClear);
  serverOffersNoTls_ = true;
}

void Connection::Close() {
  if (!connected_) return;
  SQLRETURN rc = SQLDisconnect(dbc_.Get());
  Check(rc, dbc_, "SQLDisconnect");
  dbc_.Reset();
  connected_ = false;
  encryption_.reset();
}

void Connection::Drop() noexcept {
  if (dbc_) {
    if (connected_) SQLDisconnect(dbc_.Get());
    dbc_.Reset();
  }
  connected_ = false;
  encryption_.reset();
}

LinkEncryption Connection::Encryption() {
  if (!connected_) {
    encryptionUnknownWhy_ = "the connection is closed";
    return LinkEncryption::Unknown;
  }
  if (encryption_) return *encryption_;
  LinkEncryption said = LinkEncryption::Unknown;
  std::string why;
  // Asked of this connection only: a broken link is not opened again for it.
  struct KeepReconnect {
    bool& flag;
    bool was;
    ~KeepReconnect() { flag = was; }
  } keep{AutoReconnect, std::exchange(AutoReconnect, false)};
  try {
    Query ask(*this);
    ask.SetSQL("SELECT encrypt_option FROM sys.dm_exec_connections WHERE session_id = @@SPID");
    ask.Open();
    const std::string value =
        ask.IsEmpty() ? std::string() : Trim(ask.FieldByName("encrypt_option").AsString());
    if (SameTextAscii(value, "TRUE")) {
      said = LinkEncryption::Encrypted;
    } else if (SameTextAscii(value, "FALSE")) {
      said = LinkEncryption::NotEncrypted;
    } else {
      why = value.empty() ? "the server gave no answer" : "the server answered \"" + value + "\"";
    }
  } catch (const std::exception& e) {
    why = e.what();
  }
  encryption_ = said;
  encryptionUnknownWhy_ = why;
  return said;
}

std::string Connection::EncryptionText() {
  switch (Encryption()) {
    case LinkEncryption::Encrypted:
      return "encrypted";
    case LinkEncryption::NotEncrypted:
      if (serverOffersNoTls_) return "not encrypted: the server offers no TLS";
      if (!AsksForTls(Driver()))
        return "not encrypted: the ODBC driver \"" + Driver() + "\" does not ask for TLS";
      return "not encrypted";
    case LinkEncryption::Unknown:
      break;
  }
  return "encryption unknown: the server could not be asked (" + encryptionUnknownWhy_ + ")";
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
