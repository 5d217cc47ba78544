#pragma once
// A result set held in memory: typed columns, all rows, a current-row cursor.
// The query of a database connection and the table loaded from a data packet
// both walk their rows through this one class.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/Error.h"

namespace korvan::odbc {

// Column types as they travel in data packets; the numbers are part of the
// packet format and never change.
enum class FieldType : std::uint8_t {
  String = 1,    // text, UTF-8
  Integer = 2,   // 32-bit signed
  LargeInt = 3,  // 64-bit signed
  Float = 4,     // IEEE double
  Boolean = 5,
  DateTime = 6,  // calendar date and wall-clock time, no zone
  Bcd = 7,       // exact decimal, kept as its text ("-12.50")
  Blob = 8,      // raw bytes
};

struct DateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  bool operator==(const DateTime&) const = default;
};

struct Bytes {
  std::string Data;
  bool operator==(const Bytes&) const = default;
};

// monostate is NULL.
using Value = std::variant<std::monostate, std::int64_t, double, bool, std::string, DateTime, Bytes>;

struct FieldDef {
  std::string Name;
  FieldType DataType = FieldType::String;
  std::uint32_t Size = 0;  // declared length or precision; 0 when not known
  bool operator==(const FieldDef&) const = default;
};

using Row = std::vector<Value>;

// std::visit with one lambda per alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;

// A column error (unknown name, value of the wrong kind): what the user sees.
class DataSetError : public plat::Exception {
 public:
  using plat::Exception::Exception;
};

class DataSet;

// A column of the current row. Cheap to copy; valid while its data set lives.
class Field {
 public:
  bool IsNull() const;
  const odbc::Value& Value() const;
  std::int32_t AsInteger() const;  // text converts when it is a number; NULL is 0
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  std::string AsString() const;  // NULL is ""
  bool AsBoolean() const;

  // Only while a row is being appended.
  void SetValue(odbc::Value value) const;
  void SetAsString(std::string_view text) const { SetValue(std::string(text)); }
  void SetAsInteger(std::int64_t number) const { SetValue(number); }

 private:
  friend class DataSet;
  Field(DataSet& owner, std::size_t index) : owner_(&owner), index_(index) {}
  const std::string& FieldName() const;  // for error texts
  DataSet* owner_;
  std::size_t index_;
};

class DataSet {
 public:
  DataSet() = default;
  DataSet(std::vector<FieldDef> fields, std::vector<Row> rows);
  virtual ~DataSet() = default;
  DataSet(DataSet&&) = default;
  DataSet& operator=(DataSet&&) = default;
  DataSet(const DataSet&) = delete;
  DataSet& operator=(const DataSet&) = delete;

  const std::vector<FieldDef>& FieldDefs() const { return fields_; }
  const std::vector<Row>& Rows() const { return rows_; }
  std::size_t RecordCount() const { return rows_.size(); }

  bool IsEmpty() const { return rows_.empty(); }
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  void First();
  void Next();
  void Prior();
  void Last();

  // Letter case of the name is ignored; an unknown name raises DataSetError.
  Field FieldByName(std::string_view name);
  Field Fields(std::size_t index);

  // A new row at the end, all NULL, becomes current; its columns are set with
  // Field::SetValue, then Post keeps it (Cancel drops it).
  void Append();
  virtual void Post();
  void Cancel();

 protected:
  bool Appending() const { return appending_; }
  void Reset(std::vector<FieldDef> fields, std::vector<Row> rows);
  void Clear();
  // Columns that were given a value since Append, in column order.
  const std::vector<bool>& AssignedColumns() const { return assigned_; }
  const Row& PendingRow() const { return pending_; }
  void KeepAppendedRow();

 private:
  friend class Field;
  // The column's index; npos when there is none of that name.
  std::size_t FindField(std::string_view name) const;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);
  const Value& CurrentValue(std::size_t index) const;
  void SetCurrentValue(std::size_t index, Value value);

  std::vector<FieldDef> fields_;
  std::vector<Row> rows_;
  std::size_t cursor_ = 0;
  bool eof_ = true, bof_ = true;
  bool appending_ = false;
  Row pending_;
  std::vector<bool> assigned_;
};

}  // namespace korvan::odbc
