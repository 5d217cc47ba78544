#pragma once
// Hashes for request signing and download checks: SHA-256, HMAC-SHA-256, MD5
// and SHA-1 (CNG on Windows, libcrypto on POSIX; failures of the provider raise
// plat::Exception), ECDSA P-256 signatures for signed updates, and the CRCs
// that storage checksums use.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace plat::crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Md5Digest = std::array<std::uint8_t, 16>;

Sha256Digest Sha256(std::string_view data);
Sha256Digest HmacSha256(std::string_view key, std::string_view data);
Md5Digest Md5(std::string_view data);

// Lower-case hexadecimal of any byte sequence.
inline std::string ToHex(const std::uint8_t* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    hex += kDigits[bytes[i] >> 4];
    hex += kDigits[bytes[i] & 0x0F];
  }
  return hex;
}
inline std::string ToHex(std::string_view bytes) {
  return ToHex(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}
template <std::size_t N>
std::string ToHex(const std::array<std::uint8_t, N>& digest) {
  return ToHex(digest.data(), N);
}
// The bytes of a digest as a string, for use as the key of the next HMAC.
template <std::size_t N>
std::string AsBytes(const std::array<std::uint8_t, N>& digest) {
  return std::string(reinterpret_cast<const char*>(digest.data()), N);
}

// ECDSA P-256 with SHA-256. Keys travel as text: the private key as PKCS#8 PEM
// ("-----BEGIN PRIVATE KEY-----", the EC key with its public point, as OpenSSL
// writes it), the public key as one base64 line of its DER SubjectPublicKeyInfo
// (91 bytes). Signatures are 64 raw bytes: r || s, big-endian, 32 each.
struct SigningKeyPair {
  std::string PrivatePkcs8Pem;
  std::string PublicKeyBase64;
};
// A fresh key pair from the system's random source.
SigningKeyPair GenerateSigningKey();
// The public key of a private one; raises plat::Exception, saying why, for
// anything but an unencrypted P-256 PKCS#8 PEM whose point belongs to its scalar.
std::string PublicKeyOf(std::string_view privatePkcs8Pem);
// The signature of `message`; raises plat::Exception as PublicKeyOf does.
std::string SignP256(std::string_view privatePkcs8Pem, std::string_view message);
// True only when `signature` is a valid signature of `message` under the
// public key. False, never an exception, for a malformed key or signature.
bool VerifyP256(std::string_view publicKeyBase64, std::string_view message, std::string_view signature);

// Overwrites every character of a secret's buffer (past its end too) with
// zeros, where the compiler may not leave the stores out, and empties it;
// the buffer stays the string's.
void Wipe(std::string& secret);

// Incremental hashing of data that arrives in pieces (a download, a large file).
class Hasher {
 public:
  enum class Algorithm { Sha256, Md5, Sha1 };
  explicit Hasher(Algorithm algorithm);
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;
  ~Hasher();

  void Update(const void* data, std::size_t size);
  // The digest (32 bytes for SHA-256, 20 for SHA-1, 16 for MD5); the hasher is
  // spent afterwards.
  std::string Final();

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// CRC-32 (ISO-HDLC, zlib's) and CRC-32C (Castagnoli), continued from `crc`
// over the next bytes: start with 0, pass each result into the next call.
// Check values for "123456789": 0xCBF43926 and 0xE3069283.
std::uint32_t Crc32(std::uint32_t crc, const void* data, std::size_t size);
std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size);
// CRC-64/NVME (polynomial 0xAD93D23594C93659, reflected, inverted in and out),
// continued the same way. Check value for "123456789": 0xAE8B14860A799888.
std::uint64_t Crc64Nvme(std::uint64_t crc, const void* data, std::size_t size);

}  // namespace plat::crypto
