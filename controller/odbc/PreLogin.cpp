/*
 * Builds a TDS PRELOGIN message, reads the ENCRYPTION option out of a server's reply, and runs
 * that exchange over a TCP connection of its own. AskPreLogin sends PreLoginRequest's bytes. It
 * then reads until the total length given in the reply's header (PreLoginReplySize) has arrived,
 * the stream ends, or 4096 bytes are in. The bytes then go to ReadPreLoginEncryption. Network
 * failures reported as plat::Exception become text in the answer's Failure instead of escaping, as
 * does a reply with no readable option.
 */
#include "controller/odbc/PreLogin.h"

#include "platform/Error.h"
#include "platform/Tcp.h"

namespace korvan::odbc {
namespace {

// Packet types for the request and the server's reply, and the status bit that marks a packet as
// the last of its message.
constexpr std::uint8_t kPacketPreLogin = 0x12, kPacketReply = 0x04, kStatusEndOfMessage = 0x01;
constexpr std::uint8_t kOptionVersion = 0x00, kOptionEncryption = 0x01, kOptionInstance = 0x02,
                       kOptionThreadId = 0x03, kOptionMars = 0x04, kOptionEnd = 0xFF;
constexpr std::size_t kHeaderSize = 8;
// A pre-login answer is a few dozen bytes; anything past a packet is not one.
constexpr std::size_t kLargestReply = 4096;

// Most significant byte first. The caller makes sure that bytes at and at + 1 exist.
std::uint16_t BigEndian16(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>((static_cast<std::uint8_t>(bytes[at]) << 8) |
                                    static_cast<std::uint8_t>(bytes[at + 1]));
}

// Only the low 16 bits of the value are written.
void PutBigEndian16(std::string& out, std::size_t value) {
  out += static_cast<char>((value >> 8) & 0xFF);
  out += static_cast<char>(value & 0xFF);
}

}  // namespace

std::string PreLoginRequest() {
  struct Option {
    std::uint8_t token;
    std::string value;
  };
  const Option options[] = {
      {kOptionVersion, std::string("\x09\x00\x00\x00\x00\x00", 6)},
      {kOptionEncryption, std::string(1, static_cast<char>(PreLoginEncryption::On))},
      {kOptionInstance, std::string(1, '\0')},  // no instance name to check
      {kOptionThreadId, std::string(4, '\0')},
      {kOptionMars, std::string(1, '\0')},
  };
  std::string table, data;
  // Each table entry is 5 bytes (token, 2-byte offset, 2-byte length), plus 1 for the end token.
  // With five options the data starts at offset 26 of the payload.
  const std::size_t dataStart = 5 * std::size(options) + 1;
  for (const Option& o : options) {
    table += static_cast<char>(o.token);
    // Offsets count from the start of the payload, after the 8-byte header. The first option gets
    // offset 26 and length 6, the second offset 32 and length 1, and so on.
    PutBigEndian16(table, dataStart + data.size());
    PutBigEndian16(table, o.value.size());
    data += o.value;
  }
  table += static_cast<char>(kOptionEnd);
  std::string message;
  message += static_cast<char>(kPacketPreLogin);
  message += static_cast<char>(kStatusEndOfMessage);
  // The length counts the header too: 8 + 26 table bytes + 13 data bytes = 47.
  PutBigEndian16(message, kHeaderSize + table.size() + data.size());
  message += std::string("\x00\x00\x01\x00", 4);  // session 0, packet 1, window 0
  return message + table + data;
}

std::size_t PreLoginReplySize(std::string_view received) {
  // Bytes 2 and 3 of the header hold the message's total length.
  return received.size() < kHeaderSize ? 0 : BigEndian16(received, 2);
}

std::optional<PreLoginEncryption> ReadPreLoginEncryption(std::string_view reply) {
  // Only a reply packet is read.
  if (reply.size() < kHeaderSize || static_cast<std::uint8_t>(reply[0]) != kPacketReply) return std::nullopt;
  const std::size_t length = BigEndian16(reply, 2);
  // A length beyond what was received means the answer is incomplete; bytes past the length are
  // ignored.
  if (length < kHeaderSize || length > reply.size()) return std::nullopt;
  const std::string_view payload = reply.substr(kHeaderSize, length - kHeaderSize);
  // Walks the 5-byte table entries and stops at the end token or at an entry cut short. Options
  // other than ENCRYPTION are skipped.
  for (std::size_t at = 0; at < payload.size(); at += 5) {
    const auto token = static_cast<std::uint8_t>(payload[at]);
    if (token == kOptionEnd || at + 5 > payload.size()) break;
    if (token != kOptionEncryption) continue;
    const std::size_t offset = BigEndian16(payload, at + 1), size = BigEndian16(payload, at + 3);
    // Only the option's first byte is read, so a size of at least 1 and an offset inside the
    // payload are enough.
    if (size < 1 || offset >= payload.size()) return std::nullopt;
    const auto value = static_cast<std::uint8_t>(payload[offset]);
    // Values above Required have no PreLoginEncryption of their own and count as no answer.
    if (value > static_cast<std::uint8_t>(PreLoginEncryption::Required)) return std::nullopt;
    return static_cast<PreLoginEncryption>(value);
  }
  return std::nullopt;
}

PreLoginAnswer AskPreLogin(const std::string& host, std::uint16_t port,
                           std::chrono::steady_clock::time_point deadline) {
  PreLoginAnswer answer;
  try {
    plat::net::TcpStream link(host, port, deadline);
    link.SendAll(PreLoginRequest());
    std::string reply;
    // Reads until the header and then the whole length given in it are in.
    while (reply.size() < kHeaderSize || reply.size() < PreLoginReplySize(reply)) {
      // Caps the total at 4096 bytes; each Receive asks only for what is left under the cap.
      if (reply.size() >= kLargestReply) break;
      std::string piece = link.Receive(kLargestReply - reply.size());
      // An empty piece means the server closed its side.
      if (piece.empty()) break;
      reply += piece;
    }
    answer.Encryption = ReadPreLoginEncryption(reply);
    // The failure text depends on whether any bytes came at all.
    if (!answer.Encryption) {
      answer.Failure = reply.empty() ? "the server closed the connection without answering"
                                     : "the server's answer is not a pre-login answer";
    }
  } catch (const plat::Exception& e) {
    answer.Failure = e.what();
  }
  return answer;
}

}  // namespace korvan::odbc
