/*
 * Implements the row cursor, column lookup, value conversions and row appending of DataSet and its
 * Field views. A Field holds only its owner and a column index, so every read goes through
 * CurrentValue. CurrentValue returns the pending row while appending and the cursor's row
 * otherwise. Conversions between kinds meet in AsLargeInt, which AsInteger, AsFloat and AsBoolean
 * fall back on. Moving the cursor or starting a new append drops an unposted row, so Append, the
 * SetValue calls and Post must run with no move in between.
 */
#include "controller/odbc/DataSet.h"

#include <charconv>
#include <cstdio>

#include "controller/odbc/SqlText.h"

namespace korvan::odbc {

namespace {

std::int64_t ParseInteger(std::string_view text) {
  std::string trimmed = Trim(text);
  std::string_view digits = trimmed;
  // from_chars accepts no leading '+', so one is stripped: "+42" parses as 42.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  std::int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // The whole text must be used: "42x" stops before 'x' and is refused. An empty text, or one
  // beyond the int64 range, fails too.
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) {
    throw DataSetError("'" + std::string(text) + "' is not a valid integer value");
  }
  return value;
}

double ParseFloat(std::string_view text) {
  std::string trimmed = Trim(text);
  double value = 0;
  auto [end, ec] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), value);
  // Same rule as ParseInteger: "1.5" passes, while "1.5kg" or an empty text raises.
  if (trimmed.empty() || ec != std::errc() || end != trimmed.data() + trimmed.size()) {
    throw DataSetError("'" + std::string(text) + "' is not a valid floating point value");
  }
  return value;
}

}  // namespace

// ---- Field ----

const std::string& Field::FieldName() const { return owner_->fields_[index_].Name; }
const Value& Field::Value() const { return owner_->CurrentValue(index_); }
bool Field::IsNull() const { return std::holds_alternative<std::monostate>(Value()); }

std::int64_t Field::AsLargeInt() const {
  // NULL reads as 0, true as 1, text through ParseInteger, and a double truncated toward zero (2.9
  // gives 2, -2.9 gives -2); a date or bytes raise.
  return std::visit(Overload{
                        [](std::monostate) -> std::int64_t { return 0; },
                        [](std::int64_t v) { return v; },
                        [](double v) { return static_cast<std::int64_t>(v); },
                        [](bool v) -> std::int64_t { return v ? 1 : 0; },
                        [](const std::string& v) { return ParseInteger(v); },
                        [this](const DateTime&) -> std::int64_t {
                          throw DataSetError("Field '" + FieldName() + "' cannot be read as an integer");
                        },
                        [this](const Bytes&) -> std::int64_t {
                          throw DataSetError("Field '" + FieldName() + "' cannot be read as an integer");
                        },
                    },
                    Value());
}

std::int32_t Field::AsInteger() const {
  std::int64_t v = AsLargeInt();
  // The range is checked on the 64-bit result, so 3000000000 raises rather than wrapping.
  if (v < INT32_MIN || v > INT32_MAX) {
    throw DataSetError("Value " + std::to_string(v) + " of field '" + FieldName() + "' is out of range");
  }
  return static_cast<std::int32_t>(v);
}

double Field::AsFloat() const {
  if (const auto* d = std::get_if<double>(&Value())) return *d;
  // Text goes through ParseFloat here, so "1.5" gives 1.5 where AsLargeInt would refuse it.
  if (const auto* s = std::get_if<std::string>(&Value())) return ParseFloat(*s);
  // NULL, integers and booleans reach double through AsLargeInt; a date or bytes raise there.
  return static_cast<double>(AsLargeInt());
}

bool Field::AsBoolean() const {
  if (const auto* b = std::get_if<bool>(&Value())) return *b;
  // Any other kind counts as true when its integer is nonzero: text "0" is false and text "abc"
  // raises.
  return AsLargeInt() != 0;
}

std::string Field::AsString() const {
  return std::visit(Overload{
                        [](std::monostate) { return std::string(); },
                        [](std::int64_t v) { return std::to_string(v); },
                        [](double v) {
                          char buf[64];
                          // to_chars gives the shortest text that reads back as the same double,
                          // so 0.5 becomes "0.5"; 64 bytes is more than that needs.
                          auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
                          return std::string(buf, end);
                        },
                        [](bool v) { return std::string(v ? "True" : "False"); },
                        [](const std::string& v) { return v; },
                        [](const DateTime& t) {
                          char buf[40];
                          // Milliseconds are written only when nonzero, so a whole second keeps
                          // the shorter form.
                          if (t.Millisecond != 0) {
                            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", t.Year,
                                          t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond);
                          } else {
                            std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", t.Year, t.Month,
                                          t.Day, t.Hour, t.Minute, t.Second);
                          }
                          return std::string(buf);
                        },
                        [](const Bytes& b) { return b.Data; },
                    },
                    Value());
}

