// Queries and data packets over a real connection to the database fixture.
#include <gtest/gtest.h>

#include "controller/UConexao_VEX_Server.h"
#include "tests/integration/controller/FixtureServer.h"

namespace odbc = korvan::odbc;

namespace {

using korvan::odbc::Bytes;
using korvan::odbc::DateTime;
using korvan::odbc::FieldType;

// SetUp clears the cues and connects to the controller database. It marks the log only afterwards,
// so the login and connection statements are not counted by the tests.
class Query : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Cue("{}");
    ASSERT_NO_THROW(oVex.Conectar(""));
    server.Mark();
  }
  FixtureServer server;
  TConexaoVex oVex;
};

}  // namespace

// Column types map to fewer field types: SMALLINT and INT both become Integer, NVARCHAR and
// VARCHAR both String, VARBINARY Blob. The second row gives only Id, as NULL, so every column of
// it is null.
TEST_F(Query, EveryColumnTypeAndNullsRoundTripThroughADataPacket) {
  ASSERT_EQ(
      oVex.ExecSql("CREATE TABLE Tipos (Id INT, Grande BIGINT, Pequeno SMALLINT, Ativo BIT, Valor FLOAT, "
                   "Quando DATETIME, Nome NVARCHAR(60), Codigo VARCHAR(10), Dados VARBINARY(16))"),
      "");
  ASSERT_EQ(oVex.ExecSql("INSERT INTO Tipos VALUES (-7, 9000000000, 300, 1, 2.5, '2024-01-02 03:04:05.123', "
                         "N'São Paulo', 'Ação', 0x00FF10)"),
            "");
  ASSERT_EQ(oVex.ExecSql("INSERT INTO Tipos (Id) VALUES (NULL)"), "");
  odbc::DataPacket packet = oVex.GetSelectData("Select * from Tipos");
  ASSERT_FALSE(packet.Empty());
  odbc::MemTable t;
  t.LoadFromDataPacket(packet);
  std::vector<FieldType> types;
  for (auto& f : t.FieldDefs()) types.push_back(f.DataType);
  using T = FieldType;
  EXPECT_EQ(types, (std::vector<FieldType>{T::Integer, T::LargeInt, T::Integer, T::Boolean, T::Float,
                                           T::DateTime, T::String, T::String, T::Blob}));
  ASSERT_EQ(t.RecordCount(), 2u);
  t.First();
  // Fields are found regardless of case: "id" and "GRANDE" name the columns Id and Grande.
  EXPECT_EQ(t.FieldByName("id").AsInteger(), -7);
  EXPECT_EQ(t.FieldByName("GRANDE").AsLargeInt(), 9000000000);
  EXPECT_EQ(t.FieldByName("Pequeno").AsInteger(), 300);
  EXPECT_TRUE(t.FieldByName("Ativo").AsBoolean());
  EXPECT_EQ(t.FieldByName("Valor").AsFloat(), 2.5);
  EXPECT_EQ(std::get<DateTime>(t.FieldByName("Quando").Value()), (DateTime{2024, 1, 2, 3, 4, 5, 123}));
  EXPECT_EQ(t.FieldByName("Nome").AsString(), "São Paulo");
  EXPECT_EQ(t.FieldByName("Codigo").AsString(), "Ação");  // a code-page column
  // Built with an explicit length of 3 so the leading zero byte is kept.
  EXPECT_EQ(std::get<Bytes>(t.FieldByName("Dados").Value()).Data, std::string("\x00\xFF\x10", 3));
  t.Next();
  for (std::size_t c = 0; c < t.FieldDefs().size(); ++c) EXPECT_TRUE(t.Fields(c).IsNull()) << c;
  // Saving the loaded table gives byte-for-byte the packet it came from, so the load and save
  // round trip loses nothing.
  EXPECT_EQ(SaveToDataPacket(t).Bytes(), packet.Bytes());
}

