/*
 * Percent-encodes an object key for the request path: blanks, controls, non-ASCII bytes and # ? %
 * + become %XX, e.g. "a b" → "a%20b"; others pass, "/" included.
 */
#include "launcher/storage/KeyEncoding.h"

namespace korvan::storage {

std::string EncodeKeyForUrl(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size() * 3);
  for (unsigned char c : key) {
    bool escape = c <= ' ' || c >= 0x7F || c == '#' || c == '?' || c == '%' || c == '+';
    if (escape) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace korvan::storage
