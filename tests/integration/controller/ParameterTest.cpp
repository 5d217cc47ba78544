// Statements with bound parameters over a real connection to the database
// fixture: values travel apart from the SQL text and come back exactly.
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "controller/UConexao_VEX_Server.h"
#include "controller/odbc/Connection.h"
#include "tests/integration/controller/FixtureServer.h"

namespace odbc = korvan::odbc;
using odbc::Parameter;

namespace {

// The logins of the rows these tests make, apart from every seeded one.
constexpr int kLogin = 9000;
const char* const kInsert =
    "INSERT INTO Downloads_Client (Id_Login, NomeArquivo, DataCadastro) VALUES (?, ?, ?)";

class Parameters : public ::testing::Test {
 protected:
  void SetUp() override {
    server.Cue("{}");
    ASSERT_NO_THROW(oVex.Conectar(""));
    server.Mark();
  }
  // Other tests read the download list: the rows made here leave with the test.
  void TearDown() override {
    if (oVex.Conn)
      oVex.Conn->ExecSQL("DELETE FROM Downloads_Client WHERE Id_Login >= ?", {Parameter::Integer(kLogin)});
  }

  // The row's login, path and whether its date is NULL, read by a bound Id.
  struct Stored {
    int login = -1;
    std::string path;
    bool noDate = false;
  };
  Stored Read(int id) {
    odbc::Query q(*oVex.Conn);
    q.SetSQL("SELECT Id_Login, NomeArquivo, DataCadastro FROM Downloads_Client WHERE Id = ?");
    q.SetParams({Parameter::Integer(id)});
    q.Open();
    EXPECT_EQ(q.RecordCount(), 1u) << id;
    if (q.IsEmpty()) return {};
    return {q.FieldByName("Id_Login").AsInteger(), q.FieldByName("NomeArquivo").AsString(),
            q.FieldByName("DataCadastro").IsNull()};
  }

  std::vector<LogEvent> Rpcs() const {
    std::vector<LogEvent> out;
    for (const LogEvent& e : server.EventsSinceMark())
      if (e.event == "rpc") out.push_back(e);
    return out;
  }

  FixtureServer server;
  TConexaoVex oVex;
};

}  // namespace

TEST_F(Parameters, InsertedPathsComeBackExactlyUnderTheIdTheInsertGave) {
  const std::vector<std::string> paths = {
      "C:\\Korvan\\Bin\\Ação\\Configuração.dll",
      "C:\\Korvan\\Bin\\O'Brien; DELETE FROM Downloads_Client --.dll",
      "C:\\Korvan\\Bin\\Preço €‰.zip",  // characters of Windows-1252's 0x80..0x9F
  };
  const auto countRows = [&] {
    odbc::Query q(*oVex.Conn);
    q.SetSQL("SELECT COUNT(*) AS N, MAX(Id) AS Last FROM Downloads_Client");
    q.Open();
    return std::pair{q.FieldByName("N").AsInteger(), q.FieldByName("Last").AsInteger()};
  };
  const int before = countRows().first;
  server.Mark();
  std::set<int> ids;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    const int login = kLogin + static_cast<int>(i);
    const int id = oVex.Conn->InsertReturningId(
        kInsert, {Parameter::Integer(login), Parameter::Text(paths[i]), Parameter::Null()});
    EXPECT_TRUE(ids.insert(id).second) << "Id " << id << " given twice";
    const Stored row = Read(id);
    EXPECT_EQ(row.login, login);
    EXPECT_EQ(row.path, paths[i]);
    EXPECT_TRUE(row.noDate);
  }
  const std::vector<LogEvent> rpcs = Rpcs();
  // The rows already there are untouched by the quote and the ";" of the second path.
  const auto [after, last] = countRows();
  EXPECT_EQ(after, before + static_cast<int>(paths.size()));
  EXPECT_EQ(last, *ids.rbegin());

  // Each insert and each read went as a parameterised call whose text keeps
  // its markers; no value is in it, and the path was declared VARCHAR.
  ASSERT_EQ(rpcs.size(), 2 * paths.size());
  for (const LogEvent& e : rpcs) {
    EXPECT_NE(e.sql.find("@P1"), std::string::npos) << e.sql;
    EXPECT_EQ(e.sql.find("Korvan"), std::string::npos) << e.sql;
    EXPECT_EQ(e.sql.find('\''), std::string::npos) << e.sql;
    EXPECT_EQ(e.sql.find("9000"), std::string::npos) << e.sql;
  }
  EXPECT_NE(rpcs[0].sql.find("SCOPE_IDENTITY"), std::string::npos) << rpcs[0].sql;
  std::string declared = rpcs[0].declaration;
  for (char& c : declared) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_NE(declared.find("@p1 int,@p2 varchar("), std::string::npos) << declared;
}

