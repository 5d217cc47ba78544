// Installations and their users against the database fixture: pass-code
// data, both forms of the login check, company numbers and the removal of a
// login.
#include <gtest/gtest.h>

#include "KorvanConfig.h"
#include "controller/UConexao_VEX_Server.h"
#include "shared/TextRules.h"
#include "shared/UServerGlobals.h"
#include "tests/integration/controller/FixtureServer.h"

namespace odbc = korvan::odbc;

namespace {

// These are the build-configured master and operator passwords; the cases below use them as inputs
// rather than spelling them out.
const std::string kMaster(korvan::config::MasterPassword);
const std::string kOperator(korvan::config::OperatorPassword);
const char* const kOk = "OK";
const char* const kInvalida = "Senha inválida. Verifique.";
const char* const kNaoCadastrado = "Usuário não cadastrado para este Cpf. Verifique.";
const char* const kNaoEncontrado = "Banco de dados não encontrado. Verifique se o PassCode está correto";
const char* const kIndisponivel = "Banco de dados não está disponível.";

class Account : public ::testing::Test {
 protected:
  // The cue is reset first so that no drop or refusal left by another test applies here. Mark is
  // taken after InitServerGlobals so that later counts of statements and logins start at this
  // test.
  void SetUp() override {
    server.Cue("{}");
    InitServerGlobals();
    server.Mark();
  }
  void TearDown() override { server.Cue("{}"); }
  FixtureServer server;
};

}  // namespace

TEST_F(Account, PassCodeDataComesFromTheFirstJoinedRowWithTheLoginsId) {
  TConexaoVex oVex;
  // The exact SQL text is checked, including the double space after NOLOCK.
  odbc::DataPacket packet = oVex.GetPassCodeData("PC-CONTAS-2");
  EXPECT_EQ(
      server.Statements().back(),
      "Select L.*,LC.* from Login L WITH (NOLOCK)  inner join Login_Conexoes LC on (L.id = LC.Login_id) "
      "where L.PassCode = 'PC-CONTAS-2'");
  odbc::MemTable t;
  t.LoadFromDataPacket(packet);
  ASSERT_EQ(t.RecordCount(), 2u);  // one row per connection entry
  // Both tables carry Id; the login's comes first and differs from the
  // entries' own.
  std::vector<std::size_t> ids;
  for (std::size_t c = 0; c < t.FieldDefs().size(); ++c) {
    if (korvan::UpperAscii(t.FieldDefs()[c].Name) == "ID") ids.push_back(c);
  }
  ASSERT_EQ(ids.size(), 2u);
  t.First();
  // The first Id column found belongs to the login, 2; the second belongs to the connection entry.
  EXPECT_EQ(t.Fields(ids[0]).AsInteger(), 2);
  EXPECT_NE(t.Fields(ids[1]).AsInteger(), 2);
  // Besides returning the packet, the call fills these four fields from the first row. The URL may
  // be either entry's, so the test does not depend on row order.
  EXPECT_EQ(oVex.LoginId, 2);
  EXPECT_EQ(oVex.ServerDatabase, "CLIENTE2");
  EXPECT_EQ(oVex.ServerUrl, t.FieldByName("Servidor_Url").AsString());
  EXPECT_EQ(oVex.ServerPorta, t.FieldByName("Servidor_Porta").AsInteger());
  EXPECT_TRUE(oVex.ServerUrl == "https://dois-a" || oVex.ServerUrl == "https://dois-b") << oVex.ServerUrl;

  // A login without connection entries, and no login at all: a packet of
  // columns only, and the fields cleared.
  for (const char* passCode : {"PC-SEM-CONEXAO", "NINGUEM"}) {
    SCOPED_TRACE(passCode);
    // The fields are filled first so that the clearing below is actually observed, rather than
    // default zeros that were never set.
    oVex.GetPassCodeData("PC-CONTAS-2");
    packet = oVex.GetPassCodeData(passCode);
    ASSERT_FALSE(packet.Empty());
    t.LoadFromDataPacket(packet);
    EXPECT_EQ(t.RecordCount(), 0u);
    EXPECT_FALSE(t.FieldDefs().empty());
    EXPECT_EQ(oVex.LoginId, 0);
    EXPECT_EQ(oVex.ServerDatabase, "");
    EXPECT_EQ(oVex.ServerUrl, "");
    EXPECT_EQ(oVex.ServerPorta, 0);
  }
}