// Raises unless the data set is appending; see SetCurrentValue.
void Field::SetValue(odbc::Value value) const { owner_->SetCurrentValue(index_, std::move(value)); }

// ---- DataSet ----

DataSet::DataSet(std::vector<FieldDef> fields, std::vector<Row> rows) {
  Reset(std::move(fields), std::move(rows));
}

// Any pending append is dropped, and the cursor returns to the first row through First.
void DataSet::Reset(std::vector<FieldDef> fields, std::vector<Row> rows) {
  fields_ = std::move(fields);
  rows_ = std::move(rows);
  appending_ = false;
  pending_.clear();
  assigned_.clear();
  First();
}

void DataSet::Clear() { Reset({}, {}); }

void DataSet::First() {
  Cancel();
  cursor_ = 0;
  bof_ = true;
  // On an empty set both Bof and Eof are true, so a loop until Eof runs zero times.
  eof_ = rows_.empty();
}

void DataSet::Next() {
  Cancel();
  // At the last row the cursor stays put and only Eof is set: with 3 rows, Next from row 2 leaves
  // the cursor at 2.
  if (cursor_ + 1 < rows_.size()) {
    ++cursor_;
    bof_ = false;
  } else {
    eof_ = true;
  }
}

void DataSet::Prior() {
  Cancel();
  // At the first row the cursor stays put and Bof is set; moving back clears Eof but leaves Bof as
  // it was.
  if (cursor_ > 0 && !rows_.empty()) {
    --cursor_;
    eof_ = false;
  } else {
    bof_ = true;
  }
}

// As the walk of a result has always worked: Last stands on the last row and
// reports the end reached, so "Last, First, loop until Eof" reads every row.
void DataSet::Last() {
  Cancel();
  cursor_ = rows_.empty() ? 0 : rows_.size() - 1;
  eof_ = true;
  // Bof is true here only when there are no rows.
  bof_ = rows_.empty();
}

std::size_t DataSet::FindField(std::string_view name) const {
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    // When names repeat, the first column with the name wins.
    if (SameTextAscii(fields_[i].Name, name)) return i;
  }
  return npos;
}

Field DataSet::FieldByName(std::string_view name) {
  std::size_t i = FindField(name);
  if (i == npos) throw DataSetError("Field '" + std::string(name) + "' not found");
  return Field(*this, i);
}

Field DataSet::Fields(std::size_t index) {
  if (index >= fields_.size()) throw DataSetError("Field index " + std::to_string(index) + " out of range");
  return Field(*this, index);
}

const Value& DataSet::CurrentValue(std::size_t index) const {
  // While appending, every Field reads the pending row, not the cursor's row.
  if (appending_) return pending_[index];
  if (rows_.empty()) throw DataSetError("No current record");
  // After Eof the cursor stays on the last row, so reading there still gives that row.
  return rows_[cursor_][index];
}

void DataSet::SetCurrentValue(std::size_t index, Value value) {
  if (!appending_) throw DataSetError("Dataset not in insert mode");
  pending_[index] = std::move(value);
  // Marks the column for AssignedColumns, which tells a column set to NULL apart from one never
  // set.
  assigned_[index] = true;
}

void DataSet::Append() {
  // Starting an append discards any earlier unposted one.
  Cancel();
  appending_ = true;
  pending_.assign(fields_.size(), Value{});
  assigned_.assign(fields_.size(), false);
}

void DataSet::Post() {
  // Post without a prior Append does nothing.
  if (!appending_) return;
  KeepAppendedRow();
}

void DataSet::KeepAppendedRow() {
  // The new row becomes current at the end of the set, and both Bof and Eof are cleared.
  rows_.push_back(std::move(pending_));
  appending_ = false;
  pending_.clear();
  assigned_.clear();
  cursor_ = rows_.size() - 1;
  eof_ = bof_ = false;
}

void DataSet::Cancel() {
  // The cursor is not moved; it stays on the row it was on before Append.
  appending_ = false;
  pending_.clear();
  assigned_.clear();
}

}  // namespace korvan::odbc