TEST_F(Query, WalkOfTheDownloadList) {
  odbc::Query q(*oVex.Conn);
  q.SetSQL("Select * from Downloads_Client where Id > 1 and (Id_Login = 0 or Id_Login = 7) order by Id");
  q.Open();
  // Moves to the end and back before the walk, so the walk starts again from the first row.
  q.Last();
  q.First();
  std::vector<std::string> names;
  while (!q.Eof()) {
    names.push_back(std::to_string(q.FieldByName("ID").AsInteger()) + " " +
                    q.FieldByName("NomeArquivo").AsString());
    q.Next();
  }
  // From the seeded rows only Ids 2 and 4 match the filter, in Id order.
  EXPECT_EQ(names,
            (std::vector<std::string>{"2 C:\\Korvan\\Bin\\Client\\Dll\\Pacote.zip", "4 C:\\Korvan\\b.dll"}));
  q.Close();
  // The query is closed before its text changes; a query with no rows is both empty and at Eof.
  q.SetSQL("Select Id from Login where PassCode = 'NINGUEM'");
  q.Open();
  EXPECT_TRUE(q.IsEmpty());
  EXPECT_TRUE(q.Eof());
}

TEST_F(Query, AppendedRowIsInsertedWithEachValueAsItsOwnLiteral) {
  odbc::Query q(*oVex.Conn);
  q.SetSQL("Select * from Cidades WITH (NOLOCK) ");
  q.Open();
  // Marked after Open, so the only statement logged is the one Post sends.
  server.Mark();
  std::size_t before = q.RecordCount();
  q.Append();
  q.FieldByName("nome").SetAsString("Sant'Ana do Livramento");
  q.FieldByName("UF").SetAsString("RS");
  q.FieldByName("CODIGO_MUNICIPAL").SetAsInteger(4317103);
  q.Post();
  EXPECT_EQ(q.RecordCount(), before + 1);
  // Text goes as N-prefixed literals with the quote doubled, the integer goes bare, and the column
  // names are in uppercase brackets.
  EXPECT_EQ(server.Statements(),
            std::vector<std::string>{"INSERT INTO Cidades ([NOME], [UF], [CODIGO_MUNICIPAL]) "
                                     "VALUES (N'Sant''Ana do Livramento', N'RS', 4317103)"});
  odbc::MemTable t;
  t.LoadFromDataPacket(
      oVex.GetSelectData("Select ID, CODIGO_MUNICIPAL from Cidades where NOME = 'sant''ana do livramento'"));
  ASSERT_EQ(t.RecordCount(), 1u);
  // The table fills ID itself; the posted row did not set it.
  EXPECT_FALSE(t.FieldByName("ID").IsNull());  // filled by the database
  EXPECT_EQ(t.FieldByName("CODIGO_MUNICIPAL").AsInteger(), 4317103);
}

// A text literal without N is read in the database's code page, where these
// letters do not exist: a posted row's text must reach its Unicode column
// whole.
TEST_F(Query, PostedTextOutsideTheCodePageIsKeptWhole) {
  // Letters that exist in Unicode but not in the database's code page.
  const std::string name = "Ŝanta Ωmega";
  odbc::Query q(*oVex.Conn);
  q.SetSQL("Select * from Cidades WITH (NOLOCK) ");
  q.Open();
  q.Append();
  q.FieldByName("NOME").SetAsString(name);
  q.FieldByName("UF").SetAsString("GO");
  q.Post();
  odbc::MemTable t;
  // The newest GO row, by descending ID, is the one just posted.
  t.LoadFromDataPacket(oVex.GetSelectData("Select NOME from Cidades where UF = 'GO' order by ID desc"));
  ASSERT_GE(t.RecordCount(), 1u);
  t.First();
  EXPECT_EQ(t.FieldByName("NOME").AsString(), name);
}

TEST_F(Query, ErrorCarriesEveryDiagnosticRecord) {
  odbc::Query q(*oVex.Conn);
  q.SetSQL("Select * from Nada");
  try {
    q.Open();
    FAIL() << "no error";
  } catch (const odbc::DatabaseError& e) {
    // what() holds the driver's message alone; LogText adds the SQLSTATE and native code in front.
    EXPECT_STREQ(e.what(), "[FreeTDS][SQL Server]Invalid object name 'Nada'.");
    EXPECT_EQ(e.NativeError(), 208);
    EXPECT_EQ(e.SqlState(), "42S02");
    EXPECT_NE(
        e.LogText().find("SQLSTATE 42S02, native 208: [FreeTDS][SQL Server]Invalid object name 'Nada'."),
        std::string::npos);
  }
  // After a failed Open the query is not left active.
  EXPECT_FALSE(q.Active());
}
