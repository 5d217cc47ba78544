#include <gtest/gtest.h>

#include "controller/odbc/Connection.h"
#include "controller/odbc/ConnectionString.h"
#include "platform/Error.h"

using korvan::odbc::BuildConnectionString;
using korvan::odbc::ChooseSqlServerDriver;
using korvan::odbc::ConnectionValue;

TEST(ConnectionString, FreeTdsGetsHostPortAndProtocol) {
  struct Case {
    std::vector<std::string> params;
    std::string expected;
  } cases[] = {
      {{"DriverID=MsSql", "Server=127.0.0.1", "Database=Korvan_Controller", "User_Name=UserKorvan",
        "Password=Kz7!ctrlPass14"},
       "DRIVER={FreeTDS};SERVER=127.0.0.1;DATABASE=Korvan_Controller;UID=UserKorvan;PWD=Kz7!ctrlPass14;"
       "PORT=1433;Encryption=require;TDS_Version=7.4"},
      {{"Server=db.example,14330", "Database=X", "MARS=yes", "DriverID=MSSQL"},
       "DRIVER={FreeTDS};SERVER=db.example;PORT=14330;DATABASE=X;Encryption=require;TDS_Version=7.4"},
      // The configured login before the configuration is read: lines end at "=".
      {{"Database=CLIENTE", "Server=", "User_Name=", "Password="},
       "DRIVER={FreeTDS};DATABASE=CLIENTE;SERVER=;UID=;PWD=;PORT=1433;Encryption=require;TDS_Version=7.4"},
      // Values that would split the string are braced; FreeTDS takes "}" as it is.
      {{"Server=h", "Password=Sa'pw;{x}1"},
       "DRIVER={FreeTDS};SERVER=h;PWD={Sa'pw;{x}1};PORT=1433;Encryption=require;TDS_Version=7.4"},
      // Names in any letter case; unknown lines pass through.
      {{"server=h", "user_name=u", "App=Korvan"},
       "DRIVER={FreeTDS};SERVER=h;UID=u;App=Korvan;PORT=1433;Encryption=require;TDS_Version=7.4"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildConnectionString("FreeTDS", c.params), c.expected);
  }
}

