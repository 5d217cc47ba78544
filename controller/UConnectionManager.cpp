#include "controller/UConnectionManager.h"

#include "controller/UControllerLogin.h"
#include "controller/odbc/SqlText.h"
#include "platform/FileSystem.h"
#include "platform/Ini.h"
#include "platform/PathText.h"
// Only for the modal message box of a failed closing in the destructor, which
// is this unit's own.
#include "platform/Window.h"

namespace odbc = korvan::odbc;

using korvan::odbc::Trim;
using korvan::odbc::UpperAscii;

TConnectionManager::TConnectionManager(const void* owner) : AOwner(owner) {}

TConnectionManager::~TConnectionManager() {
  std::lock_guard guard(ConexoesLock);
  try {
    while (!Conexoes.empty()) {
      TPoolConnections& record = *Conexoes.front();
      {
        std::lock_guard recordGuard(record.Lock);
        if (record.Conn) record.Conn->Close();
      }
      Conexoes.erase(Conexoes.begin());
    }
  } catch (const std::exception& e) {
    // The records left are dropped with the list; their connections stay as
    // they were for whoever still holds them.
    plat::ui::ShowMessage(std::string("TConnectionManager.Destroy : ") + e.what());
  }
}

std::string TConnectionManager::ConfigFileName() const {
  return plat::path::FolderPart(plat::fs::ExecutablePath()) + "SqlConfig.Ini";
}

TPoolConnections* TConnectionManager::GetPoolConnection(std::string_view DbName) {
  std::lock_guard guard(ConexoesLock);
  std::string name = UpperAscii(Trim(DbName));
  if (name.empty()) return nullptr;
  for (const auto& record : Conexoes) {
    if (record && UpperAscii(record->DBName) == name) return record.get();
  }
  auto record = std::make_unique<TPoolConnections>();
  record->DBName = name;
  record->Conn = GetNewConnection(name);
  Conexoes.push_back(std::move(record));
  return Conexoes.back().get();
}

std::size_t TConnectionManager::Count() {
  std::lock_guard guard(ConexoesLock);
  return Conexoes.size();
}

std::shared_ptr<odbc::Connection> TConnectionManager::GetNewConnection(std::string_view DbName) {
  std::string name = Trim(DbName);
  if (name.empty()) return nullptr;
  name = UpperAscii(name);
  try {
    if (gSql_Server.empty()) {
      std::string file = ConfigFileName();
      if (!plat::fs::FileExists(file)) return nullptr;
      std::string senha = plat::ini::ReadString(file, "Conexao", "Senha", "");
      std::string usuario = plat::ini::ReadString(file, "Conexao", "Usuario", "");
      std::string servidor = plat::ini::ReadString(file, "Conexao", "Servidor", "");
      gSql_Server = servidor;
      gSql_User = usuario;
      gSql_Senha = senha;
    }
    auto conn = std::make_shared<odbc::Connection>();
    // Every query reads its whole result and a connection stays open until
    // closed, so of the pool's settings only auto-reconnect is left to set.
    conn->AutoReconnect = true;
    conn->DriverName = "MSSQL";
    conn->Params.clear();
    korvan::controller::AddLoginLines(conn->Params, name);
    conn->Params.push_back("MARS=yes");
    conn->Params.push_back("DriverID=MSSQL");
    conn->Open();
    conn->ExecSQL(korvan::odbc::UseStatement(name));
    conn->ExecSQL("SET DATEFORMAT YMD");
    return conn;
  } catch (const std::exception&) {
    return nullptr;
  }
}
