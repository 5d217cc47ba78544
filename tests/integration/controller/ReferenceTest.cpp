// Cities and regional servers against the database fixture.
#include <gtest/gtest.h>

#include "KorvanConfig.h"
#include "controller/UConexao_VEX_Server.h"
#include "shared/UServerGlobals.h"
#include "tests/integration/controller/FixtureServer.h"

namespace odbc = korvan::odbc;

namespace {

// Loads the packet into a MemTable and collects the named field as text from each row in order, so
// an empty result gives an empty vector.
std::vector<std::string> Column(const odbc::DataPacket& packet, const char* name) {
  odbc::MemTable t;
  t.LoadFromDataPacket(packet);
  std::vector<std::string> values;
  for (t.First(); !t.Eof(); t.Next()) values.push_back(t.FieldByName(name).AsString());
  return values;
}

// The source of the city copy, opened as the tests' own connection.
std::unique_ptr<odbc::Connection> SecondController() {
  // The tests use this separate connection to add and remove source cities directly, instead of
  // going through oVex.
  auto conn = std::make_unique<odbc::Connection>();
  conn->Params = {"Server=" + std::string(korvan::config::ControllerHost), "Database=KorvanController",
                  "User_Name=sysdba", "Password=" + std::string(korvan::config::Controller2Password),
                  "DriverID=MSSQL"};
  conn->Open();
  return conn;
}

class Reference : public ::testing::Test {
 protected:
  // The fixture is cued before the globals are set up and oVex connects. Mark comes last, so that
  // later Statements() comparisons leave out whatever the connection itself sent.
  void SetUp() override {
    server.Cue("{}");
    InitServerGlobals();
    ASSERT_NO_THROW(oVex.Conectar(""));
    server.Mark();
  }
  // Runs through oVex, so every Count also leaves a "use" and its own select in
  // server.Statements(). The copy test below expects exactly that pair.
  std::size_t Count(const std::string& select) {
    odbc::MemTable t;
    t.LoadFromDataPacket(oVex.GetSelectData(select));
    return t.RecordCount();
  }
  FixtureServer server;
  TConexaoVex oVex;
};

}  // namespace

