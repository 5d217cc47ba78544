/*
 * Tests the SQL text helpers. Identifiers and strings are quoted, and each Value kind is rendered
 * as a literal. The table of a SELECT is found, and INSERT is built from an assignment mask.
 * Statements are classified as lone session statements and judged on whether they can be repeated
 * without writing.
 */
#include <gtest/gtest.h>

#include "controller/odbc/SqlStatement.h"
#include "controller/odbc/SqlText.h"

using namespace korvan::odbc;

TEST(SqlText, DatabaseNameCanNeverEndTheUseStatement) {
  EXPECT_EQ(UseStatement("KORVAN_CONTROLLER"), "use [KORVAN_CONTROLLER]");
  EXPECT_EQ(UseStatement("X]; drop table Login --"), "use [X]]; drop table Login --]");
  EXPECT_EQ(UseStatement(" CLIENTE 1\t"), "use [CLIENTE 1]");
  // Each single quote is doubled and the whole value is wrapped in quotes.
  EXPECT_EQ(QuotedStr("d'Ávila ''"), "'d''Ávila '''''");
}

// 9007199254740993 is 2^53 + 1, which a double cannot hold exactly, so integers must not pass
// through double. A whole double keeps ".0" and strings take an N prefix.
TEST(SqlStatement, LiteralsOfEveryType) {
  struct Case {
    Value value;
    std::string literal;
  } cases[] = {
      {std::monostate{}, "NULL"},
      {std::int64_t{-42}, "-42"},
      {std::int64_t{9007199254740993}, "9007199254740993"},
      {1.5, "1.5"},
      {3.0, "3.0"},
      {1e300, "1e+300"},
      {true, "1"},
      {false, "0"},
      {std::string("O'Brien"), "N'O''Brien'"},
      {DateTime{2024, 1, 31, 8, 5, 9, 250}, "'2024-01-31T08:05:09.250'"},
      {Bytes{std::string("\x0A\xFF", 2)}, "0x0AFF"},
      {Bytes{}, "0x"},
  };
  for (const Case& c : cases) EXPECT_EQ(SqlLiteral(c.value), c.literal);
  // Infinity has no SQL literal and is refused with DataSetError.
  EXPECT_THROW(SqlLiteral(std::numeric_limits<double>::infinity()), DataSetError);
}

// The table comes from the FROM of the outer query. FROM inside quotes, brackets or a subquery is
// skipped, a bracketed schema name is kept whole, tabs and newlines count as spaces, and a query
// with no FROM gives "".
TEST(SqlStatement, TableOfSelect) {
  struct Case {
    const char* select;
    const char* table;
  } cases[] = {
      {"Select * from Cidades WITH (NOLOCK) ", "Cidades"},
      {"select ID, (select max(x) from Other) m FROM dbo.[Cidades Novas] where 1=1", "dbo.[Cidades Novas]"},
      {"Select 'from X' as t, [from] from Real", "Real"},
      {"Select 1", ""},
      {"Select * from\n\tLogin", "Login"},
  };
  for (const Case& c : cases) EXPECT_EQ(TableOfSelect(c.select), c.table) << c.select;
}

// Only columns flagged true are named. A null in a flagged column is written as NULL, not left
// out, and an all-false mask gives DEFAULT VALUES.
TEST(SqlStatement, InsertNamesOnlyAssignedColumns) {
  std::vector<FieldDef> fields = {{"ID", FieldType::Integer, 0},
                                  {"NOME", FieldType::String, 100},
                                  {"UF", FieldType::String, 2},
                                  {"CODIGO_MUNICIPAL", FieldType::Integer, 0}};
  Row row = {std::int64_t{7}, std::string("Sant'Ana"), std::monostate{}, std::int64_t{5208707}};
  EXPECT_EQ(InsertStatement("Cidades", fields, row, {false, true, true, true}),
            "INSERT INTO Cidades ([NOME], [UF], [CODIGO_MUNICIPAL]) VALUES (N'Sant''Ana', NULL, 5208707)");
  EXPECT_EQ(InsertStatement("T", fields, row, {false, false, false, false}), "INSERT INTO T DEFAULT VALUES");
}

