// TConnectionManager against the database fixture, with "SqlConfig.Ini"
// beside the test program (the driver script runs a private copy of it).
#include <gtest/gtest.h>

#include <cstdlib>

#include "controller/UConexao_VEX_Server.h"
#include "controller/UConnectionManager.h"
#include "platform/FileSystem.h"
#include "shared/TextRules.h"
#include "shared/UServerGlobals.h"
#include "tests/integration/controller/FixtureServer.h"

namespace odbc = korvan::odbc;

namespace {

// The configuration file the pool reads, placed beside the running test program.
std::string SqlConfigIni() { return korvan::FolderPart(plat::fs::ExecutablePath()) + "SqlConfig.Ini"; }

// Writes one [Conexao] section with CRLF line ends and the keys Servidor, Usuario and Senha.
void WriteSqlConfig(const std::string& servidor, const std::string& usuario, const std::string& senha) {
  plat::fs::WriteWholeFile(SqlConfigIni(), "[Conexao]\r\nServidor=" + servidor + "\r\nUsuario=" + usuario +
                                               "\r\nSenha=" + senha + "\r\n");
}

class Pool : public ::testing::Test {
 protected:
  // Each test starts with no configuration file and empty connection globals, so nothing read by
  // an earlier test carries over. The mark excludes earlier tests' events.
  void SetUp() override {
    server.Cue("{}");
    plat::fs::DeleteFile(SqlConfigIni());
    gSql_Server.clear();
    gSql_User.clear();
    gSql_Senha.clear();
    server.Mark();
  }
  void TearDown() override { plat::fs::DeleteFile(SqlConfigIni()); }
  FixtureServer server;
  // The customer login's password, from the environment the driver script sets.
  const std::string customerPassword = std::getenv("KORVAN_DB_CUSTOMER_PASSWORD");
};

}  // namespace

// Without a configuration, lookups still make records with no connection. Names match regardless
// of case and surrounding spaces, so three lookups make two records. No box is shown and no login
// is tried.
TEST_F(Pool, WithoutConfigurationEveryNameGetsARecordWithoutConnection) {
  MessageBoxes boxes;
  TConnectionManager pool;
  TPoolConnections* controller = pool.GetPoolConnection("korvan_controller");
  ASSERT_NE(controller, nullptr);
  EXPECT_EQ(controller->Conn, nullptr);
  EXPECT_EQ(pool.GetPoolConnection(" KORVAN_CONTROLLER "), controller);
  ASSERT_NE(pool.GetPoolConnection("cliente1"), nullptr);
  EXPECT_EQ(pool.GetPoolConnection("cliente1")->Conn, nullptr);
  EXPECT_EQ(pool.Count(), 2u);
  EXPECT_TRUE(boxes.Texts().empty());
  EXPECT_TRUE(server.EventsSinceMark().empty());
}

// The first lookup reads the file into the globals and logs in as sa. The stored name is trimmed
// and uppercased, and the login runs "use" and SET DATEFORMAT.
TEST_F(Pool, ConfigurationIsReadOnceAndSharedWithConectar) {
  WriteSqlConfig("127.0.0.1", "sa", customerPassword);
  TConnectionManager pool;
  TPoolConnections* c1 = pool.GetPoolConnection(" cliente1 ");
  ASSERT_NE(c1, nullptr);
  ASSERT_NE(c1->Conn, nullptr);
  EXPECT_TRUE(c1->Conn->Connected());
  EXPECT_EQ(c1->DBName, "CLIENTE1");
  EXPECT_EQ(gSql_Server, "127.0.0.1");
  EXPECT_EQ(gSql_User, "sa");
  EXPECT_EQ(gSql_Senha, customerPassword);
  EXPECT_EQ(pool.GetPoolConnection("Cliente1"), c1);
  auto logins = server.Logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].login, "sa");
  EXPECT_EQ(logins[0].database, "CLIENTE1");
  EXPECT_EQ(server.Statements(), (std::vector<std::string>{"use [CLIENTE1]", "SET DATEFORMAT YMD"}));

  // Changed afterwards: not read again.
  WriteSqlConfig("10.9.9.9", "outro", "x");
  server.Mark();
  ASSERT_NE(pool.GetPoolConnection("cliente2")->Conn, nullptr);
  TConexaoVex oVex;
  EXPECT_TRUE(oVex.Conectar("cliente2"));
  logins = server.Logins();
  ASSERT_EQ(logins.size(), 2u);
  for (auto& l : logins) {
    EXPECT_EQ(l.login, "sa");
    EXPECT_EQ(l.database, "CLIENTE2");
    EXPECT_TRUE(l.success);
  }

  // The controller's own login needs no configuration values.
  server.Mark();
  // This login gives UserKorvan, not the configured sa.
  ASSERT_NE(pool.GetPoolConnection("KORVAN_CONTROLLER")->Conn, nullptr);
  ASSERT_EQ(server.Logins().size(), 1u);
  EXPECT_EQ(server.Logins()[0].login, "UserKorvan");
}

// A name whose database is missing keeps its record with a null connection. A second lookup in
// other case gets that record, and the log shows one failed login, not two. No box is shown.
TEST_F(Pool, FailedNameIsRememberedAndNotTriedAgain) {
  WriteSqlConfig("127.0.0.1", "sa", customerPassword);
  MessageBoxes boxes;
  TConnectionManager pool;
  TPoolConnections* missing = pool.GetPoolConnection("NAO_EXISTE");
  ASSERT_NE(missing, nullptr);
  EXPECT_EQ(missing->Conn, nullptr);
  EXPECT_EQ(pool.GetPoolConnection("nao_existe"), missing);
  auto logins = server.Logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_FALSE(logins[0].success);
  EXPECT_TRUE(boxes.Texts().empty());
}

// With ConnManager set, TConexaoVex uses the very connection object the pool holds. pooled
// outlives the pool so the closing can be checked after the block.
TEST_F(Pool, ConexaoVexTakesPooledConnectionsAndLeavesThemToThePool) {
  WriteSqlConfig("127.0.0.1", "sa", customerPassword);
  std::shared_ptr<odbc::Connection> pooled;
  {
    TConnectionManager pool;
    TConexaoVex oVex;
    oVex.ConnManager = &pool;
    EXPECT_FALSE(oVex.Conectar(""));
    pooled = pool.GetPoolConnection("KORVAN_CONTROLLER")->Conn;
    ASSERT_NE(pooled, nullptr);
    EXPECT_EQ(oVex.Conn, pooled);
    EXPECT_EQ(oVex.ExecSql("Select 1"), "");
    {
      MessageBoxes boxes;
      // A name the pool cannot open throws and shows one box naming the database in uppercase.
      EXPECT_THROW(oVex.Conectar("nao_existe"), plat::Exception);
      EXPECT_EQ(boxes.Texts(),
                std::vector<std::string>{"Não foi possível conectar ao banco de dados NAO_EXISTE."});
    }
    oVex.Desconectar();
    EXPECT_EQ(oVex.Conn, nullptr);
    EXPECT_TRUE(pooled->Connected());  // still the pool's
  }
  EXPECT_FALSE(pooled->Connected());  // the pool closed it on its way out
}
