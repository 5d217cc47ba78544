#pragma once
// A TDS pre-login exchange of our own, in a connection of its own: what a SQL
// Server answers about TLS before any login, asked when a driver's failure
// cannot tell "the server offers no TLS" from "the TLS handshake broke".
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvan::odbc {

// The ENCRYPTION option's values in a server's answer.
enum class PreLoginEncryption : std::uint8_t { Off = 0, On = 1, NotSupported = 2, Required = 3 };

// A PRELOGIN message (header included) from a client that asks for TLS on the
// whole session, so that a server which offers TLS answers "On" or "Required".
std::string PreLoginRequest();

// The ENCRYPTION option of a server's answer to it (the whole message, header
// included); none when the bytes are no such answer.
std::optional<PreLoginEncryption> ReadPreLoginEncryption(std::string_view reply);

// How many bytes the answer has in all, once its 8-byte header has arrived; 0
// before.
std::size_t PreLoginReplySize(std::string_view received);

struct PreLoginAnswer {
  std::optional<PreLoginEncryption> Encryption;
  std::string Failure;  // why there is no answer: unreachable, silent, unreadable
};

// Sends the request to host:port and reads the answer, all by the deadline.
PreLoginAnswer AskPreLogin(const std::string& host, std::uint16_t port,
                           std::chrono::steady_clock::time_point deadline);

}  // namespace korvan::odbc