// Only a single USE or SET DATEFORMAT counts, with at most one trailing semicolon and any spaces.
// Anything added, a doubled semicolon, an unclosed or empty bracket, or a missing argument gives
// None.
TEST(SqlStatement, OnlyALoneUseOrDateFormatIsASessionStatement) {
  using enum SessionStatement;
  struct Case {
    const char* sql;
    SessionStatement kind;
  } cases[] = {
      {"use [KORVAN_CONTROLLER]", Use},
      {"use KORVAN_CONTROLLER", Use},
      {"  USE\t[Cliente 1] ; ", Use},
      {"use[X]]Y]", Use},
      {"use X;", Use},
      {"SET DATEFORMAT YMD", DateFormat},
      {"set  dateformat dmy;\n", DateFormat},
      {"use KORVAN_CONTROLLER; Insert into Diretorios (Diretorio) values ('x')", None},
      {"use [X] Insert into T values (1)", None},
      {"use [X]; use [Y]", None},
      {"use X;;", None},
      {"SET DATEFORMAT YMD; Delete from Login", None},
      {"use [X", None},
      {"use [X]]", None},
      {"use []", None},
      {"use", None},
      {"user X", None},
      {"SET NOCOUNT ON", None},
      {"SET DATEFORMAT", None},
      {"Select * from Login", None},
      {"", None},
  };
  for (const Case& c : cases) EXPECT_EQ(SessionStatementKind(c.sql), c.kind) << c.sql;
}

// True only for one read-only SELECT, including subqueries, joins and set operators, or for a lone
// session statement. Comments, string literals and bracketed names are skipped while scanning,
// including nested block comments. Writing keywords, INTO, a second statement, EXEC, WITH, a
// leading parenthesis, NEXT VALUE FOR, WAITFOR, unterminated text and empty input all give false.
TEST(SqlStatement, OnlyWhatCannotWriteIsSafeToRepeat) {
  struct Case {
    const char* sql;
    bool safe;
  } cases[] = {
      {"Select * from Diretorios", true},
      {" Select ID from Cidades WITH (NOLOCK)  where NOME = 'x' COLLATE Latin1_General_CI_AI  AND UF = 'GO'",
       true},
      {"select 1;", true},
      {"Select 1 ; -- fim\n", true},
      {"-- nota; delete from Login\nSelect 1", true},
      {"Select 'Insert; into' as t, [into], \"set\" from T /* ; delete /* nested */ from T */", true},
      {"Select N'a''; drop table Login' as t", true},
      {"Select Id from Login where Id in (Select Top 1 Id from Login)", true},
      {"Select 1 union all select 2 except select 3", true},
      {"Select L.*,LC.* from Login L WITH (NOLOCK)  inner join Login_Conexoes LC on (L.id = LC.Login_id)",
       true},
      {"use [KORVAN_CONTROLLER]", true},
      {"SET DATEFORMAT YMD", true},
      {"Select * into Copia from Login", false},
      {"Insert into Diretorios (Diretorio) values ('C:\\Dup'); Select 1 as Marca", false},
      {"Select 1; Delete from Login", false},
      {"Select 1 Delete from Login", false},
      {"Select 1 Select 2", false},
      {"Select 1;;", false},
      {"Delete from Login where PassCode = 'x'", false},
      {"INSERT INTO Cidades ([NOME]) VALUES (N'x')", false},
      {"Update Login set CNPJ = '1'", false},
      {"exec sp_who", false},
      {"with c as (select 1 as x) select * from c", false},
      {"(Select 1)", false},
      {"Select next value for Numeros", false},
      {"Select 1 waitfor delay '00:00:01'", false},
      {"use X; Insert into T values (1)", false},
      {"Select 'open", false},
      {"Select [open", false},
      {"Select 1 /* open /* */", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeToRepeat(c.sql), c.safe) << c.sql;
}
