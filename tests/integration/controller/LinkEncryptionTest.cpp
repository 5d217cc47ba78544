// The controller link and TLS: encrypted, login and statements alike, whenever
// the server offers it; in clear, and said so, only when it offers nothing.
#include <gtest/gtest.h>

#include <string>

#include "FixtureServer.h"
#include "UConexao_VEX_Server.h"

namespace {

class LinkEncryption : public ::testing::Test {
 protected:
  void TearDown() override { server.Cue("{}"); }
  TFixtureServer server;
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

TEST_F(LinkEncryption, EncryptedWheneverTheServerCanAndInClearOnlyWhenItCannot) {
  struct Case {
    const char* cue;
    bool encrypted;
    const char* serverSaw;
  } cases[] = {
      {R"({"tls": "offered"})", true, "full"},
      {R"({"tls": "required"})", true, "full"},
      {R"({"tls": "off"})", false, "none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cue);
    server.Cue(c.cue);
    server.Mark();
    const std::size_t before = server.Captured().size();
    TConexaoVex oVex;
    ASSERT_TRUE(oVex.Conectar(""));
    EXPECT_EQ(oVex.Conn->Encrypted(), c.encrypted);
    {
      TQuery login(*oVex.Conn);
      login.SetSQL("Select Id from Login where PassCode = 'AAAA-1'");
      login.Open();
      ASSERT_FALSE(login.IsEmpty());
      EXPECT_EQ(login.FieldByName("Id").AsInteger(), 1);
    }
    oVex.Desconectar();

    auto logins = server.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_TRUE(logins[0].success);
    EXPECT_EQ(logins[0].encryption, c.serverSaw);
    // What crossed the wire from the client: the statement and the pass code
    // only in clear, never when encrypted.
    const std::string wire = server.Captured().substr(before);
    ASSERT_FALSE(wire.empty()) << "the fixture recorded nothing";
    for (const std::string& secret : {std::string("Select"), std::string("AAAA-1")}) {
      EXPECT_EQ(wire.find(Utf16(secret)) != std::string::npos, !c.encrypted) << secret;
      EXPECT_EQ(wire.find(secret), std::string::npos) << secret << " in single bytes";
    }
  }
}
