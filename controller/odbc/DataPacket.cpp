/*
 * Writes a DataSet into the packet layout and reads one back into a MemTable. Writer appends
 * little-endian integers and length-prefixed texts to a growing string. Reader walks a string_view
 * and records an overrun instead of throwing, so each item is read whole and then checked once.
 * WriteValue and ReadValue encode one cell by its column's FieldType, and the two entry points
 * wrap them with the header, the column list and the row count. Any inconsistency found on reading
 * raises DataPacketError through Corrupt.
 */
#include "controller/odbc/DataPacket.h"

#include <bit>
#include <cstring>

namespace korvan::odbc {

namespace {

constexpr char kMagic[4] = {'K', 'Z', 'D', 'P'};

class Writer {
 public:
  void U8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(std::uint16_t v) { Le(v, 2); }
  void U32(std::uint32_t v) { Le(v, 4); }
  void U64(std::uint64_t v) { Le(v, 8); }
  void Raw(std::string_view bytes) { out_.append(bytes); }
  void Text32(std::string_view text) {
    // The length prefix is a u32, so a longer text could not be described and is refused before
    // anything is written.
    if (text.size() > UINT32_MAX) throw DataPacketError("Data packet value too long");
    U32(static_cast<std::uint32_t>(text.size()));
    Raw(text);
  }
  std::string Take() { return std::move(out_); }

