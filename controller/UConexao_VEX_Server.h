#pragma once
// The gateway to the controller database: one current connection, opened by
// the first Conectar and re-pointed to another database by later ones.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "UConnectionManager.h"
#include "UDataPacket.h"
#include "UDatabaseConnection.h"

class TConexaoVex {
 public:
  // Create: not connected, no pool.
  TConexaoVex();
  // Destroy: closes and releases a connection of its own; a pooled one is
  // left to the pool.
  ~TConexaoVex();
  TConexaoVex(const TConexaoVex&) = delete;
  TConexaoVex& operator=(const TConexaoVex&) = delete;

  // The current connection; none until Conectar makes one or takes one from
  // the pool. Kept after a failed open, so that its next use tries again.
  std::shared_ptr<TDBConnection> Conn;
  // When set (by its user), Conectar takes its connection from this pool,
  // which must outlive this object's use of it.
  TConnectionManager* ConnManager = nullptr;
  std::int32_t LoginId = 0;
  std::string ServerDatabase;
  std::string ServerUrl;
  std::int32_t ServerPorta = 0;

  // Makes or re-points Conn to the database (empty: "KORVAN_CONTROLLER").
  // True only when it made and opened a new connection. On failure shows the
  // message in a message box and raises it again.
  bool Conectar(std::string_view DataBaseName);
  // Closes and releases a connection of its own; drops a pooled one.
  void Desconectar();
  // "" on success, else the error's message text; never raises.
  std::string ExecSql(std::string_view CommandText);
  // The whole result as a data packet; empty when Conn is not open. Query
  // errors go to the caller.
  TDataPacket GetSelectData(std::string_view SelectText);

 private:
  // The second controller login: a new connection of the caller's, opened and
  // set to year-month-day dates. Errors go to the caller.
  std::unique_ptr<TDBConnection> Conectar2();

  // Whether Conn came from the pool (then it is not ours to close).
  bool flag_ConnDoPool = false;
  // Tests reach the private second login through this.
  friend struct TConexaoVexProbe;
};
