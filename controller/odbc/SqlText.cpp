/*
 * Builds bracket-quoted names and use statements, and compares text ignoring ASCII case, for the
 * SQL the controller access writes.
 */
#include "controller/odbc/SqlText.h"

namespace korvan::odbc {

std::string QuotedName(std::string_view name) {
  std::string out = "[";
  for (char c : name) {
    out += c;
    // Example: a]b becomes [a]]b].
    if (c == ']') out += ']';
  }
  return out + "]";
}

std::string UseStatement(std::string_view databaseName) { return "use " + QuotedName(Trim(databaseName)); }

bool SameTextAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && korvan::UpperAscii(a) == korvan::UpperAscii(b);
}

}  // namespace korvan::odbc
