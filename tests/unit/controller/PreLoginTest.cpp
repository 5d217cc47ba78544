#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "controller/odbc/PreLogin.h"

using korvan::odbc::PreLoginEncryption;
using korvan::odbc::PreLoginReplySize;
using korvan::odbc::PreLoginRequest;
using korvan::odbc::ReadPreLoginEncryption;

namespace {

// A server's answer as the database stand-in sends it: version 16.0.1000,
// encryption "not supported" (the byte at 40), no instance, no MARS. Its
// ENCRYPTION option entry is at 13 (token), 14-15 (offset), 16-17 (length).
const std::string kReply(
    "\x04\x01\x00\x2b\x00\x00\x01\x00\x00\x00\x1a\x00\x06\x01\x00\x20\x00\x01\x02\x00\x21\x00\x01\x03\x00\x22"
    "\x00\x00\x04\x00\x22\x00\x01\xff\x10\x00\x03\xe8\x00\x00\x02\x00\x00",
    43);

std::string With(std::string bytes, std::size_t at, char value) {
  bytes.at(at) = value;
  return bytes;
}

}  // namespace

// Only a well-formed answer with a known ENCRYPTION value counts: anything
// else must not pass for "the server offers no TLS".
TEST(PreLogin, ReadsTheEncryptionAnswerAndNothingElse) {
  struct Case {
    const char* what;
    std::string reply;
    std::optional<PreLoginEncryption> expected;
  } cases[] = {
      {"not supported", kReply, PreLoginEncryption::NotSupported},
      {"on", With(kReply, 40, 1), PreLoginEncryption::On},
      {"required", With(kReply, 40, 3), PreLoginEncryption::Required},
      {"off: the login only", With(kReply, 40, 0), PreLoginEncryption::Off},
      {"a value not known here", With(kReply, 40, '\x82'), std::nullopt},
      {"not an answer packet", With(kReply, 0, 0x12), std::nullopt},
      {"cut short", kReply.substr(0, 40), std::nullopt},
      {"header only", kReply.substr(0, 8), std::nullopt},
      {"nothing", "", std::nullopt},
      {"longer than what arrived", With(kReply, 3, 0x40), std::nullopt},
      {"no encryption option", With(kReply, 13, 0x06), std::nullopt},
      {"option value past the end", With(kReply, 15, 0x60), std::nullopt},
      {"option of no length", With(kReply, 17, 0), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReadPreLoginEncryption(c.reply), c.expected);
  }
}

TEST(PreLogin, ReplySizeComesFromTheHeaderOnceItIsThere) {
  EXPECT_EQ(PreLoginReplySize(""), 0u);
  EXPECT_EQ(PreLoginReplySize(kReply.substr(0, 7)), 0u);
  EXPECT_EQ(PreLoginReplySize(kReply.substr(0, 8)), 43u);
}

// The request is a PRELOGIN packet whose length and option table hold
// together and which asks for TLS on the whole session: a server that offers
// TLS answers it with "on" or "required", never "not supported".
TEST(PreLogin, RequestAsksForTlsOnTheWholeSession) {
  const std::string request = PreLoginRequest();
  EXPECT_EQ(request.front(), '\x12');
  EXPECT_EQ(PreLoginReplySize(request), request.size());
  EXPECT_EQ(ReadPreLoginEncryption(With(request, 0, 0x04)), PreLoginEncryption::On);
}
