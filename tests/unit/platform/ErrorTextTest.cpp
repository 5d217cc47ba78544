#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

#include "platform/Error.h"

namespace {

template <typename E>
std::exception_ptr Caught(E thrown) {
  try {
    throw thrown;
  } catch (...) {
    return std::current_exception();
  }
}

}  // namespace

TEST(ErrorText, GivesTheMessageOfAnyStandardExceptionAndTheFallbackForTheRest) {
  struct Case {
    const char* what;
    std::exception_ptr error;
    std::string text;
  } cases[] = {
      {"ours", Caught(plat::Exception("Stream read error")), "Stream read error"},
      {"system, full message", Caught(plat::SystemError("Cannot open file \"C:\\a\". Denied", 5, "Denied")),
       "Cannot open file \"C:\\a\". Denied"},
      {"library's", Caught(std::length_error("vector")), "vector"},
      {"no text", Caught(42), "(no text)"},
      {"nothing caught", nullptr, "(no text)"},
  };
  for (const auto& c : cases) EXPECT_EQ(plat::ErrorText(c.error), c.text) << c.what;
  EXPECT_EQ(plat::ErrorText(Caught(42), "an error that carries no text"), "an error that carries no text");
  EXPECT_EQ(plat::ErrorText(Caught(std::runtime_error("")), "fallback"), "");
}
