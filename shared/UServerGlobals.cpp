/*
 * Defines the database-layer globals. InitServerGlobals copies the configured master password and
 * empties the three login settings.
 */
#include "shared/UServerGlobals.h"

#include "KorvanConfig.h"

std::string gSql_Server;
std::string gSql_User;
std::string gSql_Senha;
std::string gSenhaGeralrest;

void InitServerGlobals() {
  gSenhaGeralrest = std::string(korvan::config::MasterPassword);
  gSql_Server.clear();
  gSql_User.clear();
  gSql_Senha.clear();
}
