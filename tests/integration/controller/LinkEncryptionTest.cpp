// The controller link and TLS: encrypted, login and statements alike, whenever
// the server offers it; in clear, and said so, only when it offers nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "controller/UConexao_VEX_Server.h"
#include "controller/UControllerLogin.h"
#include "tests/integration/controller/FixtureServer.h"

namespace odbc = korvan::odbc;

namespace {

using korvan::odbc::LinkEncryption;

class LinkEncryptionTest : public ::testing::Test {
 protected:
  void TearDown() override { server.Cue("{}"); }
  FixtureServer server;
};

// As TDS carries text: UTF-16LE.
std::string Utf16(const std::string& ascii) {
  std::string out;
  for (char c : ascii) {
    out += c;
    out += '\0';
  }
  return out;
}

}  // namespace

// What the link reports is what the server says of the session. "SQL Server"
// is the old driver's name, which gets no TLS keyword; run_tests registers
// FreeTDS under it, and with no keyword FreeTDS, like that driver, encrypts
// the login alone against a server that offers TLS.
TEST_F(LinkEncryptionTest, EncryptedWheneverTheServerCanAndInClearOnlyWhenItCannot) {
  struct Case {
    const char* driver;
    const char* cue;
    LinkEncryption state;
    const char* text;
    const char* serverSaw;
  } cases[] = {
      {"MSSQL", R"({"tls": "offered"})", LinkEncryption::Encrypted, "encrypted", "full"},
      {"MSSQL", R"({"tls": "required"})", LinkEncryption::Encrypted, "encrypted", "full"},
      {"MSSQL", R"({"tls": "off"})", LinkEncryption::NotEncrypted, "not encrypted: the server offers no TLS",
       "none"},
      {"SQL Server", R"({"tls": "offered"})", LinkEncryption::NotEncrypted,
       "not encrypted: the ODBC driver \"SQL Server\" does not ask for TLS", "login"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.driver) + " " + c.cue);
    server.Cue(c.cue);
    server.Mark();
    const std::size_t before = server.Captured().size();
    TConexaoVex oVex;
    if (std::string(c.driver) == "MSSQL") {
      ASSERT_TRUE(oVex.Conectar(""));
    } else {
      oVex.Conn = std::make_shared<odbc::Connection>();
      oVex.Conn->DriverName = c.driver;
      korvan::controller::AddLoginLines(oVex.Conn->Params, korvan::controller::kControllerName);
      // FreeTDS, unlike that driver, finds no port of its own for a bare address.
      for (std::string& line : oVex.Conn->Params)
        if (line.rfind("Server=", 0) == 0) line += ",1433";
      oVex.Conn->Open();
    }
    {
      odbc::Query login(*oVex.Conn);
      login.SetSQL("Select Id from Login where PassCode = 'AAAA-1'");
      login.Open();
      ASSERT_FALSE(login.IsEmpty());
      EXPECT_EQ(login.FieldByName("Id").AsInteger(), 1);
    }
    // Asked once, on the open connection: the second call sends nothing.
    EXPECT_EQ(oVex.Conn->EncryptionText(), c.text);
    EXPECT_EQ(oVex.Conn->Encryption(), c.state);
    oVex.Desconectar();

    auto logins = server.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].success);
    EXPECT_EQ(logins[0].encryption, c.serverSaw);
    auto statements = server.Statements();
    EXPECT_EQ(std::count_if(
                  statements.begin(), statements.end(),
                  [](const std::string& s) { return s.find("dm_exec_connections") != std::string::npos; }),
              1);
    // What crossed the wire from the client: the statement and the pass code
    // only in clear, never when encrypted.
    const bool encrypted = c.state == LinkEncryption::Encrypted;
    const std::string wire = server.Captured().substr(before);
    ASSERT_FALSE(wire.empty()) << "the fixture recorded nothing";
    for (const std::string& secret : {std::string("Select"), std::string("AAAA-1")}) {
      EXPECT_EQ(wire.find(Utf16(secret)) != std::string::npos, !encrypted) << secret;
      EXPECT_EQ(wire.find(secret), std::string::npos) << secret << " in single bytes";
    }
  }
}

