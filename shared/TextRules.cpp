/*
 * Trim drops bytes up to 0x20 from both ends. QuotedSql wraps a text in single quotes and doubles
 * each inner one.
 */
#include "shared/TextRules.h"

namespace korvan {

std::string Trim(std::string_view text) {
  std::size_t b = 0, e = text.size();
  while (b < e && static_cast<unsigned char>(text[b]) <= 0x20) ++b;
  while (e > b && static_cast<unsigned char>(text[e - 1]) <= 0x20) --e;
  return std::string(text.substr(b, e - b));
}

std::string QuotedSql(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    // For example, it's becomes 'it''s'.
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

}  // namespace korvan
