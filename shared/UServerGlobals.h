#pragma once
// Globals of the database layer shared by every program of the product: the
// login settings for customer databases (filled by the connection pool from
// "SqlConfig.Ini"), the master password, and the pooled-connection record.
#include <memory>
#include <mutex>
#include <string>

namespace korvan::odbc {
class Connection;
}

// Customer-database login: empty until the connection pool reads its
// configuration file; written only by the pool, under its lock.
extern std::string gSql_Server;
extern std::string gSql_User;
extern std::string gSql_Senha;
// The master password, accepted for every user by login validation.
extern std::string gSenhaGeralrest;

// One pooled connection. Records are made and destroyed by the pool only.
struct TPoolConnections {
  // Guards the closing of Conn: taken only by the pool's destructor while it
  // closes this connection. DBName and Conn are set before the record is in
  // the pool's list and never change, so they are read without it.
  std::mutex Lock;
  // The pool key: the database name, trimmed and upper-cased.
  std::string DBName;
  // None when making the connection failed. Shared with the users that took
  // it from the pool: the last holder releases it.
  std::shared_ptr<korvan::odbc::Connection> Conn;
};

// Start-up: the master password in place, the login settings empty.
void InitServerGlobals();
