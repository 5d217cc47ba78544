// TConexaoVex against the database fixture, in an isolated network where the
// fixture listens on the controller's fixed address.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>

#include "controller/UConexao_VEX_Server.h"
#include "controller/odbc/SqlText.h"
#include "shared/TextRules.h"
#include "shared/UServerGlobals.h"
#include "tests/integration/controller/FixtureServer.h"

namespace odbc = korvan::odbc;

struct ConexaoVexProbe {
  static std::unique_ptr<odbc::Connection> Conectar2(TConexaoVex& o) { return o.Conectar2(); }
};

namespace {

const char* CustomerPassword() {
  const char* p = std::getenv("KORVAN_DB_CUSTOMER_PASSWORD");
  return p ? p : "";
}

void UseCustomerLogin() {
  gSql_Server = "127.0.0.1";
  gSql_User = "sa";
  gSql_Senha = CustomerPassword();
}

class ConexaoVex : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Cue("{}");
    gSql_Server.clear();
    gSql_User.clear();
    gSql_Senha.clear();
    server.Mark();
  }
  void TearDown() override { server.Cue("{}"); }
  FixtureServer server;
};

}  // namespace

TEST_F(ConexaoVex, EveryControllerNameMakesTheControllerLoginAndOnlyTheFirstCallIsNew) {
  for (const char* name : {"", "   \t", "korvan_controller", "KORVAN_CONTROLLER"}) {
    SCOPED_TRACE(std::string("name '") + name + "'");
    server.Mark();
    TConexaoVex oVex;
    EXPECT_TRUE(oVex.Conectar(name));
    EXPECT_TRUE(oVex.Conn->Connected());
    EXPECT_FALSE(oVex.Conectar(name));
    EXPECT_FALSE(oVex.Conectar("Korvan_Controller"));
    auto logins = server.Logins();
    ASSERT_EQ(logins.size(), 1u);
    EXPECT_EQ(logins[0].login, "UserKorvan");
    EXPECT_EQ(logins[0].database, "Korvan_Controller");
    EXPECT_TRUE(logins[0].success);
    EXPECT_EQ(server.Statements(),
              (std::vector<std::string>{"use [KORVAN_CONTROLLER]", "use [KORVAN_CONTROLLER]"}));
  }
}

TEST_F(ConexaoVex, OtherNamesMakeTheConfiguredLogin) {
  {
    // Before the configuration is read the login lines end at "=".
    MessageBoxes boxes;
    TConexaoVex oVex;
    EXPECT_THROW(oVex.Conectar("cliente1"), plat::Exception);
    EXPECT_EQ(oVex.Conn->Params, (std::vector<std::string>{"DriverID=MsSql", "Database=CLIENTE1",
                                                           "Server=", "User_Name=", "Password="}));
    EXPECT_EQ(boxes.Texts().size(), 1u);
  }
  UseCustomerLogin();
  server.Mark();
  TConexaoVex oVex;
  EXPECT_TRUE(oVex.Conectar(" cliente1"));
  auto logins = server.Logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].login, "sa");
  EXPECT_EQ(logins[0].database, "CLIENTE1");
  EXPECT_TRUE(logins[0].success);
  // Its database comes from the login line: no "use", no date format.
  EXPECT_TRUE(server.Statements().empty());
}

// FreeTDS ends a braced value at its first "};" and has no escape for it: a
// password holding one would be cut there, and the rest read as settings of
// its own. It is refused before anything is sent.
TEST_F(ConexaoVex, PasswordThatTheDriverCannotReadIsRefusedBeforeTheLogin) {
  gSql_Server = "127.0.0.1";
  gSql_User = "chave";
  gSql_Senha = "Pw};Database=KORVAN_CONTROLLER";  // as the fixture's login "chave" has it
  MessageBoxes boxes;
  TConexaoVex oVex;
  try {
    oVex.Conectar("CLIENTE1");
    FAIL() << "no error";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(e.what(), "The connection setting PWD holds \"};\", which the FreeTDS driver cannot read");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{e.what()});
  }
  EXPECT_TRUE(server.Logins().empty());
}

