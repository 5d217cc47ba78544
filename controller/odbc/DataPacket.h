#pragma once
// Data packets: a result set serialized whole (columns with names and types,
// every row, NULLs), so that it can be handed over and loaded elsewhere.
//
// Layout, version 1. All integers little-endian; texts are UTF-8 with a length
// in front, no terminator.
//
//   offset  size  field
//   0       4     magic "KZDP"
//   4       2     format version, 1
//   6       2     flags, 0 (a reader refuses other values)
//   8       4     column count C
//           C x   column: u16 name length, name bytes, u8 type (FieldType), u32 size
//           4     row count R
//           R x   row: C values, each a u8 marker (0 = value, 1 = NULL) and,
//                 for a value, by the column's type:
//                   String, Bcd, Blob  u32 length, bytes
//                   Integer            i32
//                   LargeInt           i64
//                   Float              f64 (IEEE 754 bits as u64)
//                   Boolean            u8, 0 or 1
//                   DateTime           i16 year, u8 month, u8 day, u8 hour,
//                                      u8 minute, u8 second, u16 millisecond
//   end     -     nothing may follow the last row
//
// A reader checks every length against the bytes left and raises
// DataPacketError on any inconsistency, never reading past the end.
#include <string>
#include <string_view>

#include "controller/odbc/DataSet.h"

namespace korvan::odbc {

class DataPacketError : public plat::Exception {
 public:
  using plat::Exception::Exception;
};

// The bytes of one packet, or the empty value when no packet was produced.
// A result without rows still makes a packet (it carries its columns).
class DataPacket {
 public:
  DataPacket() = default;
  explicit DataPacket(std::string bytes) : bytes_(std::move(bytes)), empty_(false) {}
  bool Empty() const { return empty_; }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
  bool empty_ = true;
};

inline constexpr std::uint16_t kDataPacketVersion = 1;

// Serializes every column and every row (not the cursor, not a pending append).
DataPacket SaveToDataPacket(const DataSet& data);

// An in-memory table that a receiver loads from a packet.
class MemTable : public DataSet {
 public:
  MemTable() = default;
  // An empty packet leaves the table without columns or rows.
  void LoadFromDataPacket(const DataPacket& packet);
};

}  // namespace korvan::odbc
