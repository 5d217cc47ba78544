/*
 * Appends the login lines for a database name: the compiled-in host and password for the
 * controller database, otherwise the server, user and password held in the configuration globals.
 */
#include "controller/UControllerLogin.h"

#include "KorvanConfig.h"
#include "shared/UServerGlobals.h"

namespace korvan::controller {

void AddLoginLines(std::vector<std::string>& params, std::string_view name) {
  if (name == kControllerName) {
    params.push_back("Server=" + std::string(korvan::config::ControllerHost));
    params.push_back("Database=Korvan_Controller");
    params.push_back("User_Name=UserKorvan");
    params.push_back("Password=" + std::string(korvan::config::ControllerPassword));
  } else {
    // The values come from gSql_Server, gSql_User and gSql_Senha as they stand; GetNewConnection
    // fills them from the configuration file before its first call.
    params.push_back("Database=" + std::string(name));
    params.push_back("Server=" + gSql_Server);
    params.push_back("User_Name=" + gSql_User);
    params.push_back("Password=" + gSql_Senha);
  }
}

}  // namespace korvan::controller