TEST_F(ConexaoVex, LaterNamesOnlySwitchTheDatabaseOfTheFirstLogin) {
  TConexaoVex oVex;
  ASSERT_TRUE(oVex.Conectar(""));
  UseCustomerLogin();  // a new connection would use it; this call must not
  EXPECT_FALSE(oVex.Conectar("Cliente1"));
  odbc::Query q(*oVex.Conn);
  q.SetSQL("Select CPF from PESSOAS");  // a table of the customer database only
  q.Open();
  EXPECT_EQ(oVex.ExecSql("Select CPF from PESSOAS"), "[FreeTDS][SQL Server]Invalid object name 'PESSOAS'.");
  ASSERT_EQ(server.Logins().size(), 1u);
  std::vector<std::string> seen;
  for (auto& e : server.EventsSinceMark()) {
    if (e.event != "sql") continue;
    seen.push_back(e.sql);
    EXPECT_EQ(e.login, "UserKorvan");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"use [CLIENTE1]", "Select CPF from PESSOAS",
                                            "use [KORVAN_CONTROLLER]", "Select CPF from PESSOAS"}));
}

TEST_F(ConexaoVex, UseOfAMissingDatabaseShowsTheServerText) {
  TConexaoVex oVex;
  ASSERT_TRUE(oVex.Conectar(""));
  MessageBoxes boxes;
  try {
    oVex.Conectar("NAO_EXISTE");
    FAIL() << "no error";
  } catch (const plat::Exception& e) {
    EXPECT_STREQ(
        e.what(),
        "[FreeTDS][SQL Server]Database 'NAO_EXISTE' does not exist. Make sure that the name is entered "
        "correctly.");
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>{e.what()});
  }
  EXPECT_TRUE(oVex.Conn->Connected());
}

TEST_F(ConexaoVex, ExecSqlReturnsTheServerMessageAndTheConnectionStaysUsable) {
  TConexaoVex oVex;
  EXPECT_EQ(oVex.ExecSql("Select * from Nada"), "[FreeTDS][SQL Server]Invalid object name 'Nada'.");
  EXPECT_EQ(oVex.ExecSql("Insert into Diretorios (Diretorio) values ('C:\\Korvan\\Novo')"), "");
  odbc::MemTable t;
  t.LoadFromDataPacket(oVex.GetSelectData("Select * from Diretorios where Diretorio = 'C:\\Korvan\\Novo'"));
  EXPECT_EQ(t.RecordCount(), 1u);
}

// The window's wait cursor hangs on this: every open, statement and query of
// the object's connection starts it and ends it, failures included.
TEST_F(ConexaoVex, BusyIndicatorSpansEveryPieceOfWorkAndEndsAfterFailures) {
  struct Recorder final : odbc::BusyIndicator {
    void Begin() override {
      ++begun;
      ++depth;
    }
    void End() noexcept override { --depth; }
    int begun = 0;
    int depth = 0;
  } busy;
  struct Step {
    const char* what;
    std::function<void(TConexaoVex&)> run;
  };
  const Step steps[] = {
      {"refused login", [](TConexaoVex& o) { EXPECT_NE(o.ExecSql("Select 1"), ""); }},
      {"open", [](TConexaoVex& o) { EXPECT_FALSE(o.Conectar("")); }},
      {"statement", [](TConexaoVex& o) { EXPECT_EQ(o.ExecSql("Select 1"), ""); }},
      {"rejected statement", [](TConexaoVex& o) { EXPECT_NE(o.ExecSql("Select * from Nada"), ""); }},
      {"query", [](TConexaoVex& o) { EXPECT_FALSE(o.GetSelectData("Select 1 as X").Empty()); }},
      {"rejected query",
       [](TConexaoVex& o) { EXPECT_THROW(o.GetSelectData("Select * from Nada"), plat::Exception); }},
  };
  MessageBoxes boxes;
  TConexaoVex oVex;
  oVex.Busy = &busy;
  server.Cue(R"({"refuse_logins": true})");
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    const int before = busy.begun;
    step.run(oVex);
    server.Cue("{}");
    EXPECT_GT(busy.begun, before);
    EXPECT_EQ(busy.depth, 0);
  }
}

