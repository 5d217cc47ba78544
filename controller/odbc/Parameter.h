#pragma once
// Values bound to the `?` markers of a statement, in order, so that no value
// is ever pasted into SQL text. This header needs no ODBC or system header.
#include <cstdint>
#include <string>
#include <vector>

#include "controller/odbc/DatabaseError.h"

namespace korvan::odbc {

class Parameter {
 public:
  enum class Kind : std::uint8_t { Text, Integer, Null };

  // A VARCHAR value, sent in Windows-1252 (the code page of the controller's
  // VARCHAR columns). Raises DatabaseError, naming the character, when the
  // UTF-8 text holds one that Windows-1252 cannot: the server would store a
  // '?' in its place.
  static Parameter Text(std::string utf8);
  static Parameter Integer(std::int32_t value);
  static Parameter Null();

  Kind Type() const { return kind_; }
  const std::string& Utf8() const { return text_; }
  std::int32_t Number() const { return number_; }

 private:
  Parameter(Kind kind, std::string text, std::int32_t number)
      : kind_(kind), text_(std::move(text)), number_(number) {}
  Kind kind_;
  std::string text_;
  std::int32_t number_;
};

using Parameters = std::vector<Parameter>;

// The text in Windows-1252, one byte a character; raises as Parameter::Text.
std::string ToWindows1252(const std::string& utf8);

}  // namespace korvan::odbc
