// The signing service of both targets: key forms here, arithmetic in each
// target's Crypto.cpp.
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/common/EcKeyDer.h"

namespace plat::crypto {
namespace {

// The point a PEM carries is what its owner publishes; a scalar that does not
// match it would sign updates that every launcher refuses.
void CheckPair(const detail::P256Private& key, std::string_view message, const std::string& signature) {
  if (!detail::VerifyRaw(key.pub, message, signature))
    throw Exception("The private key's public point does not belong to its scalar: the key is damaged.");
}

}  // namespace

void Wipe(std::string& secret) {
  secret.resize(secret.capacity());  // never past its buffer
  detail::WipeBytes(secret.data(), secret.size());
  secret.clear();
}

SigningKeyPair GenerateSigningKey() {
  const detail::P256Private key = detail::GenerateRaw();
  return {detail::Pkcs8Pem(key), detail::SpkiBase64(key.pub)};
}

std::string PublicKeyOf(std::string_view privatePkcs8Pem) {
  const detail::P256Private key = detail::ParsePkcs8Pem(privatePkcs8Pem);
  constexpr std::string_view kProbe = "public point check";
  CheckPair(key, kProbe, detail::SignRaw(key, kProbe));
  return detail::SpkiBase64(key.pub);
}

std::string SignP256(std::string_view privatePkcs8Pem, std::string_view message) {
  const detail::P256Private key = detail::ParsePkcs8Pem(privatePkcs8Pem);
  std::string signature = detail::SignRaw(key, message);
  CheckPair(key, message, signature);
  return signature;
}

bool VerifyP256(std::string_view publicKeyBase64, std::string_view message, std::string_view signature) {
  if (signature.size() != 64) return false;
  detail::P256Public key;
  try {
    key = detail::ParseSpkiBase64(publicKeyBase64);
  } catch (const Exception&) {
    return false;
  }
  return detail::VerifyRaw(key, message, signature);
}

}  // namespace plat::crypto