TEST_F(ConexaoVex, QuoteInsideAValueIsMatchedLiterally) {
  TConexaoVex oVex;
  using korvan::odbc::QuotedStr;
  ASSERT_EQ(oVex.ExecSql("Insert into Login (PassCode, CNPJ) values (" + QuotedStr("O'BRIEN' or '1'='1") +
                         ", '9')"),
            "");
  odbc::MemTable t;
  t.LoadFromDataPacket(
      oVex.GetSelectData("Select Id from Login where PassCode = " + QuotedStr("O'BRIEN' or '1'='1")));
  EXPECT_EQ(t.RecordCount(), 1u);
  t.LoadFromDataPacket(oVex.GetSelectData("Select Id from Login where PassCode = " + QuotedStr("O'BRIEN")));
  EXPECT_EQ(t.RecordCount(), 0u);
}

TEST_F(ConexaoVex, DesconectarThenConectarMakesANewConnection) {
  TConexaoVex oVex;
  EXPECT_TRUE(oVex.Conectar(""));
  oVex.Desconectar();
  EXPECT_EQ(oVex.Conn, nullptr);
  EXPECT_TRUE(oVex.Conectar(""));
  EXPECT_EQ(server.Logins().size(), 2u);
}

TEST_F(ConexaoVex, RefusedLoginShowsItsMessageAndTheNextUseRetries) {
  server.Cue(R"({"refuse_logins": true})");
  TConexaoVex oVex;
  {
    MessageBoxes boxes;
    try {
      oVex.Conectar("");
      FAIL() << "no error";
    } catch (const plat::Exception& e) {
      EXPECT_STREQ(e.what(), "[FreeTDS][SQL Server]Login failed for user 'UserKorvan'.");
      EXPECT_EQ(boxes.Texts(), std::vector<std::string>{e.what()});
    }
  }
  ASSERT_NE(oVex.Conn, nullptr);
  EXPECT_FALSE(oVex.Conn->Connected());
  server.Cue("{}");
  EXPECT_FALSE(oVex.Conectar(""));  // the kept connection opens on its "use"
  EXPECT_TRUE(oVex.Conn->Connected());
  auto logins = server.Logins();
  ASSERT_EQ(logins.size(), 2u);
  EXPECT_FALSE(logins[0].success);
  EXPECT_TRUE(logins[1].success);
  EXPECT_EQ(logins[1].database, "Korvan_Controller");
}

TEST_F(ConexaoVex, RefusedLoginReachesExecSqlAsTextAfterOneBox) {
  server.Cue(R"({"refuse_logins": true})");
  MessageBoxes boxes;
  TConexaoVex oVex;
  EXPECT_EQ(oVex.ExecSql("Select 1"), "[FreeTDS][SQL Server]Login failed for user 'UserKorvan'.");
  EXPECT_EQ(boxes.Texts(),
            std::vector<std::string>{"[FreeTDS][SQL Server]Login failed for user 'UserKorvan'."});
  EXPECT_THROW(oVex.GetSelectData("Select 1"), plat::Exception);
}

TEST_F(ConexaoVex, ConnectionDroppedByTheServerIsOpenedAgainOnItsNextUse) {
  TConexaoVex oVex;
  ASSERT_TRUE(oVex.Conectar(""));
  server.Cue(R"({"drop_all": 1})");
  EXPECT_EQ(oVex.ExecSql("Insert into Diretorios (Diretorio) values ('C:\\Depois')"), "");
  // Dropped before the server ran a read: the read is sent again on the new
  // connection.
  server.Cue(R"({"drop_at": "Select Diretorio"})");
  odbc::MemTable t;
  t.LoadFromDataPacket(oVex.GetSelectData("Select Diretorio from Diretorios where Diretorio = 'C:\\Depois'"));
  EXPECT_EQ(t.RecordCount(), 1u);
  auto logins = server.Logins();
  EXPECT_EQ(logins.size(), 3u);
  int dropped = 0;
  for (auto& e : server.EventsSinceMark()) dropped += e.event == "sql" && e.outcome == "dropped";
  EXPECT_EQ(dropped, 1);
}

