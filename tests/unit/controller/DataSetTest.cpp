/*
 * Tests the DataSet cursor: moving with First, Last, Next and Prior, and reporting ends through
 * Eof and Bof. It also covers reading columns with FieldByName, whose name match ignores case,
 * with conversions between kinds, and adding rows through Append, Post and Cancel. ThreeRows
 * supplies a fixture whose last row holds a null name, and Walk collects Ids from the current row
 * onward.
 */
#include <gtest/gtest.h>

#include "controller/odbc/DataSet.h"

using namespace korvan::odbc;

namespace {

DataSet ThreeRows() {
  return DataSet({{"Id", FieldType::Integer, 0}, {"NomeArquivo", FieldType::String, 255}},
                 {{std::int64_t{41}, std::string("C:\\a.zip")},
                  {std::int64_t{42}, std::string("C:\\b.txt")},
                  {std::int64_t{43}, std::monostate{}}});
}

// Reads from the current row until Eof and leaves the cursor there, so callers call First
// beforehand.
std::vector<int> Walk(DataSet& d) {
  std::vector<int> ids;
  while (!d.Eof()) {
    ids.push_back(d.FieldByName("ID").AsInteger());
    d.Next();
  }
  return ids;
}

}  // namespace

TEST(DataSet, LastThenFirstWalksEveryRow) {
  DataSet d = ThreeRows();
  d.Last();
  // Last sets Eof while the cursor still reads row 43. By contrast, Walk reaching 43 through Next
  // leaves Eof false until one more Next.
  EXPECT_TRUE(d.Eof());
  EXPECT_EQ(d.FieldByName("id").AsInteger(), 43);
  d.First();
  EXPECT_EQ(Walk(d), (std::vector<int>{41, 42, 43}));
  EXPECT_TRUE(d.Eof());
  EXPECT_EQ(d.FieldByName("Id").AsInteger(), 43);  // Next at the end stays on the last row
  d.Prior();
  EXPECT_FALSE(d.Eof());
  EXPECT_EQ(d.FieldByName("Id").AsInteger(), 42);
}

TEST(DataSet, EmptyResultIsAtBothEnds) {
  DataSet d({{"Id", FieldType::Integer, 0}}, {});
  EXPECT_TRUE(d.IsEmpty());
  EXPECT_TRUE(d.Eof());
  EXPECT_TRUE(d.Bof());
  d.Last();
  d.First();
  EXPECT_TRUE(d.Eof());
  // With no rows there is no current row, so reading a field throws instead of yielding null.
  EXPECT_THROW(d.FieldByName("Id").AsInteger(), DataSetError);
}

TEST(DataSet, ColumnsByNameAndConversions) {
  DataSet d = ThreeRows();
  EXPECT_EQ(d.FieldByName("nomearquivo").AsString(), "C:\\a.zip");
  EXPECT_EQ(d.FieldByName("Id").AsString(), "41");
  try {
    d.FieldByName("Nome");
    FAIL() << "unknown column accepted";
  } catch (const DataSetError& e) {
    EXPECT_STREQ(e.what(), "Field 'Nome' not found");
  }
  EXPECT_THROW(d.FieldByName("NomeArquivo").AsInteger(), DataSetError);
  d.Last();
  EXPECT_TRUE(d.FieldByName("NomeArquivo").IsNull());
  EXPECT_EQ(d.FieldByName("NomeArquivo").AsString(), "");
  // A null reads as "" and as 0 rather than throwing.
  EXPECT_EQ(d.FieldByName("NomeArquivo").AsInteger(), 0);

  // " 12 " is trimmed and parsed. 3000000000 exceeds the 32-bit range, so only AsLargeInt accepts
  // it and AsInteger throws.
  DataSet t({{"V", FieldType::String, 0}}, {{std::string(" 12 ")}, {std::string("3000000000")}});
  EXPECT_EQ(t.FieldByName("V").AsInteger(), 12);
  t.Next();
  EXPECT_EQ(t.FieldByName("V").AsLargeInt(), 3000000000);
  EXPECT_THROW(t.FieldByName("V").AsInteger(), DataSetError);
}

TEST(DataSet, AppendSetPostKeepsTheRowAndCancelDropsIt) {
  DataSet d = ThreeRows();
  // Setting a value outside an Append throws.
  EXPECT_THROW(d.FieldByName("Id").SetAsInteger(1), DataSetError);  // not appending
  d.Append();
  EXPECT_TRUE(d.FieldByName("Id").IsNull());
  d.FieldByName("Id").SetAsInteger(44);
  d.FieldByName("NomeArquivo").SetAsString("C:\\d.exe");
  d.Post();
  EXPECT_EQ(d.RecordCount(), 4u);
  EXPECT_EQ(d.FieldByName("NomeArquivo").AsString(), "C:\\d.exe");
  d.Append();
  d.FieldByName("Id").SetAsInteger(45);
  // Cancel discards the appended row, so the count stays at 4 and Walk shows the posted row last.
  d.Cancel();
  EXPECT_EQ(d.RecordCount(), 4u);
  d.First();
  EXPECT_EQ(Walk(d), (std::vector<int>{41, 42, 43, 44}));
}
