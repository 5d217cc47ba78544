/*
 * Builds a database failure from the driver's diagnostic records, taking the first record's text
 * as the message, and formats all the records for logs.
 */
#include "controller/odbc/DatabaseError.h"

#include <utility>

namespace korvan::odbc {

DatabaseError::DatabaseError(std::vector<DiagRecord> records)
    : plat::Exception(records.empty() ? std::string() : records.front().Message),
      records_(std::move(records)) {}

DatabaseError::DatabaseError(std::string message) : plat::Exception(std::move(message)) {}

std::string DatabaseError::LogText() const {
  // Without records, as for a failure raised with only a message, the log text is that message.
  if (records_.empty()) return what();
  std::string out;
  for (const DiagRecord& r : records_) {
    if (!out.empty()) out += '\n';
    out += "SQLSTATE " + r.SqlState + ", native " + std::to_string(r.NativeError) + ": " + r.Message;
  }
  return out;
}

}  // namespace korvan::odbc
