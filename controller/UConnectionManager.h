#pragma once
// The connection pool: one open connection per database name, handed to every
// caller that asks for that name.
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "controller/odbc/Connection.h"
#include "shared/UServerGlobals.h"

// Who releases pooled connections: the pool and its users share each one
// (std::shared_ptr). Destroying the manager closes every pooled connection
// and drops the pool's share; a connection is released by its last holder, so
// closing never touches a released connection and a user that still holds one
// finds it closed, to be opened again on its next use.
//
// Built for use from several threads: lookups and additions run under one
// recursive lock, held across the making of a new connection. Users of one
// pooled connection are not serialized by the pool.
class TConnectionManager {
 public:
  // `AOwner` is kept for the system's users that give one; the manager and
  // its connections do not depend on it.
  explicit TConnectionManager(const void* AOwner = nullptr);
  // Destroy: closes every pooled connection; a failure is shown as
  // "TConnectionManager.Destroy : <message>" and ends the closing.
  virtual ~TConnectionManager();
  TConnectionManager(const TConnectionManager&) = delete;
  TConnectionManager& operator=(const TConnectionManager&) = delete;

  // Declared for the system's users; the configuration lives in gSql_*.
  std::string Server, User, PassWord;
  const void* const AOwner;

  // The record for the name (trimmed, upper-cased); nullptr for an empty name.
  // A miss makes the connection under the lock; a failed one is remembered as
  // a record without a connection, and never tried again.
  TPoolConnections* GetPoolConnection(std::string_view DbName);

  // A new, open connection for the name, or nullptr on any failure (no
  // message). Reads "SqlConfig.Ini" beside the executable while gSql_Server
  // is empty.
  virtual std::shared_ptr<korvan::odbc::Connection> GetNewConnection(std::string_view DbName);

  // The records, in the order they were made.
  std::size_t Count();

 protected:
  // The path of the configuration file; beside the running executable.
  virtual std::string ConfigFileName() const;

 private:
  // Guards Conexoes, and the configuration globals gSql_Server, gSql_User
  // and gSql_Senha, which only GetNewConnection writes (called under it by
  // GetPoolConnection). Recursive: a lookup may run inside the making of a
  // connection on the same thread.
  std::recursive_mutex ConexoesLock;
  std::vector<std::unique_ptr<TPoolConnections>> Conexoes;
};
