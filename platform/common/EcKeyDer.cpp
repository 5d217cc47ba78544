#include "platform/common/EcKeyDer.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "platform/Crypto.h"
#include "platform/Error.h"

namespace plat::crypto::detail {
namespace {

constexpr std::uint8_t kInteger = 0x02, kBitString = 0x03, kOctetString = 0x04, kOid = 0x06, kSequence = 0x30,
                       kContext0 = 0xA0, kContext1 = 0xA1;
// The contents of the two object identifiers: id-ecPublicKey and prime256v1.
constexpr std::string_view kEcPublicKeyOid{"\x2a\x86\x48\xce\x3d\x02\x01", 7};
constexpr std::string_view kP256Oid{"\x2a\x86\x48\xce\x3d\x03\x01\x07", 8};
// Everything before the point, and everything before the scalar and between
// it and the point: the only forms written, and the ones P-256 always takes.
constexpr std::string_view kSpkiPrefix{
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x03\x42"
    "\x00",
    26};
constexpr std::string_view kPkcs8Prefix{
    "\x30\x81\x87\x02\x01\x00\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01"
    "\x07\x04\x6d\x30\x6b\x02\x01\x01\x04\x20",
    36};
constexpr std::string_view kPkcs8PointPrefix{"\xa1\x44\x03\x42\x00", 5};
// The order of the group: a private scalar lies in [1, n-1].
constexpr P256Scalar kOrder = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
                               0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17,
                               0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

constexpr std::string_view kBegin = "-----BEGIN PRIVATE KEY-----";
constexpr std::string_view kEnd = "-----END PRIVATE KEY-----";
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
  return text;
}

[[noreturn]] void Refuse(std::string_view subject, std::string_view what) {
  throw Exception(std::string(subject) + " " + std::string(what) + ".");
}

// Reads DER elements one after another; any element that is not the expected
// one, or whose length is not minimal or runs past the end, reads as absent.
class Reader {
 public:
  explicit Reader(std::string_view der) : rest_(der) {}
  bool AtEnd() const { return rest_.empty(); }
  bool Peek(std::uint8_t tag) const { return !rest_.empty() && static_cast<std::uint8_t>(rest_[0]) == tag; }
  std::optional<std::string_view> Next(std::uint8_t tag) {
    if (!Peek(tag) || rest_.size() < 2) return std::nullopt;
    std::size_t length = static_cast<std::uint8_t>(rest_[1]), header = 2;
    if (length == 0x81 || length == 0x82) {
      const std::size_t bytes = length - 0x80;
      if (rest_.size() < 2 + bytes) return std::nullopt;
      length = 0;
      for (std::size_t i = 0; i < bytes; ++i) length = length << 8 | static_cast<std::uint8_t>(rest_[2 + i]);
      if (length < (bytes == 1 ? 0x80u : 0x100u)) return std::nullopt;
      header += bytes;
    } else if (length >= 0x80) {  // indefinite or longer than a key needs
      return std::nullopt;
    }
    if (rest_.size() - header < length) return std::nullopt;
    const std::string_view contents = rest_.substr(header, length);
    rest_.remove_prefix(header + length);
    return contents;
  }

 private:
  std::string_view rest_;
};

void CheckAlgorithm(std::optional<std::string_view> algorithm, std::string_view subject) {
  if (!algorithm) Refuse(subject, "names no algorithm");
  Reader r(*algorithm);
  const auto oid = r.Next(kOid);
  if (!oid || *oid != kEcPublicKeyOid) Refuse(subject, "is not an EC key");
  const auto curve = r.Next(kOid);
  if (!curve || !r.AtEnd()) Refuse(subject, "does not name its curve (explicit parameters are not accepted)");
  if (*curve != kP256Oid) Refuse(subject, "is on another curve than P-256");
}

// The contents of a BIT STRING holding an uncompressed point.
P256Public ReadPoint(std::optional<std::string_view> bits, std::string_view subject) {
  if (!bits || bits->size() < 2 || (*bits)[0] != 0) Refuse(subject, "has no point");
  const std::string_view point = bits->substr(1);
  if (point[0] == 0x02 || point[0] == 0x03) Refuse(subject, "has a compressed point, which is not accepted");
  if (point.size() != 65 || point[0] != 0x04) Refuse(subject, "has no uncompressed P-256 point");
  P256Public key;
  std::copy_n(point.begin() + 1, 32, key.x.begin());
  std::copy_n(point.begin() + 33, 32, key.y.begin());
  return key;
}

std::string Point(const P256Public& key) {
  std::string out(1, '\x04');
  out.append(key.x.begin(), key.x.end());
  out.append(key.y.begin(), key.y.end());
  return out;
}

P256Private ParsePkcs8Der(std::string_view der) {
  constexpr std::string_view subject = "The private key";
  Reader top(der);
  const auto info = top.Next(kSequence);
  if (!info || !top.AtEnd()) Refuse(subject, "is not a PKCS#8 structure");
  Reader r(*info);
  if (r.Next(kInteger) != std::string_view("\0", 1))
    Refuse(subject, "is not a PKCS#8 structure of version 0");
  CheckAlgorithm(r.Next(kSequence), subject);
  const auto octets = r.Next(kOctetString);
  if (!octets) Refuse(subject, "holds no key");
  if (!r.AtEnd()) Refuse(subject, "carries attributes or more after the key, which are not accepted");

  Reader inner(*octets);
  const auto ec = inner.Next(kSequence);
  if (!ec || !inner.AtEnd()) Refuse(subject, "holds no EC private key");
  Reader e(*ec);
  if (e.Next(kInteger) != std::string_view("\1", 1))
    Refuse(subject, "holds an EC private key of another version");
  const auto d = e.Next(kOctetString);
  if (!d || d->size() != 32) Refuse(subject, "does not hold a 32-byte scalar");
  // Some writers repeat the curve inside; it must agree.
  if (e.Peek(kContext0)) {
    Reader parameters(*e.Next(kContext0));
    if (parameters.Next(kOid) != kP256Oid || !parameters.AtEnd())
      Refuse(subject, "names another curve than P-256 inside");
  }
  if (!e.Peek(kContext1)) Refuse(subject, "does not carry its public point");
  Reader publicPart(*e.Next(kContext1));
  P256Private key;
  key.pub = ReadPoint(publicPart.Next(kBitString), "The private key's public part");
  if (!publicPart.AtEnd() || !e.AtEnd()) Refuse(subject, "has more after its public point");

  std::copy_n(d->begin(), 32, key.d.begin());
  const bool zero = std::all_of(key.d.begin(), key.d.end(), [](std::uint8_t b) { return b == 0; });
  if (zero || !std::lexicographical_compare(key.d.begin(), key.d.end(), kOrder.begin(), kOrder.end()))
    Refuse(subject, "has a scalar out of range");
  return key;
}

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 3; ++k) v = v << 8 | (k < n ? static_cast<std::uint8_t>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k) out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