TEST_F(Account, DataBaseNameAndCompanyNumberLookups) {
  TConexaoVex oVex;
  struct NameCase {
    const char* passCode;
    const char* dataBase;
  } names[] = {
      {"PC-CONTAS-2", "CLIENTE2"},
      {"PC-SEM-CONEXAO", "CLIENTE2"},  // found without connection entries
      {"PC'ASPA", "CLIENTE1"},
      {"PC-SEM-BANCO", ""},  // NULL
      {"NINGUEM", ""},
      {"' or '1'='1", ""},
  };
  // The quote is doubled in the SQL, so "' or '1'='1" matches nothing, while "PC'ASPA" finds its
  // own row.
  for (const NameCase& c : names) EXPECT_EQ(oVex.getDataBaseName(c.passCode), c.dataBase) << c.passCode;

  struct CnpjCase {
    const char* cnpj;
    bool registered;
  } cnpjs[] = {{"22.333.444/0001-55", true}, {"66'6", true}, {"999", false}, {"' or '1'='1", false}};
  for (const CnpjCase& c : cnpjs) {
    EXPECT_EQ(oVex.Cnpj_Ja_Registrado(c.cnpj), c.registered) << c.cnpj;
    // Both company-number checks must agree in every case.
    EXPECT_EQ(oVex.DbExiste(c.cnpj), c.registered) << c.cnpj;
  }
  server.Mark();
  oVex.getDataBaseName("PC'ASPA");
  oVex.Cnpj_Ja_Registrado("66'6");
  oVex.DbExiste("66'6");
  // Each lookup starts with its own "use" of the controller database. The two company-number
  // queries differ only in the letter case of their SQL.
  EXPECT_EQ(server.Statements(), (std::vector<std::string>{
                                     "use [KORVAN_CONTROLLER]",
                                     "Select DBNAME from Login WITH (NOLOCK) where PassCode = 'PC''ASPA'",
                                     "use [KORVAN_CONTROLLER]",
                                     "Select Id from Login WITH (NOLOCK) where Cnpj = '66''6'",
                                     "use [KORVAN_CONTROLLER]",
                                     "Select ID from LOGIN WITH (NOLOCK) Where CNPJ = '66''6'",
                                 }));
}

TEST_F(Account, ConnectionFormChecksTheDigestOnTheConnectionGiven) {
  TConexaoVex other;
  // The second call switches that same connection to CLIENTE2, so other.Conn is where the digests
  // below are looked up.
  other.Conectar("");
  other.Conectar("CLIENTE2");
  struct Case {
    const char* cpf;
    std::string senha;
    const char* result;
  } cases[] = {
      {"111.111.111-11", "segredo", kOk},
      {"111.111.111-11", "Segredo", kInvalida},
      {"111.111.111-11", "segredo ", kInvalida},
      {"222", "segredo", kInvalida},  // stored in lower-case hexadecimal
      {"333'3", "Senha1", kOk},
      {"444", "x", kNaoCadastrado},  // empty digest
      {"555", "x", kNaoCadastrado},  // no credentials row
      {"000", "x", kNaoCadastrado},  // no person
      {"666", "pãss", kOk},          // stored as the digest of "p?ss"
      {"666", "p\u20ACss", kOk},
      {"777", "segredo", kOk},  // stored with trailing blanks
      {"000", kMaster, kOk},
  };
  TConexaoVex oVex;
  // This form checks against the connection passed in and leaves the object's own Conn untouched.
  for (const Case& c : cases) EXPECT_EQ(oVex.ValidarLogin(*other.Conn, c.cpf, c.senha), c.result) << c.cpf;
  EXPECT_EQ(oVex.Conn, nullptr);  // the object's own connection is never made

  server.Mark();
  // The quote in the CPF is doubled in the statement.
  oVex.ValidarLogin(*other.Conn, "333'3", "Senha1");
  EXPECT_EQ(server.Statements(),
            std::vector<std::string>{
                " Select PU.SENHA_MD5  from PESSOAS PS WITH (NOLOCK)   inner join PESSOAS_USR PU "
                "ON (PU.ID = PS.ID)  where PS.CPF = '333''3'"});

  // Start-up not run: an empty master password matches no empty password.
  gSenhaGeralrest.clear();
  // With the master password cleared, an empty password against an empty digest still gives "not
  // registered", not OK.
  EXPECT_EQ(oVex.ValidarLogin(*other.Conn, "444", ""), kNaoCadastrado);
}

