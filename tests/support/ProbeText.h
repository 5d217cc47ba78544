#pragma once
// What the small probe programs share for the lines they print for their
// Python drivers: a string as a JSON string, and bytes given in hex.
#include <cstdio>
#include <string>

namespace korvan::testing {

// `s` as a JSON string: quotes and backslashes escaped, control bytes as \u00XX,
// other bytes as they are.
inline std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

// The bytes that pairs of hex digits give.
inline std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

}  // namespace korvan::testing
