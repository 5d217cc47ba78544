// Run by the driver script before the fixture starts: nothing listens on the
// controller's address.
#include <gtest/gtest.h>

#include "controller/UConexao_VEX_Server.h"
#include "tests/integration/controller/FixtureServer.h"

namespace odbc = korvan::odbc;

TEST(ServerDown, ConectarShowsTheDriverMessageRaisesItAndKeepsConn) {
  MessageBoxes boxes;
  TConexaoVex oVex;
  std::string text;
  try {
    oVex.Conectar("");
    FAIL() << "connected to nothing";
  } catch (const odbc::DatabaseError& e) {
    text = e.what();
    EXPECT_EQ(e.SqlState().substr(0, 2), "08") << e.LogText();
  }
  EXPECT_EQ(text.rfind("[FreeTDS][SQL Server]", 0), 0u) << text;
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{text});
  ASSERT_NE(oVex.Conn, nullptr);
  EXPECT_FALSE(oVex.Conn->Connected());
  // The next use tries again and fails the same way.
  EXPECT_EQ(oVex.ExecSql("Select 1"), text);
  EXPECT_EQ(boxes.Texts().size(), 2u);
}

TEST(ServerDown, ExecSqlShowsTheBoxOnceAndReturnsItsText) {
  MessageBoxes boxes;
  TConexaoVex oVex;
  std::string result = oVex.ExecSql("Select 1");
  ASSERT_EQ(boxes.Texts().size(), 1u);
  EXPECT_EQ(result, boxes.Texts()[0]);
  EXPECT_THROW(oVex.GetSelectData("Select 1"), odbc::DatabaseError);
}
