#pragma once
// The parameter lines of a database connection ("Server=host,port",
// "Database=...", "User_Name=...", "Password=...", "MARS=yes", "DriverID=MSSQL")
// translated into the connection string of the installed SQL Server driver.
#include <string>
#include <string_view>
#include <vector>

namespace korvan::odbc {

inline constexpr std::string_view kFreeTds = "FreeTDS";
inline constexpr std::string_view kFreeTdsStrictSection = "KorvanController";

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

// How a connection asks for TLS. Every driver encrypts the whole session when
// the server offers it; only Strict checks the server's certificate.
//   Require: FreeTDS "Encryption=require" (it fails against a server without
//            TLS); Microsoft drivers "Encrypt=yes;TrustServerCertificate=yes".
//   Request: FreeTDS "Encryption=request": the retry against a server without
//            TLS (against one with TLS it would encrypt only the login).
//   Strict:  Microsoft drivers "Encrypt=yes;TrustServerCertificate=no".
//            FreeTDS checks a certificate only against the "ca file" of a
//            server section of its own configuration (freetds.conf), which a
//            connection string cannot name, so the server is named by the
//            section kFreeTdsStrictSection instead of host and port, with
//            "Encryption=require": without that section it does not connect.
enum class TlsMode { Require, Request, Strict };

// Whether BuildConnectionString can ask this driver for TLS, and in Strict
// for a checked certificate: FreeTDS and the Microsoft drivers. The old
// "SQL Server" driver (and any driver not known here) gets no TLS keyword.
bool AsksForTls(std::string_view driver);

// "DRIVER={...};SERVER=...;..." for the given driver. "DriverID" is dropped;
// unknown lines pass through unchanged. FreeTDS gets its host and port
// separately and TDS 7.4, and no MARS: every query reads its whole result
// when it opens, so two results are never active at once on one connection.
// Raises plat::Exception, naming the setting, for a value that FreeTDS cannot
// read, and DatabaseError in Strict for a driver that cannot be asked to check
// the certificate: such a build never connects unchecked.
std::string BuildConnectionString(std::string_view driver, const std::vector<std::string>& params,
                                  TlsMode tls = TlsMode::Require);

// The host and the port (as written, "" when none) of a "Server=" value:
// "host" or "host,port".
struct ServerAddress {
  std::string Host, Port;
};
ServerAddress SplitServer(std::string_view value);

// The mode every connection starts with: Strict when the build says so.
TlsMode StartingTlsMode();

// The value of a parameter line by name, letter case ignored; "" when absent.
std::string ParamValue(const std::vector<std::string>& params, std::string_view name);

}  // namespace korvan::odbc