TEST_F(Parameters, AStatementRunsWithItsValuesAndTheServersRefusalIsRaised) {
  const int id = oVex.Conn->InsertReturningId(
      kInsert, {Parameter::Integer(kLogin), Parameter::Text("C:\\Korvan\\a.dll"), Parameter::Null()});
  oVex.Conn->ExecSQL("UPDATE Downloads_Client SET NomeArquivo = ? WHERE Id = ?",
                     {Parameter::Text("C:\\Korvan\\Instalação.dll"), Parameter::Integer(id)});
  EXPECT_EQ(Read(id).path, "C:\\Korvan\\Instalação.dll");

  // A NULL into a NOT NULL column: the server's error, through the driver's diagnostics.
  try {
    oVex.Conn->InsertReturningId(kInsert, {Parameter::Integer(kLogin), Parameter::Null(), Parameter::Null()});
    ADD_FAILURE() << "a NULL path was inserted";
  } catch (const odbc::DatabaseError& e) {
    EXPECT_EQ(e.NativeError(), 515) << e.LogText();
  }
}

TEST_F(Parameters, APathWindows1252CannotHoldIsRefusedBeforeAnythingIsSent) {
  struct Case {
    std::string path, named;
  };
  const std::vector<Case> cases = {
      {"C:\\Korvan\\Łódź.dll", "U+0141 \"Ł\""},
      {"C:\\Korvan\\\xF0\x9F\x98\x80.dll", "U+1F600"},  // outside the BMP
      {"C:\\Korvan\\\xC2\x81.dll", "U+0081"},           // a byte Windows-1252 leaves undefined
  };
  for (const Case& c : cases) {
    try {
      oVex.Conn->InsertReturningId(kInsert,
                                   {Parameter::Integer(kLogin), Parameter::Text(c.path), Parameter::Null()});
      ADD_FAILURE() << c.path << " was accepted";
    } catch (const odbc::DatabaseError& e) {
      EXPECT_NE(std::string(e.what()).find(c.named), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(server.EventsSinceMark().empty());
}

// Many rows in one request: one round trip, the Ids in the order of the rows,
// and a refused row stops the batch with the server's error.
TEST_F(Parameters, ManyRowsGoInOneBatchAndComeBackWithTheirIdsInOrder) {
  const std::vector<std::string> paths = {"C:\\Korvan\\Bin\\a.dll", "C:\\Korvan\\Bin\\Relatórios\\b.dll",
                                          "C:\\Korvan\\Bin\\O'Brien; DROP TABLE Login --.dll"};
  std::vector<odbc::Parameters> rows;
  for (const std::string& p : paths)
    rows.push_back({Parameter::Integer(kLogin), Parameter::Text(p), Parameter::Null()});
  const std::vector<std::int32_t> ids = oVex.Conn->InsertReturningIds(kInsert, rows);
  ASSERT_EQ(ids.size(), paths.size());
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) {
      EXPECT_GT(ids[i], ids[i - 1]);
    }
    EXPECT_EQ(Read(ids[i]).path, paths[i]);
  }
  EXPECT_EQ(Rpcs().size(), 1u + ids.size());  // the batch, then the reads

  rows[1][1] = Parameter::Null();
  EXPECT_THROW(oVex.Conn->InsertReturningIds(kInsert, rows), odbc::DatabaseError);
}
