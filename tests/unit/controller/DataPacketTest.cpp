/*
 * Tests the binary data packet. SaveToDataPacket encodes a DataSet and
 * MemTable::LoadFromDataPacket decodes it. The tests cover a per-type round trip with nulls and
 * extreme values, packets that carry columns but no rows, and a default empty packet that clears
 * the table. They also cover save-time refusal of values that do not fit their column, and
 * load-time refusal of truncated or altered bytes with a message naming the fault.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "controller/odbc/DataPacket.h"

using namespace korvan::odbc;

namespace {

// Builds one column per FieldType and three rows. Row one holds one set of extremes, row two is
// all nulls, and row three holds the opposite extremes, including NaN, an empty string and empty
// bytes.
DataSet EveryType() {
  std::vector<FieldDef> fields = {
      {"Nome", FieldType::String, 100}, {"Id", FieldType::Integer, 10},   {"Grande", FieldType::LargeInt, 19},
      {"Valor", FieldType::Float, 53},  {"Ativo", FieldType::Boolean, 1}, {"Quando", FieldType::DateTime, 23},
      {"Preco", FieldType::Bcd, 18},    {"Dados", FieldType::Blob, 8000},
  };
  std::vector<Row> rows = {
      {std::string("São Paulo"), std::int64_t{INT32_MIN}, std::int64_t{INT64_MAX}, -0.1, true,
       DateTime{1899, 12, 30, 0, 0, 0, 0}, std::string("-12.50"), Bytes{std::string("\0\x01\xFF", 3)}},
      {std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{}, std::monostate{},
       std::monostate{}, std::monostate{}, std::monostate{}},
      {std::string(""), std::int64_t{INT32_MAX}, std::int64_t{INT64_MIN}, std::nan(""), false,
       DateTime{9999, 12, 31, 23, 59, 59, 997}, std::string("0"), Bytes{}},
  };
  return DataSet(std::move(fields), std::move(rows));
}

// Writes bytes as ints so that 0 and 0xFF can appear inside string literals. Each int is narrowed
// to char.
std::string RawBytes(std::initializer_list<int> b) {
  std::string s;
  for (int c : b) s.push_back(static_cast<char>(c));
  return s;
}

}  // namespace

TEST(DataPacket, RoundTripKeepsColumnsTypesRowsAndNulls) {
  DataSet source = EveryType();
  DataPacket packet = SaveToDataPacket(source);
  ASSERT_FALSE(packet.Empty());
  MemTable table;
  table.LoadFromDataPacket(packet);
  EXPECT_EQ(table.FieldDefs(), source.FieldDefs());
  ASSERT_EQ(table.RecordCount(), 3u);
  for (std::size_t r = 0; r < 3; ++r) {
    for (std::size_t c = 0; c < source.FieldDefs().size(); ++c) {
      const Value& a = source.Rows()[r][c];
      const Value& b = table.Rows()[r][c];
      // NaN never compares equal to itself, so NaN cells are checked with isnan instead.
      if (const double* d = std::get_if<double>(&a); d && std::isnan(*d)) {
        EXPECT_TRUE(std::isnan(std::get<double>(b)));
      } else {
        EXPECT_EQ(a, b) << "row " << r << " column " << c;
      }
    }
  }
  // The lookup matches "NOME" against the column "Nome", so column names compare without regard to
  // case.
  EXPECT_EQ(table.FieldByName("NOME").AsString(), "São Paulo");
  // Saving the loaded table again yields the same bytes, so encoding is deterministic for equal
  // content.
  EXPECT_EQ(SaveToDataPacket(table).Bytes(), packet.Bytes());
}

TEST(DataPacket, ResultWithoutRowsStillCarriesItsColumns) {
  DataSet source({{"Id", FieldType::Integer, 0}}, {});
  DataPacket packet = SaveToDataPacket(source);
  EXPECT_FALSE(packet.Empty());
  // Pins the exact bytes of a one-column, zero-row packet, so any layout change fails here.
  EXPECT_EQ(packet.Bytes(), RawBytes({'K', 'Z', 'D', 'P', 1, 0, 0, 0, 1, 0, 0, 0, 2,
                                      0,   'I', 'd', 2,   0, 0, 0, 0, 0, 0, 0, 0}));
  MemTable table;
  table.LoadFromDataPacket(packet);
  EXPECT_EQ(table.FieldDefs().size(), 1u);
  EXPECT_TRUE(table.IsEmpty());
}

TEST(DataPacket, EmptyValueLoadsAsNoTable) {
  DataPacket none;
  EXPECT_TRUE(none.Empty());
  MemTable table;
  table.LoadFromDataPacket(SaveToDataPacket(EveryType()));
  // Loading the default empty packet replaces the table loaded just before, leaving no columns and
  // no rows.
  table.LoadFromDataPacket(none);
  EXPECT_TRUE(table.FieldDefs().empty());
  EXPECT_TRUE(table.IsEmpty());
}

TEST(DataPacket, ValueOfTheWrongKindIsRefusedOnSave) {
  // A string in an Integer column is refused, and so is 1 << 40, which lies beyond the INT32_MIN
  // to INT32_MAX range EveryType shows is accepted.
  DataSet bad({{"Id", FieldType::Integer, 0}}, {{std::string("1")}});
  EXPECT_THROW(SaveToDataPacket(bad), DataPacketError);
  DataSet wide({{"Id", FieldType::Integer, 0}}, {{std::int64_t{1} << 40}});
  EXPECT_THROW(SaveToDataPacket(wide), DataPacketError);
}

// Every prefix shorter than the whole packet must throw, including n = 0. The test thus expects an
// empty byte string passed to the constructor to fail, unlike the default-constructed packet
// above.
TEST(DataPacket, EveryCutShortPacketIsRefused) {
  const std::string whole = SaveToDataPacket(EveryType()).Bytes();
  for (std::size_t n = 0; n < whole.size(); ++n) {
    MemTable table;
    EXPECT_THROW(table.LoadFromDataPacket(DataPacket(whole.substr(0, n))), DataPacketError) << n;
  }
}

// good is a valid packet whose Boolean column 'B' holds true in its one row. Each case swaps a
// slice of it or adds bytes, and expects exactly the given message.
TEST(DataPacket, DamagedPacketsNameTheirFault) {
  const std::string good =
      RawBytes({'K', 'Z', 'D', 'P', 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 'B', 5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1});
  struct Case {
    std::string bytes;
    const char* message;
  } cases[] = {
      {"KZDX" + good.substr(4), "Invalid data packet: not a data packet"},
      {good.substr(0, 4) + RawBytes({2, 0}) + good.substr(6),
       "Invalid data packet: version 2 is not supported"},
      {good.substr(0, 6) + RawBytes({1, 0}) + good.substr(8), "Invalid data packet: unknown flags"},
      {good.substr(0, 15) + RawBytes({9}) + good.substr(16),
       "Invalid data packet: unknown type 9 of column 'B'"},
      {good.substr(0, 8) + RawBytes({0xFF, 0xFF, 0xFF, 0x7F}) + good.substr(12),
       "Invalid data packet: column count larger than the packet"},
      {good.substr(0, 20) + RawBytes({0xFF, 0xFF, 0xFF, 0xFF}) + good.substr(24),
       "Invalid data packet: row count larger than the packet"},
      {good.substr(0, 24) + RawBytes({2, 1}), "Invalid data packet: bad NULL marker"},
      {good.substr(0, 25) + RawBytes({2}), "Invalid data packet: bad Boolean value"},
      {good + RawBytes({0}), "Invalid data packet: bytes after the last row"},
  };
  // One table is reused for every case. Loading good first shows the base is valid, so each
  // failure comes only from the altered bytes.
  MemTable table;
  table.LoadFromDataPacket(DataPacket(good));
  EXPECT_TRUE(table.FieldByName("b").AsBoolean());
  for (const Case& c : cases) {
    try {
      table.LoadFromDataPacket(DataPacket(c.bytes));
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const DataPacketError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}
