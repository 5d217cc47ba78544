// The connection: choosing the driver, connecting (and going on in clear only
// when the server itself says it offers no TLS), closing, asking the server
// about TLS, and running work with connect on demand and auto-reconnect.
#include "controller/odbc/Connection.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <utility>

#include "controller/odbc/ConnectionString.h"
#include "controller/odbc/Diagnostics.h"
#include "controller/odbc/Execute.h"
#include "controller/odbc/Odbc.h"
#include "controller/odbc/PreLogin.h"
#include "controller/odbc/ResultReader.h"
#include "controller/odbc/SqlStatement.h"
#include "controller/odbc/SqlText.h"

namespace korvan::odbc {

namespace {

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

// The ODBC driver that "MSSQL" stands for on this machine.
std::string SqlServerDriver() {
#ifdef _WIN32
  static const std::string chosen = ChooseSqlServerDriver(InstalledDrivers());
  return chosen;
#else
  return std::string(kFreeTds);
#endif
}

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

// The connection's busy indicator told for as long as a piece of work runs.
class BusyScope {
 public:
  explicit BusyScope(BusyIndicator* busy) : busy_(busy) {
    if (busy_ != nullptr) busy_->Begin();
  }
  ~BusyScope() {
    if (busy_ != nullptr) busy_->End();
  }
  BusyScope(const BusyScope&) = delete;
  BusyScope& operator=(const BusyScope&) = delete;

 private:
  BusyIndicator* busy_;
};

}  // namespace

Connection::~Connection() { Drop(); }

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

void Connection::Open() {
  if (connected_) return;
  BusyScope busy(Busy);
  const TlsMode mode = Tls.value_or(StartingTlsMode());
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

// Connect on demand; with auto-reconnect, a use that finds the link broken
// opens the connection again and takes up the session's state. Whether the
// server ran the statement before the link went is not known: only one that
// cannot write is run once more; any other raises the link's error, so that
// its caller knows it may or may not have taken effect.
void Connection::Run(bool repeatable, const std::function<void()>& work) {
  BusyScope busy(Busy);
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

void Connection::ExecSQL(std::string_view sql, const Parameters& params) {
  Run(SafeToRepeat(sql), [&] {
    Handle stmt = NewStatement();
    ExecuteAll(stmt, sql, params);
  });
}

std::int32_t Connection::InsertReturningId(std::string_view insert, const Parameters& params) {
  Query ask(*this);
  ask.SetSQL(std::string(insert) + ";\nSELECT CAST(SCOPE_IDENTITY() AS INT) AS NewId");
  ask.SetParams(params);
  ask.Open();
  if (ask.IsEmpty() || ask.Fields(0).IsNull())
    throw DatabaseError("The insert made no row: " + std::string(insert));
  return ask.Fields(0).AsInteger();
}

std::vector<std::int32_t> Connection::InsertReturningIds(std::string_view insert,
                                                         const std::vector<Parameters>& rows) {
  std::vector<std::int32_t> ids;
  if (rows.empty()) return ids;
  std::string batch;
  Parameters all;
  for (const Parameters& row : rows) {
    batch += std::string(insert) + ";\nSELECT CAST(SCOPE_IDENTITY() AS INT) AS NewId;\n";
    all.insert(all.end(), row.begin(), row.end());
  }
  std::vector<Result> results;
  Run(false, [&] {
    Handle stmt = NewStatement();
    ExecDirect(stmt, batch, all);
    results = ReadResults(stmt);
  });
  for (const Result& r : results) {
    const auto* id =
        r.Rows.empty() || r.Rows.front().empty() ? nullptr : std::get_if<std::int64_t>(&r.Rows.front()[0]);
    if (!id) throw DatabaseError("The insert made no row: " + std::string(insert));
    ids.push_back(static_cast<std::int32_t>(*id));
  }
  if (ids.size() != rows.size())
    throw DatabaseError("The inserts did not all make a row: " + std::string(insert));
  return ids;
}

}  // namespace korvan::odbc
