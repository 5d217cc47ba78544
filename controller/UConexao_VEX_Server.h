#pragma once
// The gateway to the controller database: one current connection, opened by
// the first Conectar and re-pointed to another database by later ones.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "controller/UConnectionManager.h"
#include "controller/odbc/Connection.h"
#include "controller/odbc/DataPacket.h"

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
  std::shared_ptr<korvan::odbc::Connection> Conn;
  // When set (by its user), Conectar takes its connection from this pool,
  // which must outlive this object's use of it.
  TConnectionManager* ConnManager = nullptr;
  std::int32_t LoginId = 0;
  std::string ServerDatabase;
  std::string ServerUrl;
  std::int32_t ServerPorta = 0;
  // Not one of the system's fields: told while a connection that this object
  // makes works (the launcher's wait cursor). None unless its user sets one,
  // which must outlive those connections. A pooled connection, shared with
  // other threads, is not given it.
  korvan::odbc::BusyIndicator* Busy = nullptr;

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
  korvan::odbc::DataPacket GetSelectData(std::string_view SelectText);

  // ---- Installations and their users ----

  // The joined Login and Login_Conexoes rows of the pass code; sets LoginId,
  // ServerDatabase, ServerUrl and ServerPorta from the first row (0 and ""
  // without rows). Empty, fields untouched, when Conn is not open.
  korvan::odbc::DataPacket GetPassCodeData(std::string_view PassCode);
  // Login.DBNAME of the pass code, or "".
  std::string getDataBaseName(std::string_view PassCode);
  // The user's password checked on the customer database that Conn points
  // at: "OK" or the message that says why not. The master password is
  // accepted without a lookup. Runs on Conn as given, without connecting.
  std::string ValidarLogin(korvan::odbc::Connection& Conn, std::string_view Cpf, std::string_view Senha);
  // The same, on the customer database of the pass code, which Conn is moved
  // to (and ServerDatabase set to). The installation's auxiliary password
  // typed after the password is cut off first.
  std::string ValidarLogin(std::string_view PassCode, std::string_view Cpf, std::string Senha);
  // Whether a Login row has this company number.
  bool Cnpj_Ja_Registrado(std::string_view Cnpj);
  // The same question with its own statement.
  bool DbExiste(std::string_view Cnpj);
  // 30 upper-case hexadecimal characters in groups 8-4-4-4-6; "" when no
  // GUID could be made. Not checked against existing pass codes.
  std::string NewPassCode();
  // Removes the pass code's connection entries, then its login (two
  // statements, each on its own): "" when they ran, a message when the
  // operator password is wrong.
  std::string DeletePassCode(std::string_view PassCode, std::string_view Senha);

  // ---- Reference data ----

  // ID of the first city of that name (letter case and accents ignored) and
  // state, or 0.
  std::int32_t PesquisarCidade(std::string_view Cidade, std::string_view UF);
  // Appends every city of the second controller database (but 5208707) to
  // the Cidades of Conn's database, with IDs of the target's own.
  void CopiarCidades();
  // The Servidores rows of the city, else of the state, else of the country.
  korvan::odbc::DataPacket GetServidorUrl(std::string_view UF, std::int32_t id_Cidade, std::int32_t id_Pais);

 private:
  // The second controller login: a new connection of the caller's, opened and
  // set to year-month-day dates. Errors go to the caller.
  std::unique_ptr<korvan::odbc::Connection> Conectar2();
  // Login.SenhaAux of the pass code, or "".
  std::string getSenhaAux(std::string_view PassCode);

  // The source connection of the last city copy: kept open for as long as
  // the object lives, as the copy leaves it.
  std::unique_ptr<korvan::odbc::Connection> oConnCidades;

  // Whether Conn came from the pool (then it is not ours to close).
  bool flag_ConnDoPool = false;
  // Tests reach the private second login through this.
  friend struct ConexaoVexProbe;
};

// A new GUID in braced upper-case text form, 38 characters; "" when the
// system could not make one.
std::string GUIDString();

namespace korvan::controller {

// The digest users' passwords are kept as: one byte per UTF-16 code unit
// (anything beyond 127 is '?'), MD5, 32 upper-case hexadecimal digits.
std::string SenhaMD5(std::string_view Senha);
// The typed password without the installation's auxiliary password (already
// trimmed): when it occurs anywhere in Senha, Senha keeps only its first
// length(Senha) - length(SenhaAux) - 1 UTF-16 code units.
std::string CortarSenhaAux(std::string_view Senha, std::string_view SenhaAux);

}  // namespace korvan::controller