 private:
  // Least significant byte first: 0x0102 written in two bytes becomes 02 01.
  void Le(std::uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  std::string out_;
};

// Reads through the bytes and remembers when it ran past the end: callers read
// a whole item, then check once.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : in_(bytes) {}
  bool Ok() const { return ok_; }
  std::size_t Left() const { return in_.size() - pos_; }
  std::uint8_t U8() { return static_cast<std::uint8_t>(Le(1)); }
  std::uint16_t U16() { return static_cast<std::uint16_t>(Le(2)); }
  std::uint32_t U32() { return static_cast<std::uint32_t>(Le(4)); }
  std::uint64_t U64() { return Le(8); }
  std::string_view Raw(std::size_t n) {
    // Once a read has failed, every later read fails too, so a cut-short item cannot resynchronise
    // on the bytes that follow it.
    if (!ok_ || n > Left()) {
      ok_ = false;
      return {};
    }
    // The view points into the caller's bytes, which must outlive it.
    std::string_view s = in_.substr(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  // After an overrun s is empty and the result is 0; the caller learns of the overrun only through
  // Ok.
  std::uint64_t Le(std::size_t n) {
    std::string_view s = Raw(n);
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < s.size(); ++i)
      v |= std::uint64_t(static_cast<unsigned char>(s[i])) << (8 * i);
    return v;
  }
  std::string_view in_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

[[noreturn]] void Corrupt(const std::string& why) { throw DataPacketError("Invalid data packet: " + why); }

// The numbers 1 to 8 are the FieldType enumerators, String through Blob.
bool KnownType(std::uint8_t t) { return t >= 1 && t <= 8; }

template <class T>
const T& Expect(const Value& v, const FieldDef& def) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw DataPacketError("Value of column '" + def.Name + "' does not match its type");
}

void WriteValue(Writer& w, const FieldDef& def, const Value& v) {
  // A NULL is only the marker byte 1, whatever the column type.
  if (std::holds_alternative<std::monostate>(v)) {
    w.U8(1);
    return;
  }
  w.U8(0);
  switch (def.DataType) {
    case FieldType::String:
    case FieldType::Bcd:
      w.Text32(Expect<std::string>(v, def));
      break;
    case FieldType::Blob:
      w.Text32(Expect<Bytes>(v, def).Data);
      break;
    case FieldType::Integer: {
      std::int64_t n = Expect<std::int64_t>(v, def);
      // Integer columns travel as four bytes, so an int64 beyond 32 bits is refused rather than
      // cut.
      if (n < INT32_MIN || n > INT32_MAX)
        throw DataPacketError("Value of column '" + def.Name + "' out of range");
      // Two's complement: -1 becomes 0xFFFFFFFF, written FF FF FF FF, and ReadValue turns it back
      // into -1.
      w.U32(static_cast<std::uint32_t>(static_cast<std::int32_t>(n)));
      break;
    }
    case FieldType::LargeInt:
      w.U64(static_cast<std::uint64_t>(Expect<std::int64_t>(v, def)));
      break;
    case FieldType::Float:
      w.U64(std::bit_cast<std::uint64_t>(Expect<double>(v, def)));
      break;
    case FieldType::Boolean:
      w.U8(Expect<bool>(v, def) ? 1 : 0);
      break;
    case FieldType::DateTime: {
      const DateTime& t = Expect<DateTime>(v, def);
      // Each part is narrowed to the width of its slot; a year of -1 is written as FF FF.
      w.U16(static_cast<std::uint16_t>(static_cast<std::int16_t>(t.Year)));
      w.U8(static_cast<std::uint8_t>(t.Month));
      w.U8(static_cast<std::uint8_t>(t.Day));
      w.U8(static_cast<std::uint8_t>(t.Hour));
      w.U8(static_cast<std::uint8_t>(t.Minute));
      w.U8(static_cast<std::uint8_t>(t.Second));
      w.U16(static_cast<std::uint16_t>(t.Millisecond));
      break;
    }
  }
}

Value ReadValue(Reader& r, const FieldDef& def) {
  std::uint8_t marker = r.U8();
  if (!r.Ok()) Corrupt("row cut short");
  // A NULL carries no value bytes, whatever the column type.
  if (marker == 1) return std::monostate{};
  if (marker != 0) Corrupt("bad NULL marker");
  Value v;
  switch (def.DataType) {
    case FieldType::String:
    case FieldType::Bcd:
    case FieldType::Blob: {
      std::uint32_t n = r.U32();
      // A length past the end fails here and yields an empty view; the check after the switch
      // reports it.
      std::string_view s = r.Raw(n);
      if (def.DataType == FieldType::Blob) {
        v = Bytes{std::string(s)};
      } else {
        v = std::string(s);
      }
      break;
    }
    case FieldType::Integer:
      v = std::int64_t(static_cast<std::int32_t>(r.U32()));
      break;
    case FieldType::LargeInt:
      v = static_cast<std::int64_t>(r.U64());
      break;
    case FieldType::Float:
      v = std::bit_cast<double>(r.U64());
      break;
    case FieldType::Boolean: {
      std::uint8_t b = r.U8();
      // Checked only when the byte was really read; a missing byte is reported as cut short below.
      if (r.Ok() && b > 1) Corrupt("bad Boolean value");
      v = b == 1;
      break;
    }
    case FieldType::DateTime: {
      DateTime t;
      t.Year = static_cast<std::int16_t>(r.U16());
      t.Month = r.U8();
      t.Day = r.U8();
      t.Hour = r.U8();
      t.Minute = r.U8();
      t.Second = r.U8();
      t.Millisecond = r.U16();
      v = t;
      break;
    }
  }
  // One check covers every read made for this value.
  if (!r.Ok()) Corrupt("value of column '" + def.Name + "' cut short");
  return v;
}

}  // namespace

DataPacket SaveToDataPacket(const DataSet& data) {
  Writer w;
  // Header: magic, version, flags 0, then the column count.
  w.Raw(std::string_view(kMagic, 4));
  w.U16(kDataPacketVersion);
  w.U16(0);
  const auto& fields = data.FieldDefs();
  w.U32(static_cast<std::uint32_t>(fields.size()));
  for (const FieldDef& f : fields) {
    if (f.Name.size() > UINT16_MAX) throw DataPacketError("Column name too long");
    w.U16(static_cast<std::uint16_t>(f.Name.size()));
    w.Raw(f.Name);
    w.U8(static_cast<std::uint8_t>(f.DataType));
    w.U32(f.Size);
  }
  w.U32(static_cast<std::uint32_t>(data.Rows().size()));
  for (const Row& row : data.Rows()) {
    // Each row must hold a value for every column; values go in column order, matching the
    // definitions written above.
    for (std::size_t i = 0; i < fields.size(); ++i) WriteValue(w, fields[i], row[i]);
  }
  return DataPacket(w.Take());
}

void MemTable::LoadFromDataPacket(const DataPacket& packet) {
  // The default-constructed packet means none was produced; it clears the table instead of
  // failing.
  if (packet.Empty()) {
    Clear();
    return;
  }
  Reader r(packet.Bytes());
  std::string_view magic = r.Raw(4);
  std::uint16_t version = r.U16();
  std::uint16_t flags = r.U16();
  std::uint32_t columns = r.U32();
  // The four header reads are checked together, so a packet shorter than 12 bytes fails here.
  if (!r.Ok() || magic != std::string_view(kMagic, 4)) Corrupt("not a data packet");
  if (version != kDataPacketVersion) Corrupt("version " + std::to_string(version) + " is not supported");
  if (flags != 0) Corrupt("unknown flags");
  // Each column takes at least 7 bytes: a count beyond that is a lie.
  if (columns > r.Left() / 7) Corrupt("column count larger than the packet");
  // Bounding the count first keeps a forged count from allocating a huge vector.
  std::vector<FieldDef> fields(columns);
  for (FieldDef& f : fields) {
    std::uint16_t n = r.U16();
    f.Name = std::string(r.Raw(n));
    std::uint8_t type = r.U8();
    f.Size = r.U32();
    if (!r.Ok()) Corrupt("column list cut short");
    // The type is checked before the cast, so no out-of-range FieldType is ever stored.
    if (!KnownType(type)) Corrupt("unknown type " + std::to_string(type) + " of column '" + f.Name + "'");
    f.DataType = static_cast<FieldType>(type);
  }
  std::uint32_t rowCount = r.U32();
  if (!r.Ok()) Corrupt("row count missing");
  // Every value takes at least its marker byte.
  if (columns == 0 ? rowCount != 0 : rowCount > r.Left() / columns)
    Corrupt("row count larger than the packet");
  // The bound above caps this allocation: with 3 columns and 10 bytes left, at most 3 rows are
  // accepted; with no columns, only zero rows are.
  std::vector<Row> rows(rowCount);
  for (Row& row : rows) {
    row.reserve(columns);
    for (const FieldDef& f : fields) row.push_back(ReadValue(r, f));
  }
  // Trailing bytes are refused, since the layout allows nothing after the last row.
  if (r.Left() != 0) Corrupt("bytes after the last row");
  // Only a fully checked packet replaces the table; a Corrupt above leaves the old contents in
  // place.
  Reset(std::move(fields), std::move(rows));
}

}  // namespace korvan::odbc
