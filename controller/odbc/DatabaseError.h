#pragma once
// Every failure of the ODBC engine: the driver's diagnostic records, or a
// failure this layer found itself.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace korvan::odbc {

struct DiagRecord {
  std::string SqlState;  // five characters, "08001"
  std::int32_t NativeError = 0;
  std::string Message;  // as the driver gives it, "[FreeTDS][SQL Server]..."
};

// A database failure. Its message is the first record's text, as users are
// shown it; all records stay available for logs.
class DatabaseError : public plat::Exception {
 public:
  explicit DatabaseError(std::vector<DiagRecord> records);
  // A failure found by this layer itself, not reported by the driver.
  explicit DatabaseError(std::string message);
  const std::vector<DiagRecord>& Records() const { return records_; }
  std::string SqlState() const { return records_.empty() ? std::string() : records_.front().SqlState; }
  std::int32_t NativeError() const { return records_.empty() ? 0 : records_.front().NativeError; }
  // Every record on its own line: "SQLSTATE 08001, native 0: text".
  std::string LogText() const;

 private:
  std::vector<DiagRecord> records_;
};

}  // namespace korvan::odbc
