#pragma once
// Within the platform layer: the P-256 key forms that signed updates carry,
// written and read here for both targets alike (CNG has no codec for them):
// PKCS#8 PEM for the private key, base64 DER SubjectPublicKeyInfo for the
// public one. The raw arithmetic lives in each target's Crypto.cpp.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace plat::crypto::detail {

using P256Scalar = std::array<std::uint8_t, 32>;  // big-endian

struct P256Public {
  P256Scalar x{}, y{};
};
// Zeros where the compiler may not leave the stores out (each target's Crypto.cpp).
void WipeBytes(void* bytes, std::size_t size);

// The scalar is wiped when the key goes.
struct P256Private {
  P256Scalar d{};
  P256Public pub;
  ~P256Private() { WipeBytes(d.data(), d.size()); }
};

std::string Base64Encode(std::string_view bytes);
// Canonical base64 only (padded, no stray characters or bits); nullopt otherwise.
std::optional<std::string> Base64Decode(std::string_view text);

// The 91-byte SubjectPublicKeyInfo (uncompressed point) and its base64.
std::string SpkiDer(const P256Public& key);
std::string SpkiBase64(const P256Public& key);
// Raises plat::Exception saying what is wrong with anything but a P-256
// uncompressed point in that form (surrounding whitespace is allowed).
P256Public ParseSpkiBase64(std::string_view text);

// PKCS#8 with the EC key and its public point, as OpenSSL writes it, and its
// PEM (64-character lines, "\n" after each).
std::string Pkcs8Der(const P256Private& key);
std::string Pkcs8Pem(const P256Private& key);
// Raises plat::Exception saying what is wrong with anything else: another
// armour, an encrypted or SEC1 key, another algorithm or curve, a key without
// its public point, a scalar out of range. Line ends may be "\n" or "\r\n".
P256Private ParsePkcs8Pem(std::string_view pem);

// Each target's own primitives. SignRaw gives r || s (64 bytes) over SHA-256
// of `message`; VerifyRaw is false for a point its provider refuses and for any
// signature that does not verify, and raises only when the provider fails.
P256Private GenerateRaw();
std::string SignRaw(const P256Private& key, std::string_view message);
bool VerifyRaw(const P256Public& key, std::string_view message, std::string_view signature);

}  // namespace plat::crypto::detail
