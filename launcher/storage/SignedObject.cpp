#include "launcher/storage/SignedObject.h"

#include <cctype>
#include <ctime>

#include "launcher/storage/Base64.h"
#include "platform/Crypto.h"

namespace korvan::storage {

using plat::http::HeaderValue;
std::string UtcStamp(std::chrono::system_clock::time_point time) {
  const std::time_t t = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
#ifdef _WIN32
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool IsUtcStamp(std::string_view text) {
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != kForm[i])
      return false;
  }
  return true;
}

std::string Statement(const Publication& p) {
  return "korvan-signed-object 1\nkey=" + p.Key + "\nsize=" + std::to_string(p.Size) +
         "\nsha256=" + p.Sha256Hex + "\npublished=" + p.Published + "\n";
}

std::string KeyId(std::string_view publicKeyBase64) {
  const auto der = FromBase64(publicKeyBase64);
  return plat::crypto::ToHex(plat::crypto::Sha256(der ? *der : std::string(publicKeyBase64))).substr(0, 16);
}

plat::http::HeaderList SignPublication(const Publication& publication, std::string_view privatePkcs8Pem) {
  const std::string signature = plat::crypto::SignP256(privatePkcs8Pem, Statement(publication));
  return {{std::string(kMetaSha256), publication.Sha256Hex},
          {std::string(kMetaPublished), publication.Published},
          {std::string(kMetaSignature), ToBase64(signature)},
          {std::string(kMetaSigningKey), KeyId(plat::crypto::PublicKeyOf(privatePkcs8Pem))}};
}

SignatureCheck CheckSignature(const plat::http::HeaderList& headers, std::string_view key, std::uint64_t size,
                              std::string_view sha256Hex, const std::vector<std::string>& trustedKeys) {
  SignatureCheck check;
  const std::string signedSha = HeaderValue(headers, kMetaSha256),
                    published = HeaderValue(headers, kMetaPublished),
                    signatureText = HeaderValue(headers, kMetaSignature),
                    keyId = HeaderValue(headers, kMetaSigningKey);
  const auto signature = FromBase64(signatureText);
  if (signedSha.empty() || signatureText.empty() || !IsUtcStamp(published) || !signature) {
    check.Why = "the object carries no complete signature";
    return check;
  }
  const Publication claimed{std::string(key), size, signedSha, published};
  const std::string statement = Statement(claimed);
  bool knownKey = false;
  for (const std::string& trusted : trustedKeys) {
    if (KeyId(trusted) == keyId) knownKey = true;
    if (plat::crypto::VerifyP256(trusted, statement, *signature)) {
      // The signature holds for this key and size: the bytes must be those it names.
      if (signedSha != sha256Hex) {
        check.Verdict = SignatureVerdict::DigestMismatch;
        check.Why = "the bytes' SHA-256 is " + std::string(sha256Hex) + ", the signed one " + signedSha;
        return check;
      }
      check.Verdict = SignatureVerdict::Trusted;
      check.Published = published;
      check.Why = "signed by key " + KeyId(trusted) + ", published " + published;
      return check;
    }
  }
  if (!knownKey) {
    check.Verdict = SignatureVerdict::UnknownKey;
    check.Why =
        "signed by key " + (keyId.empty() ? std::string("(unnamed)") : keyId) + ", which is not trusted";
  } else {
    check.Verdict = SignatureVerdict::BadSignature;
    check.Why = "the signature does not hold for key " + std::string(key) + ", " + std::to_string(size) +
                " bytes, published " + published + " (changed or copied under another key)";
  }
  return check;
}

}  // namespace korvan::storage