// FreeTDS has no escape for "};" inside braces: such a value would end there
// and the rest become settings of their own. Microsoft's drivers read "}}".
TEST(ConnectionString, ValueHoldingBraceSemicolonIsRefusedForFreeTdsOnly) {
  struct Case {
    const char* line;
    const char* key;
  } cases[] = {{"Password=Pw};Database=X", "PWD"}, {"Database=A};", "DATABASE"}, {"User_Name=};", "UID"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    try {
      BuildConnectionString("FreeTDS", {"Server=h", c.line});
      ADD_FAILURE() << "no error";
    } catch (const plat::Exception& e) {
      // Named by its setting: the value, a password perhaps, stays out.
      EXPECT_EQ(e.what(), "The connection setting " + std::string(c.key) +
                              " holds \"};\", which the FreeTDS driver cannot read");
    }
  }
  EXPECT_EQ(
      BuildConnectionString("ODBC Driver 17 for SQL Server", {"Password=Pw};Database=X"}),
      "DRIVER={ODBC Driver 17 for SQL Server};PWD={Pw}};Database=X};Encrypt=yes;TrustServerCertificate=yes");
}

TEST(ConnectionString, MicrosoftDriversKeepHostCommaPortAndMars) {
  EXPECT_EQ(BuildConnectionString("ODBC Driver 18 for SQL Server",
                                  {"Server=10.0.0.5,1433", "Database=D", "User_Name=u", "Password=p",
                                   "MARS=yes", "DriverID=MSSQL"}),
            "DRIVER={ODBC Driver 18 for SQL Server};SERVER=10.0.0.5,1433;DATABASE=D;UID=u;PWD=p;"
            "MARS_Connection=yes;Encrypt=yes;TrustServerCertificate=yes");
  EXPECT_EQ(BuildConnectionString("SQL Server", {"Server=h", "MARS=no", "Password=x}y;"}),
            "DRIVER={SQL Server};SERVER=h;PWD={x}}y;}");
}

// Each driver in each mode: the whole session encrypted whenever the server
// can, the certificate checked only in a strict build, and FreeTDS asked for
// TLS on the login alone only in the retry against a server without TLS.
TEST(ConnectionString, EncryptionKeywordsPerDriverAndMode) {
  using korvan::odbc::TlsMode;
  const std::string trusting = ";Encrypt=yes;TrustServerCertificate=yes";
  const std::string checking = ";Encrypt=yes;TrustServerCertificate=no";
  struct Case {
    const char* driver;
    TlsMode mode;
    std::string tail;
    // When not "DRIVER={...};SERVER=h,1500" + tail.
    std::string whole = "";
  } cases[] = {
      {"FreeTDS", TlsMode::Require, "", ";SERVER=h;PORT=1500;Encryption=require;TDS_Version=7.4"},
      {"FreeTDS", TlsMode::Request, "", ";SERVER=h;PORT=1500;Encryption=request;TDS_Version=7.4"},
      {"FreeTDS", TlsMode::Strict, "", ";SERVERNAME=KorvanController;Encryption=require;TDS_Version=7.4"},
      {"ODBC Driver 18 for SQL Server", TlsMode::Require, trusting},
      {"ODBC Driver 18 for SQL Server", TlsMode::Strict, checking},
      {"ODBC Driver 17 for SQL Server", TlsMode::Require, trusting},
      {"ODBC Driver 17 for SQL Server", TlsMode::Strict, checking},
      {"ODBC Driver 13 for SQL Server", TlsMode::Request, trusting},
      {"SQL Server Native Client 11.0", TlsMode::Require, trusting},
      {"SQL Server Native Client 10.0", TlsMode::Strict, checking},
      {"SQL Server", TlsMode::Require, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " mode " + std::to_string(static_cast<int>(c.mode)));
    EXPECT_EQ(
        BuildConnectionString(c.driver, {"Server=h,1500"}, c.mode),
        "DRIVER={" + std::string(c.driver) + "}" + (c.whole.empty() ? ";SERVER=h,1500" + c.tail : c.whole));
  }
}

// A strict build never connects unchecked: a driver that cannot be asked to
// check the server's certificate (the old "SQL Server" one, or one not known
// here) is refused before any connection is tried.
TEST(ConnectionString, StrictBuildRefusesADriverThatCannotCheckTheCertificate) {
  using korvan::odbc::TlsMode;
  for (const char* driver : {"SQL Server", "sql server", "PostgreSQL Unicode"}) {
    SCOPED_TRACE(driver);
    try {
      BuildConnectionString(driver, {"Server=h", "Password=p"}, TlsMode::Strict);
      ADD_FAILURE() << "no error";
    } catch (const korvan::odbc::DatabaseError& e) {
      EXPECT_EQ(e.what(),
                "The ODBC driver \"" + std::string(driver) +
                    "\" cannot check the server's certificate, which this build requires: install ODBC "
                    "Driver 18 for SQL Server");
    }
    // Outside a strict build it connects as it always did, with its own defaults.
    EXPECT_EQ(BuildConnectionString(driver, {"Server=h"}, TlsMode::Require),
              "DRIVER={" + std::string(driver) + "};SERVER=h");
  }
}

TEST(ConnectionString, DriverChoicePrefersNewestMicrosoftThenFreeTds) {
  EXPECT_EQ(ChooseSqlServerDriver({"SQL Server", "FreeTDS", "ODBC Driver 17 for SQL Server",
                                   "ODBC Driver 18 for SQL Server", "ODBC Driver 9 for SQL Server"}),
            "ODBC Driver 18 for SQL Server");
  EXPECT_EQ(ChooseSqlServerDriver({"SQL Server", "SQL Server Native Client 11.0", "FreeTDS"}),
            "SQL Server Native Client 11.0");
  EXPECT_EQ(ChooseSqlServerDriver({"Microsoft Access Driver (*.mdb)", "SQL Server", "FreeTDS"}), "FreeTDS");
  EXPECT_EQ(ChooseSqlServerDriver({"SQL Server", "PostgreSQL Unicode"}), "SQL Server");
  EXPECT_EQ(ChooseSqlServerDriver({"PostgreSQL Unicode"}), "");
}

TEST(ConnectionString, ValuesBracedOnlyWhenNeeded) {
  EXPECT_EQ(ConnectionValue("plain!pass"), "plain!pass");
  EXPECT_EQ(ConnectionValue(""), "");
  EXPECT_EQ(ConnectionValue(" lead"), "{ lead}");
  EXPECT_EQ(ConnectionValue("x}y"), "{x}}y}");
  EXPECT_EQ(ConnectionValue("a{b"), "{a{b}");
  EXPECT_EQ(ConnectionValue("x}y", true), "{x}y}");
}
