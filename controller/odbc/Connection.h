#pragma once
// Microsoft SQL Server connections over ODBC: one environment for the process,
// connections configured by a driver name and "name=value" parameter lines,
// statements, and queries that read their whole result when they open.
//
// Every ODBC handle lives in a move-only owner (Handle.h); every failure is a
// DatabaseError carrying each diagnostic record the driver gave
// (Diagnostics.cpp). This header needs no ODBC or system header.
//
// Where each part lives: connecting, the TLS decision, reconnecting and
// statements in Connection.cpp; queries in Query.cpp, which read their rows
// through ResultReader.cpp; running a text, with its bound values
// (Parameter.h), and passing over the results that follow in Execute.cpp.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "controller/odbc/ConnectionString.h"
#include "controller/odbc/DataSet.h"
#include "controller/odbc/DatabaseError.h"
#include "controller/odbc/Handle.h"
#include "controller/odbc/Parameter.h"

namespace korvan::odbc {

class Query;

enum class LinkEncryption { Encrypted, NotEncrypted, Unknown };

// Told when a connection's database work starts and when it ends, on the
// thread that does it, so that a window can show that it is busy (the
// launcher's wait cursor). Work may nest (an open inside a statement's run);
// every Begin has its End.
class BusyIndicator {
 public:
  virtual void Begin() = 0;
  virtual void End() noexcept = 0;

 protected:
  ~BusyIndicator() = default;
};

// A connection. It is never copied or moved, since queries refer to it; hold
// it by smart pointer. The login prompt is never shown: a refused login is an
// error. A statement or query on a closed connection opens it first (connect
// on demand).
class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // "MSSQL": the SQL Server driver installed (FreeTDS on Linux; on Windows the
  // newest Microsoft driver, else FreeTDS, else "SQL Server"). Any other name
  // is taken as an ODBC driver name.
  std::string DriverName = "MSSQL";
  // "Server=host" or "Server=host,port", "Database=", "User_Name=",
  // "Password=", "MARS=yes", "DriverID=MSSQL".
  std::vector<std::string> Params;
  // A connection that breaks after it was opened is opened again on its next
  // use. That use is run once more on the new connection only when it cannot
  // write (a lone SELECT, "use", "SET DATEFORMAT"); any other raises the
  // link's error, since the server may have run it before the link went.
  bool AutoReconnect = false;
  // Seconds to wait for the server at open.
  int LoginTimeout = 15;
  // Seconds a statement may wait for the server's answer before it fails
  // (0: no limit). A server that stops answering must not hold its caller,
  // the launcher's window above all, for ever.
  int QueryTimeout = 60;
  // Told of every open, statement and query on this connection; none unless
  // its user sets one, which must outlive the connection's use.
  BusyIndicator* Busy = nullptr;
  // The TLS the connection asks for: the build's (StartingTlsMode) unless
  // its user, a program that always checks the server, sets Strict.
  std::optional<TlsMode> Tls;

  // The ODBC driver it connects through (what "MSSQL" stands for here).
  std::string Driver() const;

  void Open();
  // Raises DatabaseError when the driver refuses to disconnect.
  void Close();
  bool Connected() const { return connected_; }
  // Whether the open connection runs inside TLS, login and statements alike,
  // as the server itself says (a session whose login alone went inside TLS is
  // not encrypted). Asked by a query, once per connection and only when
  // called, so that pooled connections do not pay for it on every open.
  // Unknown when the connection is closed or the server cannot be asked.
  LinkEncryption Encryption();
  // The same for a log line, with the reason when it is known: "encrypted",
  // "not encrypted: the server offers no TLS", "encryption unknown: ...".
  std::string EncryptionText();

  // A statement (or batch) without result rows.
  void ExecSQL(std::string_view sql);
  // The same with values bound, in order, to the text's `?` markers.
  void ExecSQL(std::string_view sql, const Parameters& params);
  // Runs one INSERT into a table with an identity column and gives the Id the
  // server gave its row, asked in the same batch (SCOPE_IDENTITY), so that no
  // other session's insert can be taken for it. Never run twice on a
  // reconnect. Raises DatabaseError when the insert made no row.
  std::int32_t InsertReturningId(std::string_view insert, const Parameters& params);
  // The same for many rows in one batch, one round trip to the server: the
  // insert once per entry of `rows`, each with its own values, giving their
  // Ids in order. Rows inserted before a failure stay.
  std::vector<std::int32_t> InsertReturningIds(std::string_view insert, const std::vector<Parameters>& rows);

 private:
  friend class Query;
  void Run(bool repeatable, const std::function<void()>& work);
  bool LinkLost(const DatabaseError& error) const;
  void Drop() noexcept;
  Handle NewStatement();
  std::string ConnectionString(TlsMode tls) const;
  void ReopenInClearOnlyIfServerOffersNoTls(const DatabaseError& failure, const std::string& inClear);
  Handle Connect(const std::string& text);

  Handle dbc_;
  bool connected_ = false;
  // The connection went on in clear because the server's own pre-login
  // answer said it offers no TLS.
  bool serverOffersNoTls_ = false;
  // What the server said of this connection's TLS, once asked; the reason
  // beside an unknown answer.
  std::optional<LinkEncryption> encryption_;
  std::string encryptionUnknownWhy_;
  // The statements that set this session's current database and date format,
  // as last run on their own; a reconnect runs them again, so a query after it
  // never lands in the login's default database or reads dates in another
  // order.
  std::string useStatement_;
  std::string dateFormatStatement_;
};

// A SELECT bound to a connection. Open reads the whole result into memory;
// walk it with First/Next/Last/Eof, read columns with FieldByName. Rows added
// with Append and posted are inserted into the table the SELECT reads.
//
//   Query q(*oVex->Conn);
//   q.SetSQL("Select * from Diretorios");
//   q.Open();
//   for (q.First(); !q.Eof(); q.Next()) Use(q.FieldByName("Diretorio").AsString());
class Query : public DataSet {
 public:
  explicit Query(odbc::Connection& connection) : connection_(&connection) {}

  void SetSQL(std::string sql) { sql_ = std::move(sql); }
  // Values for the SQL's `?` markers, in order; kept across SetSQL.
  void SetParams(Parameters params) { params_ = std::move(params); }

  void Open();
  void Close();
  bool Active() const { return active_; }

  // Inserts the appended row into the table after the SELECT's FROM: only the
  // columns given a value, each written as a literal of its own type; the row
  // then stays in the result.
  void Post() override;

 private:
  odbc::Connection* connection_;
  std::string sql_;
  Parameters params_;
  bool active_ = false;
};

}  // namespace korvan::odbc