std::optional<std::string> Base64Decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    const std::size_t padding = last ? (text[i + 3] == '=') + (text[i + 3] == '=' && text[i + 2] == '=') : 0;
    std::uint32_t v = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      std::uint32_t sextet = 0;
      if (k < 4 - padding) {
        const char* at = text[i + k] == '\0' ? nullptr : std::strchr(kAlphabet, text[i + k]);
        if (at == nullptr) return std::nullopt;
        sextet = static_cast<std::uint32_t>(at - kAlphabet);
      }
      v = v << 6 | sextet;
    }
    // The bits past the last whole byte must be zero, so that one text alone decodes to these bytes.
    if ((padding == 1 && (v & 0xFF) != 0) || (padding == 2 && (v & 0xFFFF) != 0)) return std::nullopt;
    for (std::size_t k = 0; k < 3 - padding; ++k) out += static_cast<char>((v >> (16 - 8 * k)) & 0xFF);
  }
  return out;
}

std::string SpkiDer(const P256Public& key) { return std::string(kSpkiPrefix) + Point(key); }

std::string SpkiBase64(const P256Public& key) { return Base64Encode(SpkiDer(key)); }

P256Public ParseSpkiBase64(std::string_view text) {
  constexpr std::string_view subject = "The public key";
  const auto der = Base64Decode(Trim(text));
  if (!der) Refuse(subject, "is not base64");
  Reader top(*der);
  const auto info = top.Next(kSequence);
  if (!info || !top.AtEnd()) Refuse(subject, "is not a SubjectPublicKeyInfo");
  Reader r(*info);
  CheckAlgorithm(r.Next(kSequence), subject);
  const P256Public key = ReadPoint(r.Next(kBitString), subject);
  if (!r.AtEnd()) Refuse(subject, "has more after its point");
  return key;
}

std::string Pkcs8Der(const P256Private& key) {
  // Reserved whole: a buffer outgrown would leave the scalar behind, unwiped.
  std::string out;
  out.reserve(kPkcs8Prefix.size() + key.d.size() + kPkcs8PointPrefix.size() + 65);
  out += kPkcs8Prefix;
  out.append(key.d.begin(), key.d.end());
  out += kPkcs8PointPrefix;
  out += Point(key.pub);
  return out;
}

std::string Pkcs8Pem(const P256Private& key) {
  std::string der = Pkcs8Der(key);
  std::string body = Base64Encode(der);
  Wipe(der);
  std::string pem;
  pem.reserve(kBegin.size() + body.size() + body.size() / 64 + kEnd.size() + 3);
  pem += kBegin;
  pem += '\n';
  for (std::size_t i = 0; i < body.size(); i += 64) {
    pem.append(body, i, 64);
    pem += '\n';
  }
  pem += kEnd;
  pem += '\n';
  Wipe(body);
  return pem;
}

P256Private ParsePkcs8Pem(std::string_view pem) {
  const std::string_view text = Trim(pem);
  auto startsWith = [&](std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; };
  if (startsWith("-----BEGIN ENCRYPTED PRIVATE KEY-----"))
    throw Exception("The private key is encrypted; give it unencrypted (openssl pkcs8 -topk8 -nocrypt).");
  if (startsWith("-----BEGIN EC PRIVATE KEY-----"))
    throw Exception(
        "The private key is in the SEC1 form (BEGIN EC PRIVATE KEY), not PKCS#8; convert it with openssl "
        "pkcs8 -topk8 -nocrypt.");
  if (!startsWith(kBegin))
    throw Exception("The private key is not a PKCS#8 PEM: it does not start with " + std::string(kBegin) +
                    ".");
  if (text.size() < kBegin.size() + kEnd.size() || text.substr(text.size() - kEnd.size()) != kEnd)
    throw Exception("The private key's PEM does not end with " + std::string(kEnd) + ".");
  // The key's text and bytes, wiped on every way out.
  std::string body;
  std::optional<std::string> der;
  struct WipeOnExit {
    std::string& body;
    std::optional<std::string>& der;
    ~WipeOnExit() {
      Wipe(body);
      if (der) Wipe(*der);
    }
  } wipe{body, der};
  body.reserve(text.size());
  for (char c : text.substr(kBegin.size(), text.size() - kBegin.size() - kEnd.size()))
    if (!IsSpace(c)) body += c;
  der = Base64Decode(body);
  if (!der) throw Exception("The private key's PEM body is not base64.");
  return ParsePkcs8Der(*der);
}

}  // namespace plat::crypto::detail