TEST_F(Account, MasterPasswordNeedsNoDatabase) {
  odbc::Connection nowhere;
  // A loopback address with port 1 is used; the test expects no connection to open there.
  nowhere.Params = {"DriverID=MSSQL", "Server=127.0.0.1,1", "User_Name=ninguem", "Password=x"};
  TConexaoVex oVex;
  EXPECT_EQ(oVex.ValidarLogin(nowhere, "111.111.111-11", kMaster), kOk);
  EXPECT_FALSE(nowhere.Connected());
  // The master password is accepted before any connection is tried: no login and no statement
  // reach the fixture.
  EXPECT_TRUE(server.EventsSinceMark().empty());
}

TEST_F(Account, PassCodeFormChecksOnTheCustomerDatabaseOfThePassCode) {
  struct Case {
    const char* passCode;
    const char* cpf;
    std::string senha;
    const char* result;
    const char* dataBase;  // ServerDatabase afterwards
  } cases[] = {
      {"PC-CONTAS-2", "111.111.111-11", "segredo", kOk, "CLIENTE2"},
      // The auxiliary password " aux9 " (trimmed) after one separating
      // character is cut off; without one the cut takes a character of the
      // password too.
      {"PC-CONTAS-2", "111.111.111-11", "segredo aux9", kOk, "CLIENTE2"},
      {"PC-CONTAS-2", "111.111.111-11", "segredo-aux9", kOk, "CLIENTE2"},
      {"PC-CONTAS-2", "111.111.111-11", "segredoaux9", kInvalida, "CLIENTE2"},
      {"PC-CONTAS-2", "111.111.111-11", "aux9", kInvalida, "CLIENTE2"},  // compared as ""
      {"PC-CONTAS-2", "111.111.111-11", kMaster + " aux9", kOk, "CLIENTE2"},
      {"PC-CONTAS-2", "444", "x", kNaoCadastrado, "CLIENTE2"},
      {"PC-SEM-CONEXAO", "111.111.111-11", "segredo", kOk, "CLIENTE2"},  // SenhaAux NULL
      // Another customer, another database: the same person's other password.
      {"PC'ASPA", "111.111.111-11", "Senha1", kOk, "CLIENTE1"},
      {"PC'ASPA", "111.111.111-11", "segredo", kInvalida, "CLIENTE1"},
      {"NINGUEM", "111.111.111-11", kMaster, kNaoEncontrado, "CLIENTE1"},
      {"PC-SEM-BANCO", "111.111.111-11", kMaster, kNaoEncontrado, "CLIENTE1"},
  };
  TConexaoVex oVex;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.passCode) + " / " + c.senha);
    // A failed lookup leaves ServerDatabase unchanged, which is why the last two cases still
    // expect CLIENTE1 from the case before them. For "segredoaux9" the cut removes five
    // characters, so "segred" is compared.
    EXPECT_EQ(oVex.ValidarLogin(c.passCode, c.cpf, c.senha), c.result);
    EXPECT_EQ(oVex.ServerDatabase, c.dataBase);
  }

  server.Mark();
  EXPECT_EQ(oVex.ValidarLogin("PC-CONTAS-2", "111.111.111-11", "segredo"), kOk);
  // The "use" of CLIENTE2 appears twice, the same pattern of connect-then-read seen for the
  // controller.
  EXPECT_EQ(server.Statements(),
            (std::vector<std::string>{
                "use [KORVAN_CONTROLLER]",  // its own connect, then the one of each read
                "use [KORVAN_CONTROLLER]",
                "Select DBNAME from Login WITH (NOLOCK) where PassCode = 'PC-CONTAS-2'",
                "use [KORVAN_CONTROLLER]",
                "Select SenhaAux from Login WITH (NOLOCK) where PassCode = 'PC-CONTAS-2'",
                "use [CLIENTE2]",
                "use [CLIENTE2]",
                " Select PU.SENHA_MD5  from PESSOAS PS WITH (NOLOCK)   inner join PESSOAS_USR PU ON (PU.ID = "
                "PS.ID)  "
                "where PS.CPF = '111.111.111-11'",
            }));
  // Logins are counted since the Mark above, so zero means the connection opened during the loop
  // was reused.
  EXPECT_EQ(server.Logins().size(), 0u);  // the one connection is reused throughout
}

