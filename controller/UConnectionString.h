#pragma once
// The parameter lines of a database connection ("Server=host,port",
// "Database=...", "User_Name=...", "Password=...", "MARS=yes", "DriverID=MSSQL")
// translated into the connection string of the installed SQL Server driver.
#include <string>
#include <string_view>
#include <vector>

namespace korvan::odbc {

inline constexpr std::string_view kFreeTds = "FreeTDS";

// The SQL Server driver to use among the installed ones: the newest
// "ODBC Driver N for SQL Server", then the newest "SQL Server Native Client",
// then FreeTDS, then the old "SQL Server"; "" when none is installed.
std::string ChooseSqlServerDriver(const std::vector<std::string>& installed);

// A value as the connection-string grammar needs it: braced when it holds a
// character that would end or split it. Microsoft's drivers read "}}" inside
// braces as one "}"; FreeTDS reads up to the first "};" and takes every other
// "}" as it is, so for FreeTDS the value is braced without doubling, and a
// value holding "};" cannot be written at all.
std::string ConnectionValue(std::string_view value, bool freeTds = false);

// "DRIVER={...};SERVER=...;..." for the given driver. "DriverID" is dropped;
// unknown lines pass through unchanged. FreeTDS gets its host and port
// separately and TDS 7.4, and no MARS: every query reads its whole result
// when it opens, so two results are never active at once on one connection.
// Raises plat::Exception, naming the setting, for a value that FreeTDS cannot
// read.
std::string BuildConnectionString(std::string_view driver, const std::vector<std::string>& params);

// The value of a parameter line by name, letter case ignored; "" when absent.
std::string ParamValue(const std::vector<std::string>& params, std::string_view name);

}  // namespace korvan::odbc
