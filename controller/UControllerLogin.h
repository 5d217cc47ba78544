#pragma once
// The logins that connections to the controller's databases are made with.
#include <string>
#include <string_view>
#include <vector>

namespace korvan::controller {

// The controller database's name as the system writes it, upper case.
inline constexpr std::string_view kControllerName = "KORVAN_CONTROLLER";

// Appends the login lines for a database name (trimmed and upper-cased by the
// caller): the compiled-in controller login for "KORVAN_CONTROLLER", else the
// configured login of gSql_Server, gSql_User and gSql_Senha.
void AddLoginLines(std::vector<std::string>& params, std::string_view name);

}  // namespace korvan::controller