TEST_F(Account, MasterPasswordCountsOnlyOnceTheCustomerDatabaseAnswered) {
  TConexaoVex oVex;
  MessageBoxes boxes;
  // The passcode's database does not exist on the server, so even the master password gives "not
  // available" instead of OK, and the server's text is shown in one box.
  EXPECT_EQ(oVex.ValidarLogin("PC-FORA", "111.111.111-11", kMaster), kIndisponivel);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{
                               "[FreeTDS][SQL Server]Database 'CLIENTE_FORA' does not exist. Make sure that "
                               "the name is entered correctly."});
  // ServerDatabase is cleared here, unlike the lookup failures above, which leave it as it was.
  EXPECT_EQ(oVex.ServerDatabase, "");
  // The connection stays usable for the next controller query.
  EXPECT_EQ(oVex.getDataBaseName("PC-FORA"), "CLIENTE_FORA");
}

TEST_F(Account, DeletePassCodeRemovesTheEntriesThenTheLogin) {
  TConexaoVex oVex;
  for (std::string passCode : {"PC-APAGAR", "PC-FICA"}) {
    // ExecSql returns "" on success. Two passcodes with two entries each let the test show that
    // only one passcode's rows go.
    ASSERT_EQ(oVex.ExecSql("Insert into Login (PassCode, CNPJ, DBNAME) values ('" + passCode +
                           "', '77', 'CLIENTE1')"),
              "");
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(oVex.ExecSql("Insert into Login_Conexoes (Login_id, Servidor_Url) select Id, 'u-" + passCode +
                             "' from Login where PassCode = '" + passCode + "'"),
                "");
    }
  }
  auto count = [&](const std::string& select) {
    odbc::MemTable t;
    t.LoadFromDataPacket(oVex.GetSelectData(select));
    return t.RecordCount();
  };
  const std::string entries = "Select Id from Login_Conexoes where Servidor_Url = ";

  server.Mark();
  // An empty password, the operator password with a trailing blank, its upper-case form and the
  // master password are all refused, so only the exact operator password counts.
  for (std::string wrong : {std::string(), kOperator + " ", korvan::UpperAscii(kOperator), kMaster}) {
    EXPECT_EQ(oVex.DeletePassCode("PC-APAGAR", wrong), "Senha incorreta. Comando não foi executado.")
        << wrong;
  }
  // A refusal sends no SQL at all.
  EXPECT_TRUE(server.Statements().empty());

  EXPECT_EQ(oVex.DeletePassCode("PC-APAGAR", kOperator), "");
  // The entries are deleted first, because their subquery finds the login by its passcode and
  // would match nothing once the login was gone.
  EXPECT_EQ(server.Statements(),
            (std::vector<std::string>{
                "use [KORVAN_CONTROLLER]",
                "Delete from Login_Conexoes where Login_id in ( Select Top 1 Id from Login WITH "
                "(NOLOCK) where PassCode = 'PC-APAGAR')",
                "Delete from Login where PassCode = 'PC-APAGAR'"}));
  EXPECT_EQ(count(entries + "'u-PC-APAGAR'"), 0u);
  EXPECT_EQ(count("Select Id from Login where PassCode = 'PC-APAGAR'"), 0u);
  EXPECT_EQ(count(entries + "'u-PC-FICA'"), 2u);
  EXPECT_EQ(count("Select Id from Login where PassCode = 'PC-FICA'"), 1u);
  // Deleting a passcode that no longer exists still returns "".
  EXPECT_EQ(oVex.DeletePassCode("PC-APAGAR", kOperator), "");  // nothing left to match
  EXPECT_EQ(oVex.DeletePassCode("PC-FICA", kOperator), "");
  EXPECT_EQ(count(entries + "'u-PC-FICA'"), 0u);
}