// The link lost after the server ran a statement, before its answer came: the
// statement may have taken effect, so only one that cannot write is sent
// again. A write reaches its caller as the link's error, on a connection that
// is open again; CopiarCidades posts its rows as the third case does.
TEST_F(ConexaoVex, StatementWhoseAnswerWasLostIsSentAgainOnlyWhenItCannotWrite) {
  struct Case {
    const char* name;
    const char* cue;
    std::function<std::string(TConexaoVex&)> run;  // the error its caller got, "" for none
    std::string rowsOnce;                          // a SELECT of what the statement wrote
  } cases[] = {
      {"ExecSql of an insert", R"({"drop_after": "^Insert into Diretorios"})",
       [](TConexaoVex& o) { return o.ExecSql("Insert into Diretorios (Diretorio) values ('C:\\Dup1')"); },
       "Select Diretorio from Diretorios where Diretorio = 'C:\\Dup1'"},
      {"ExecSql of a batch whose insert ran", R"({"drop_at": "Marca"})",
       [](TConexaoVex& o) {
         return o.ExecSql("Insert into Diretorios (Diretorio) values ('C:\\Dup2'); Select 1 as Marca");
       },
       "Select Diretorio from Diretorios where Diretorio = 'C:\\Dup2'"},
      {"Post of an appended row", R"({"drop_after": "^INSERT INTO Cidades"})",
       [](TConexaoVex& o) {
         odbc::Query q(*o.Conn);
         q.SetSQL("Select * from Cidades WITH (NOLOCK) ");
         q.Open();
         q.Append();
         q.FieldByName("NOME").SetAsString("Cidade Repetida");
         q.FieldByName("UF").SetAsString("GO");
         try {
           q.Post();
         } catch (const odbc::DatabaseError& e) {
           return std::string(e.what());
         }
         return std::string();
       },
       "Select ID from Cidades where NOME = 'Cidade Repetida'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TConexaoVex oVex;
    ASSERT_TRUE(oVex.Conectar(""));
    server.Mark();
    server.Cue(c.cue);
    const std::string error = c.run(oVex);
    EXPECT_NE(error, "");
    odbc::MemTable t;
    t.LoadFromDataPacket(oVex.GetSelectData(c.rowsOnce));
    EXPECT_EQ(t.RecordCount(), 1u);
    EXPECT_EQ(server.Logins().size(), 1u);  // reconnected before the error was raised
  }

  // A read is sent again, also when the server had already run it.
  TConexaoVex oVex;
  ASSERT_TRUE(oVex.Conectar(""));
  server.Mark();
  server.Cue(R"({"drop_after": "^Select Diretorio from Diretorios$"})");
  odbc::MemTable t;
  t.LoadFromDataPacket(oVex.GetSelectData("Select Diretorio from Diretorios"));
  EXPECT_GE(t.RecordCount(), 1u);
  int ran = 0;
  for (const std::string& s : server.Statements()) ran += s == "Select Diretorio from Diretorios";
  EXPECT_EQ(ran, 2);
}

// A server that stops answering holds a query only for the query time-out:
// the silent connection is given up and, with reconnection on (the
// controller's), the query runs once more on a new one; without, it fails.
TEST_F(ConexaoVex, ServerThatStopsAnsweringHoldsAQueryOnlyForItsTimeOut) {
  for (bool reconnect : {true, false}) {
    SCOPED_TRACE(reconnect ? "reconnecting" : "not reconnecting");
    TConexaoVex oVex;
    ASSERT_TRUE(oVex.Conectar(""));
    oVex.Conn->QueryTimeout = 2;
    oVex.Conn->AutoReconnect = reconnect;
    server.Mark();
    // "round" makes each cue a new text, so the server arms it afresh.
    server.Cue(std::string(R"({"stall_at": "Select Diretorio", "round": )") + (reconnect ? "1}" : "2}"));
    const auto began = std::chrono::steady_clock::now();
    if (reconnect) {
      odbc::MemTable t;
      t.LoadFromDataPacket(oVex.GetSelectData("Select Diretorio from Diretorios"));
      EXPECT_GE(t.RecordCount(), 1u);
      EXPECT_EQ(server.Logins().size(), 1u);  // the new connection
    } else {
      EXPECT_THROW(oVex.GetSelectData("Select Diretorio from Diretorios"), odbc::DatabaseError);
    }
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE(took, std::chrono::seconds(2));
    EXPECT_LT(took, std::chrono::seconds(30));
    int stalled = 0;
    for (auto& e : server.EventsSinceMark()) stalled += e.event == "sql" && e.outcome == "stalled";
    EXPECT_EQ(stalled, 1);
  }
}

TEST_F(ConexaoVex, ReconnectKeepsTheDatabaseThatUseChose) {
  TConexaoVex oVex;
  ASSERT_TRUE(oVex.Conectar(""));
  EXPECT_FALSE(oVex.Conectar("cliente1"));
  server.Cue(R"({"drop_all": 2})");
  // The new connection starts in the login's default database; the session's
  // "use" must follow it there before the query runs.
  odbc::Query q(*oVex.Conn);
  q.SetSQL("Select DB_NAME() as Banco");
  q.Open();
  EXPECT_EQ(korvan::UpperAscii(q.FieldByName("Banco").AsString()), "CLIENTE1");
}

// A reconnect runs again only a "use" that was sent on its own: a batch that
// merely starts with one would run the rest of it a second time.
TEST_F(ConexaoVex, ReconnectRunsAgainALoneUseButNotABatchThatStartsWithOne) {
  TConexaoVex oVex;
  ASSERT_TRUE(oVex.Conectar(""));
  ASSERT_EQ(oVex.ExecSql("use KORVAN_CONTROLLER; Insert into Diretorios (Diretorio) values ('C:\\Lote')"),
            "");
  server.Cue(R"({"drop_all": 3})");
  odbc::MemTable t;
  t.LoadFromDataPacket(oVex.GetSelectData("Select Diretorio from Diretorios where Diretorio = 'C:\\Lote'"));
  EXPECT_EQ(t.RecordCount(), 1u);
  EXPECT_EQ(server.Logins().size(), 2u);  // the reconnect did happen
}

// Conectar shows a failure and raises that same error: its type, and what
// the type carries, reach the caller.
TEST_F(ConexaoVex, ConectarRaisesTheErrorItShowedWithItsOwnType) {
  struct FailingPool : TConnectionManager {
    std::shared_ptr<odbc::Connection> GetNewConnection(std::string_view) override {
      throw plat::SystemError("Cannot read \"SqlConfig.Ini\".", 5, "Access is denied.");
    }
  } pool;
  MessageBoxes boxes;
  TConexaoVex oVex;
  oVex.ConnManager = &pool;
  try {
    oVex.Conectar("CLIENTE1");
    FAIL() << "no error";
  } catch (const plat::SystemError& e) {
    EXPECT_EQ(e.Code(), 5u);
    EXPECT_EQ(e.SystemText(), "Access is denied.");
  } catch (const std::exception& e) {
    FAIL() << "the error lost its type: " << e.what();
  }
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"Cannot read \"SqlConfig.Ini\"."});
}

TEST_F(ConexaoVex, SecondControllerLogin) {
  TConexaoVex oVex;
  std::unique_ptr<odbc::Connection> c2 = ConexaoVexProbe::Conectar2(oVex);
  EXPECT_TRUE(c2->Connected());
  EXPECT_EQ(oVex.Conn, nullptr);
  auto logins = server.Logins();
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].login, "sysdba");
  EXPECT_EQ(logins[0].database, "KorvanController");
  EXPECT_EQ(server.Statements(), std::vector<std::string>{"SET DATEFORMAT YMD"});
}
