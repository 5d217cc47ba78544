/*
 * Checks TryParseMark against a table of lines. It accepts decimal or hexadecimal ($ or 0x)
 * numbers with leading spaces and at most one sign, within the signed 32-bit range. It rejects
 * everything else, including trailing spaces, tabs, inner blanks, double signs and non-ASCII
 * digits.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "launcher/state/Mark.h"

namespace {

using korvan::state::TryParseMark;

// One table row: value is what TryParseMark must leave in its output, 0 whenever ok is false.
struct Case {
  std::string line;
  bool ok;
  std::int32_t value;
};

TEST(MarkSyntax, Table) {
  const Case cases[] = {
      // decimal
      {"42", true, 42},
      {"0", true, 0},
      {"00042", true, 42},
      {"  42", true, 42},
      {"+42", true, 42},
      {"-42", true, -42},
      {"   -7", true, -7},
      {"-0", true, 0},
      {"2147483647", true, 2147483647},
      {"-2147483648", true, INT32_MIN},
      {"000000000002147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"-2147483649", false, 0},
      {"99999999999999999999", false, 0},
      // hexadecimal
      {"$2A", true, 42},
      {"$2a", true, 42},
      {"0x2A", true, 42},
      {"0X2a", true, 42},
      {"  $10", true, 16},
      {"-$10", true, -16},
      {"+0x10", true, 16},
      {"$7FFFFFFF", true, 2147483647},
      {"-$80000000", true, INT32_MIN},
      {"$80000000", false, 0},
      {"$FFFFFFFF", false, 0},
      {"0x100000000", false, 0},
      {"$", false, 0},
      {"0x", false, 0},
      {"x10", false, 0},
      {"$$10", false, 0},
      {"$0x10", false, 0},
      {"0x$10", false, 0},
      {"$1G", false, 0},
      {"1A", false, 0},
      // everything else
      {"", false, 0},
      {"   ", false, 0},
      {"42 ", false, 0},
      {"4 2", false, 0},
      {"- 42", false, 0},
      {"+-42", false, 0},
      {"--42", false, 0},
      {"+", false, 0},
      {"-", false, 0},
      {"\t42", false, 0},
      {"42\t", false, 0},
      {"4.2", false, 0},
      {"1e3", false, 0},
      {"abc", false, 0},
      {"\xEF\xBC\x94\xEF\xBC\x92", false, 0},  // full-width digits
  };
  for (const Case& c : cases) {
    // The output starts at 12345, a value no case expects, so the check below proves that every
    // failing parse sets it to 0.
    std::int32_t value = 12345;
    EXPECT_EQ(TryParseMark(c.line, value), c.ok) << '"' << c.line << '"';
    EXPECT_EQ(value, c.value) << '"' << c.line << '"';
  }
}

}  // namespace
