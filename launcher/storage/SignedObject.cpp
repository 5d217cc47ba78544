/*
 * Builds and checks the publisher's signatures carried in object metadata. Statement fixes the
 * exact signed text. Sign produces one signature and its KeyId, and PublicationMetadata writes the
 * digest, the stamp and up to two signatures as headers. Signatures reads back the slots that hold
 * decodable base64. CheckSignature rebuilds the statement from the caller's key and size with the
 * metadata's digest and stamp, tries each signature against each trusted key, then checks the
 * digest and the clock.
 */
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
  // gmtime_s on Windows takes the result first and gmtime_r takes it last; both fill the local tm
  // rather than shared static storage.
  gmtime_s(&utc, &t);
#else
  gmtime_r(&t, &utc);
#endif
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

bool IsUtcStamp(std::string_view text) {
  // Only the shape is checked: each 'd' must be a digit and every other character must match, so
  // out-of-range fields still pass.
  constexpr std::string_view kForm = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != kForm.size()) return false;
  for (std::size_t i = 0; i < kForm.size(); ++i) {
    if (kForm[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(text[i])) : text[i] != kForm[i])
      return false;
  }
  return true;
}

std::string Statement(const Publication& p) {
  // Any change to this text, its field order or its newlines makes every existing signature fail
  // to verify.
  return "korvan-signed-object 1\nkey=" + p.Key + "\nsize=" + std::to_string(p.Size) +
         "\nsha256=" + p.Sha256Hex + "\npublished=" + p.Published + "\n";
}

std::string KeyId(std::string_view publicKeyBase64) {
  const auto der = FromBase64(publicKeyBase64);
  // Text that is not base64 is hashed as it stands; 16 hex digits are the first 8 bytes of the
  // digest.
  return plat::crypto::ToHex(plat::crypto::Sha256(der ? *der : std::string(publicKeyBase64))).substr(0, 16);
}

namespace {

// The two slots a signature may sit in.
constexpr std::string_view kSignatureSlots[][2] = {{kMetaSignature, kMetaSigningKey},
                                                   {kMetaSignature2, kMetaSigningKey2}};

}  // namespace

ObjectSignature Sign(const Publication& publication, std::string_view privatePkcs8Pem) {
  return {ToBase64(plat::crypto::SignP256(privatePkcs8Pem, Statement(publication))),
          KeyId(plat::crypto::PublicKeyOf(privatePkcs8Pem))};
}

std::vector<ObjectSignature> Signatures(const plat::http::HeaderList& headers) {
  std::vector<ObjectSignature> found;
  for (const auto& [signature, keyId] : kSignatureSlots) {
    ObjectSignature one{HeaderValue(headers, signature), HeaderValue(headers, keyId)};
    // A slot counts only when its signature decodes, so later dereferences of FromBase64 on it
    // hold a value; the KeyId may be empty.
    if (!one.Signature.empty() && FromBase64(one.Signature)) found.push_back(std::move(one));
  }
  return found;
}

std::optional<ObjectSignature> SignatureBy(const plat::http::HeaderList& headers,
                                           const Publication& publication, std::string_view publicKeyBase64) {
  const std::string statement = Statement(publication);
  for (const ObjectSignature& one : Signatures(headers)) {
    if (plat::crypto::VerifyP256(publicKeyBase64, statement, *FromBase64(one.Signature))) return one;
  }
  return std::nullopt;
}

plat::http::HeaderList PublicationMetadata(const Publication& publication,
                                           const std::vector<ObjectSignature>& signatures) {
  plat::http::HeaderList headers = {{std::string(kMetaSha256), publication.Sha256Hex},
                                    {std::string(kMetaPublished), publication.Published}};
  // Signatures past the second are dropped. Key and size are not written here, because
  // CheckSignature takes them from its caller.
  for (std::size_t i = 0; i < signatures.size() && i < std::size(kSignatureSlots); ++i) {
    headers.push_back({std::string(kSignatureSlots[i][0]), signatures[i].Signature});
    headers.push_back({std::string(kSignatureSlots[i][1]), signatures[i].KeyId});
  }
  return headers;
}

plat::http::HeaderList SignPublication(const Publication& publication, std::string_view privatePkcs8Pem) {
  return PublicationMetadata(publication, {Sign(publication, privatePkcs8Pem)});
}

SignatureCheck CheckSignature(const plat::http::HeaderList& headers, std::string_view key, std::uint64_t size,
                              std::string_view sha256Hex, const std::vector<std::string>& trustedKeys,
                              std::chrono::system_clock::time_point now) {
  SignatureCheck check;
  const std::string signedSha = HeaderValue(headers, kMetaSha256),
                    published = HeaderValue(headers, kMetaPublished);
  const std::vector<ObjectSignature> signatures = Signatures(headers);
  // The verdict stays Missing, its default.
  if (signedSha.empty() || signatures.empty() || !IsUtcStamp(published)) {
    check.Why = "the object carries no complete signature";
    return check;
  }
  // Key and size come from the caller, not the metadata, so a copy under another key or of another
  // size yields a different statement and fails verification.
  const Publication claimed{std::string(key), size, signedSha, published};
  const std::string statement = Statement(claimed);
  bool knownKey = false;
  for (const ObjectSignature& signature : signatures) {
    for (const std::string& trusted : trustedKeys) {
      // Set on a matching key id even when verification fails; after the loops it separates
      // BadSignature from UnknownKey.
      if (KeyId(trusted) == signature.KeyId) knownKey = true;
      if (!plat::crypto::VerifyP256(trusted, statement, *FromBase64(signature.Signature))) continue;
      // The signature holds for this key and size: the bytes must be those it names.
      if (signedSha != sha256Hex) {
        check.Verdict = SignatureVerdict::DigestMismatch;
        check.Why = "the bytes' SHA-256 is " + std::string(sha256Hex) + ", the signed one " + signedSha;
        return check;
      }
      // Stamps of this form sort as their times, so a text comparison is enough: with now at noon,
      // a stamp later than noon the next day is refused.
      if (published > UtcStamp(now + kLargestClockLead)) {
        check.Verdict = SignatureVerdict::AheadOfClock;
        check.Why = "it says it was published " + published +
                    ", more than 24 hours after this computer's clock (" + UtcStamp(now) + ")";
        return check;
      }
      check.Verdict = SignatureVerdict::Trusted;
      check.Published = published;
      check.Why = "signed by key " + KeyId(trusted) + ", published " + published;
      return check;
    }
  }
  if (!knownKey) {
    auto name = [](const ObjectSignature& s) { return s.KeyId.empty() ? std::string("(unnamed)") : s.KeyId; };
    check.Verdict = SignatureVerdict::UnknownKey;
    // Signatures yields at most two, so these two phrasings cover every count.
    check.Why = signatures.size() == 1 ? "signed by key " + name(signatures[0]) + ", which is not trusted"
                                       : "signed by keys " + name(signatures[0]) + " and " +
                                             name(signatures[1]) + ", neither of them trusted";
  } else {
    check.Verdict = SignatureVerdict::BadSignature;
    check.Why = "the signature does not hold for key " + std::string(key) + ", " + std::to_string(size) +
                " bytes, published " + published + " (changed or copied under another key)";
  }
  return check;
}

}  // namespace korvan::storage