// A server that cannot be asked leaves the state unknown, and says why; the
// question never opens a broken link again (a second login at the end of a
// run, perhaps waiting on a server that is gone).
TEST_F(LinkEncryptionTest, UnknownWhenTheServerCannotBeAsked) {
  server.Cue(R"({"tls": "offered", "drop_at": "dm_exec_connections"})");
  server.Mark();
  TConexaoVex oVex;
  ASSERT_TRUE(oVex.Conectar(""));
  ASSERT_TRUE(oVex.Conn->AutoReconnect);
  const std::string text = oVex.Conn->EncryptionText();
  EXPECT_EQ(text.rfind("encryption unknown: the server could not be asked ([FreeTDS]", 0), 0u) << text;
  EXPECT_EQ(oVex.Conn->Encryption(), LinkEncryption::Unknown);
  EXPECT_TRUE(oVex.Conn->AutoReconnect);
  EXPECT_EQ(server.Logins().size(), 1u);
}

// A connection that fails as FreeTDS fails against a server without TLS goes
// on in clear only when the server's own pre-login answer says it has none. A
// TLS handshake that breaks against a server that offers TLS (a bad link, or
// someone on the path), or a server that closes every connection at once,
// fails it: it never goes on with the login alone encrypted and the
// statements in clear.
TEST_F(LinkEncryptionTest, FailureThatLooksLikeNoTlsFallsBackOnlyWhenTheServerOffersNone) {
  const std::string offers =
      "TLS with the database server failed although the server offers it, so the connection is not made in "
      "clear ([FreeTDS][SQL Server]Unable to connect to data source)";
  struct Case {
    std::string cue;
    std::string head, tail = "";  // the text begins and ends so
  } cases[] = {
      {R"({"tls": "offered", "break_tls": "close"})", offers},
      {R"({"tls": "offered", "break_tls": "garbage"})", offers},
      {R"({"tls": "required", "break_tls": "garbage"})", offers},
      // Our own question finds the connection closed, or reset.
      {R"({"tls": "offered", "refuse_logins": true, "refuse_mode": "close"})",
       "The connection to the database server failed, and whether the server offers TLS could not be learnt "
       "(",
       "), so the connection is not made in clear ([FreeTDS][SQL Server]Unable to connect to data source)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cue);
    server.Cue(c.cue);
    server.Mark();
    MessageBoxes boxes;
    TConexaoVex oVex;
    std::string text;
    try {
      oVex.Conectar("");
      ADD_FAILURE() << "connected: " << oVex.Conn->EncryptionText();
    } catch (const odbc::DatabaseError& e) {
      text = e.what();
      EXPECT_EQ(e.SqlState(), "08001");
      // The driver's own records follow ours.
      EXPECT_NE(e.LogText().find("native 20002: [FreeTDS][SQL Server]Adaptive Server connection failed"),
                std::string::npos)
          << e.LogText();
    }
    if (c.tail.empty()) {
      EXPECT_EQ(text, c.head);
    } else {
      EXPECT_EQ(text.substr(0, c.head.size()), c.head) << text;
      EXPECT_TRUE(text.size() > c.head.size() + c.tail.size() &&
                  text.compare(text.size() - c.tail.size(), c.tail.size(), c.tail) == 0)
          << text;
    }
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text});
    for (const LogEvent& login : server.Logins()) EXPECT_FALSE(login.success) << login.encryption;
    // Once the fault is gone the next use connects, wholly encrypted (a
    // broken handshake breaks one connection only).
    server.Cue(R"({"tls": "offered"})");
    ASSERT_NE(oVex.Conn, nullptr);
    oVex.Conn->Open();
    EXPECT_EQ(oVex.Conn->EncryptionText(), "encrypted");
    oVex.Desconectar();
  }
}
