#include "controller/UConexao_VEX_Server.h"

#include "KorvanConfig.h"
#include "controller/UControllerLogin.h"
#include "controller/UserTexts.h"
#include "controller/odbc/SqlText.h"
// Only for the modal message box of Conectar's failure path, which is this
// unit's own; the wait cursor comes from the caller (Busy).
#include "platform/Window.h"

namespace odbc = korvan::odbc;

using korvan::odbc::Trim;
using korvan::odbc::UpperAscii;
using korvan::odbc::UseStatement;

using korvan::controller::kControllerName;

TConexaoVex::TConexaoVex() = default;

TConexaoVex::~TConexaoVex() {
  try {
    Desconectar();
  } catch (const std::exception&) {
    // A connection that refuses to close is released all the same.
  }
}

bool TConexaoVex::Conectar(std::string_view DataBaseName) {
  std::string name = Trim(DataBaseName).empty() ? std::string(kControllerName) : std::string(DataBaseName);
  name = UpperAscii(name);
  bool result = false;
  try {
    if (ConnManager != nullptr) {
      TPoolConnections* record = ConnManager->GetPoolConnection(name);
      if (record == nullptr || !record->Conn) {
        throw plat::Exception(korvan::controller::texts::kCannotConnectTo + name + ".");
      }
      if (Conn && !flag_ConnDoPool && Conn != record->Conn && Conn->Connected()) Conn->Close();
      Conn = record->Conn;
      flag_ConnDoPool = true;
      Conn->ExecSQL(UseStatement(name));
    } else if (Conn) {
      Conn->ExecSQL(UseStatement(name));
    } else {
      // Stored before it is opened: a failed open leaves it here, and its
      // next use opens it again.
      Conn = std::make_shared<odbc::Connection>();
      flag_ConnDoPool = false;
      Conn->AutoReconnect = true;
      Conn->Busy = Busy;
      Conn->DriverName = "MSSQL";
      Conn->Params.clear();
      Conn->Params.push_back("DriverID=MsSql");
      korvan::controller::AddLoginLines(Conn->Params, name);
      Conn->Open();
      result = true;
    }
  } catch (const std::exception& e) {
    plat::ui::ShowMessage(e.what());
    // The same error, not a copy of its base: a odbc::DatabaseError keeps its records, a
    // SystemError its code.
    throw;
  }
  return result;
}

void TConexaoVex::Desconectar() {
  std::shared_ptr<odbc::Connection> conn = std::move(Conn);
  Conn.reset();
  const bool pooled = flag_ConnDoPool;
  flag_ConnDoPool = false;
  if (conn && !pooled && conn->Connected()) conn->Close();
}

std::string TConexaoVex::ExecSql(std::string_view CommandText) {
  try {
    Conectar(kControllerName);
    Conn->ExecSQL(CommandText);
    return "";
  } catch (const std::exception& e) {
    return e.what();
  }
}

odbc::DataPacket TConexaoVex::GetSelectData(std::string_view SelectText) {
  Conectar(kControllerName);
  if (!Conn || !Conn->Connected()) return odbc::DataPacket();
  odbc::Query query(*Conn);
  query.SetSQL(std::string(SelectText));
  query.Open();
  return SaveToDataPacket(query);
}

std::unique_ptr<odbc::Connection> TConexaoVex::Conectar2() {
  auto conn = std::make_unique<odbc::Connection>();
  conn->Busy = Busy;
  conn->DriverName = "MSSQL";
  conn->Params.clear();
  conn->Params.push_back("Server=" + std::string(korvan::config::ControllerHost));
  conn->Params.push_back("Database=KorvanController");
  conn->Params.push_back("User_Name=sysdba");
  conn->Params.push_back("Password=" + std::string(korvan::config::Controller2Password));
  conn->Params.push_back("MARS=yes");
  conn->Params.push_back("DriverID=MSSQL");
  conn->Open();
  conn->ExecSQL("SET DATEFORMAT YMD");
  return conn;
}