// "goiânia" finds ID 1 through the collation, which ignores case and accents. "SAO PAULO"/RJ and
// the partial "Sao Paul" find nothing, so they give 0. "santa maria" in RS and in DF are different
// cities (3 and 4). The quoted text matches no row.
TEST_F(Reference, CityNameIgnoresLetterCaseAndAccentsButTheStateMustMatch) {
  struct Case {
    const char* cidade;
    const char* uf;
    std::int32_t id;
  } cases[] = {
      {"GOIANIA", "GO", 1},     {"goiânia", "GO", 1},     {"SAO PAULO", "SP", 2}, {"SAO PAULO", "RJ", 0},
      {"santa maria", "RS", 3}, {"Santa Maria", "DF", 4}, {"Sao Paul", "SP", 0},  {"x' or '1'='1", "GO", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(oVex.PesquisarCidade(c.cidade, c.uf), c.id) << c.cidade << "/" << c.uf;
  // Marks again so that only this one lookup's statements are compared.
  server.Mark();
  oVex.PesquisarCidade("GOIANIA", "GO");
  EXPECT_EQ(server.Statements(),
            (std::vector<std::string>{"use [KORVAN_CONTROLLER]",
                                      " Select ID from Cidades WITH (NOLOCK)  where NOME = "
                                      "'GOIANIA' COLLATE Latin1_General_CI_AI  AND UF = 'GO'"}));
}

TEST_F(Reference, CopyOfASourceHoldingOnlyTheLeftOutCityInsertsNothing) {
  // The select that the copy sends leaves out Id 5208707, so a source that holds only that city
  // yields no rows and no INSERT.
  const std::size_t before = Count("Select ID from Cidades");
  server.Mark();
  oVex.CopiarCidades();
  EXPECT_EQ(Count("Select ID from Cidades"), before);
  EXPECT_EQ(server.Statements(),
            (std::vector<std::string>{"SET DATEFORMAT YMD", "use [KORVAN_CONTROLLER]",
                                      "Select * from Cidades WITH (NOLOCK)  where Id <> 5208707 order By Id",
                                      "use [KORVAN_CONTROLLER]", "Select ID from Cidades"}));
  auto logins = server.Logins();
  // Exactly one login is recorded, under sysdba.
  ASSERT_EQ(logins.size(), 1u);
  EXPECT_EQ(logins[0].login, "sysdba");
}

TEST_F(Reference, EachCopyAppendsEveryCityWithIdsOfTheTarget) {
  auto source = SecondController();
  // Adds two cities to the source. Alta Floresta's ID (1100015) sorts before Cuiabá's, and its
  // NULL CODIGO_MUNICIPAL tests how NULL is copied.
  source->ExecSQL(
      "Insert into Cidades (ID, NOME, UF, CODIGO_MUNICIPAL) values (5103403, N'Cuiabá', 'MT', 5103403), "
      "(1100015, N'Alta Floresta D''Oeste', 'RO', NULL)");
  const std::size_t goiania = Count("Select ID from Cidades where NOME = N'Goiânia'");
  server.Mark();
  oVex.CopiarCidades();
  oVex.CopiarCidades();
  // Runs before the assertions, so a failing ASSERT below still leaves the source holding only
  // 5208707.
  source->ExecSQL("Delete from Cidades where ID <> 5208707");

  std::vector<std::string> inserts;
  for (const std::string& s : server.Statements()) {
    // rfind at position 0 works as a prefix test.
    if (s.rfind("INSERT", 0) == 0) inserts.push_back(s);
  }
  const std::vector<std::string> once = {
      "INSERT INTO Cidades ([NOME], [UF], [CODIGO_MUNICIPAL]) VALUES (N'Alta Floresta D''Oeste', N'RO', "
      "NULL)",
      "INSERT INTO Cidades ([NOME], [UF], [CODIGO_MUNICIPAL]) VALUES (N'Cuiabá', N'MT', 5103403)"};
  // Each copy inserts both cities in source ID order, without an ID column. Two copies therefore
  // give four INSERTs and duplicate rows, with no skip for cities already present.
  EXPECT_EQ(inserts, (std::vector<std::string>{once[0], once[1], once[0], once[1]}));

  odbc::MemTable t;
  t.LoadFromDataPacket(oVex.GetSelectData(
      "Select ID, NOME, UF, CODIGO_MUNICIPAL from Cidades where UF in ('MT', 'RO') order by ID"));
  ASSERT_EQ(t.RecordCount(), 4u);
  std::vector<std::string> rows;
  for (t.First(); !t.Eof(); t.Next()) {
    // IDs above 4, where the fixture's own cities end, and below 1100015 show that the target
    // numbered the rows itself.
    EXPECT_GT(t.FieldByName("ID").AsInteger(), 4);
    EXPECT_LT(t.FieldByName("ID").AsInteger(), 1100015);  // the target's own numbers
    rows.push_back(
        t.FieldByName("NOME").AsString() + "|" + t.FieldByName("UF").AsString() + "|" +
        (t.FieldByName("CODIGO_MUNICIPAL").IsNull() ? "NULL" : t.FieldByName("CODIGO_MUNICIPAL").AsString()));
  }
  EXPECT_EQ(rows, (std::vector<std::string>{"Alta Floresta D'Oeste|RO|NULL", "Cuiabá|MT|5103403",
                                            "Alta Floresta D'Oeste|RO|NULL", "Cuiabá|MT|5103403"}));
  EXPECT_EQ(Count("Select ID from Cidades where NOME = N'Goiânia'"), goiania);  // 5208707 stays out
}

// The lookup asks for the city's servers first, then the state's, then the country's, and stops at
// the first level that has rows. A cidade of 0 or -5 skips the city query, and an empty UF skips
// the state query. The quotes in the injected UF come back doubled. Country -3 is still queried
// and finds nothing.
TEST_F(Reference, ServersOfTheCityElseTheStateElseTheCountry) {
  const std::string city = "Select * from Servidores WITH (NOLOCK) where CIDADE_ID = ";
  const std::string state = "Select * from Servidores WITH (NOLOCK) where UF = ";
  const std::string country = "Select * from Servidores WITH (NOLOCK) where PAIS = ";
  const std::string use = "use [KORVAN_CONTROLLER]";
  struct Case {
    std::string uf;
    std::int32_t cidade, pais;
    std::vector<std::string> urls;
    std::vector<std::string> statements;
  } cases[] = {
      {"GO", 1, 1, {"cidade1.srv"}, {use, city + "1"}},
      {"SP", 1, 2, {"cidade1.srv"}, {use, city + "1"}},
      {"GO", 99, 1, {"go.srv"}, {use, city + "99", state + "'GO'"}},
      {"SP", 0, 1, {"sp-a.srv", "sp-b.srv"}, {use, state + "'SP'"}},
      {"", 0, 2, {"py.srv"}, {use, country + "2"}},
      {"RJ",
       99,
       1,
       {"go.srv", "sp-a.srv", "sp-b.srv", "br.srv"},
       {use, city + "99", state + "'RJ'", country + "1"}},
      {"x' or '1'='1", -5, -3, {}, {use, state + "'x'' or ''1''=''1'", country + "-3"}},
  };
  for (const Case& c : cases) {
    // Labels any failure with the case's arguments.
    SCOPED_TRACE(c.uf + " " + std::to_string(c.cidade) + " " + std::to_string(c.pais));
    server.Mark();
    odbc::DataPacket packet = oVex.GetServidorUrl(c.uf, c.cidade, c.pais);
    EXPECT_EQ(Column(packet, "Servidor_Url"), c.urls);
    EXPECT_EQ(server.Statements(), c.statements);
    // Without rows it is still the country level's packet, columns included.
    odbc::MemTable t;
    t.LoadFromDataPacket(packet);
    // Seven columns are present even when no level found rows.
    EXPECT_EQ(t.FieldDefs().size(), 7u);
  }
}
