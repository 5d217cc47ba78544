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

// Column types as they travel in data packets; the numbers are part of the
// packet format and never change.
enum class TFieldType : std::uint8_t {
  ftString = 1,    // text, UTF-8
  ftInteger = 2,   // 32-bit signed
  ftLargeint = 3,  // 64-bit signed
  ftFloat = 4,     // IEEE double
  ftBoolean = 5,
  ftDateTime = 6,  // calendar date and wall-clock time, no zone
  ftBCD = 7,       // exact decimal, kept as its text ("-12.50")
  ftBlob = 8,      // raw bytes
};

struct TDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, Millisecond = 0;
  bool operator==(const TDateTime&) const = default;
};

struct TBytes {
  std::string Data;
  bool operator==(const TBytes&) const = default;
};

// monostate is NULL.
using TValue = std::variant<std::monostate, std::int64_t, double, bool, std::string, TDateTime, TBytes>;

struct TFieldDef {
  std::string Name;
  TFieldType DataType = TFieldType::ftString;
  std::uint32_t Size = 0;  // declared length or precision; 0 when not known
  bool operator==(const TFieldDef&) const = default;
};

using TRow = std::vector<TValue>;

namespace korvan {
// std::visit with one lambda per alternative.
template <class... F>
struct Overload : F... {
  using F::operator()...;
};
template <class... F>
Overload(F...) -> Overload<F...>;
}  // namespace korvan

// A column error (unknown name, value of the wrong kind): what the user sees.
class TDataSetError : public plat::Exception {
 public:
  using plat::Exception::Exception;
};

class TDataSet;

// A column of the current row. Cheap to copy; valid while its data set lives.
class TField {
 public:
  const std::string& FieldName() const;
  TFieldType DataType() const;
  bool IsNull() const;
  const TValue& Value() const;
  std::int32_t AsInteger() const;  // text converts when it is a number; NULL is 0
  std::int64_t AsLargeInt() const;
  double AsFloat() const;
  std::string AsString() const;  // NULL is ""
  bool AsBoolean() const;

  // Only while a row is being appended.
  void SetValue(TValue value) const;
  void SetAsString(std::string_view text) const { SetValue(std::string(text)); }
  void SetAsInteger(std::int64_t number) const { SetValue(number); }
  void Clear() const { SetValue(std::monostate{}); }

 private:
  friend class TDataSet;
  TField(TDataSet& owner, std::size_t index) : owner_(&owner), index_(index) {}
  TDataSet* owner_;
  std::size_t index_;
};

class TDataSet {
 public:
  TDataSet() = default;
  TDataSet(std::vector<TFieldDef> fields, std::vector<TRow> rows);
  virtual ~TDataSet() = default;
  TDataSet(TDataSet&&) = default;
  TDataSet& operator=(TDataSet&&) = default;
  TDataSet(const TDataSet&) = delete;
  TDataSet& operator=(const TDataSet&) = delete;

  const std::vector<TFieldDef>& FieldDefs() const { return fields_; }
  const std::vector<TRow>& Rows() const { return rows_; }
  std::size_t RecordCount() const { return rows_.size(); }
  std::size_t RecNo() const { return cursor_; }  // 0-based

  bool IsEmpty() const { return rows_.empty(); }
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  void First();
  void Next();
  void Prior();
  void Last();

  // Letter case of the name is ignored; an unknown name raises TDataSetError.
  TField FieldByName(std::string_view name);
  TField Fields(std::size_t index);
  // nullptr-free lookup: npos when absent.
  std::size_t FindField(std::string_view name) const;
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  // A new row at the end, all NULL, becomes current; its columns are set with
  // TField::SetValue, then Post keeps it (Cancel drops it).
  void Append();
  virtual void Post();
  void Cancel();
  bool Appending() const { return appending_; }

 protected:
  void Reset(std::vector<TFieldDef> fields, std::vector<TRow> rows);
  void Clear();
  // Columns that were given a value since Append, in column order.
  const std::vector<bool>& AssignedColumns() const { return assigned_; }
  const TRow& PendingRow() const { return pending_; }
  void KeepAppendedRow();

 private:
  friend class TField;
  const TValue& CurrentValue(std::size_t index) const;
  void SetCurrentValue(std::size_t index, TValue value);

  std::vector<TFieldDef> fields_;
  std::vector<TRow> rows_;
  std::size_t cursor_ = 0;
  bool eof_ = true, bof_ = true;
  bool appending_ = false;
  TRow pending_;
  std::vector<bool> assigned_;
};
