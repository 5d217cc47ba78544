#pragma once
// What the vendor's signature on an object says, and whether an installation
// takes it. The publisher signs a statement of fixed form that names the
// object's key, size, SHA-256 and the time it was published, and stores the
// signature beside them as the object's metadata, which comes with every GET:
// no other request, no table. Because the key is signed, an object copied
// under another key is refused; because the time is, an older publication
// served again is.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/storage/Integrity.h"
#include "platform/Http.h"

namespace korvan::storage {

// The object metadata that carries the signature (x-amz-meta-*).
inline constexpr std::string_view kMetaSha256 = "x-amz-meta-sha256";           // hex, of the whole object
inline constexpr std::string_view kMetaPublished = "x-amz-meta-published";     // "2026-12-13T11:22:33Z"
inline constexpr std::string_view kMetaSignature = "x-amz-meta-signature";     // base64 of r || s
inline constexpr std::string_view kMetaSigningKey = "x-amz-meta-signing-key";  // KeyId of the key that signed
// A second signature of the same statement by another key, so that a key
// rotation overlaps: installations that trust only the old key and those
// that trust only the new one both take the object.
inline constexpr std::string_view kMetaSignature2 = "x-amz-meta-signature-2";
inline constexpr std::string_view kMetaSigningKey2 = "x-amz-meta-signing-key-2";

// A publication may say it is at most this far ahead of the installation's
// clock: a time far ahead would make every later publication at its path
// "older", for good.
inline constexpr std::chrono::hours kLargestClockLead{24};

struct Publication {
  std::string Key;
  std::uint64_t Size = 0;
  std::string Sha256Hex;  // lower-case
  std::string Published;  // UtcStamp
};

// "2026-12-13T11:22:33Z": UTC to the second; such texts sort as their times do.
std::string UtcStamp(std::chrono::system_clock::time_point time);
bool IsUtcStamp(std::string_view text);

// The exact bytes that are signed.
std::string Statement(const Publication& publication);

// A short name of a public key (base64 SPKI): the first 16 hex digits of its
// SHA-256, so that a refusal can say which key signed.
std::string KeyId(std::string_view publicKeyBase64);

// One signature of a statement as the metadata carries it.
struct ObjectSignature {
  std::string Signature;  // base64 of r || s
  std::string KeyId;
};
ObjectSignature Sign(const Publication& publication, std::string_view privatePkcs8Pem);
// The complete signatures the metadata carries, in slot order (up to two).
std::vector<ObjectSignature> Signatures(const plat::http::HeaderList& headers);
// The one among them that `publicKeyBase64` made of this publication's statement.
std::optional<ObjectSignature> SignatureBy(const plat::http::HeaderList& headers,
                                           const Publication& publication, std::string_view publicKeyBase64);
// The metadata headers of a publication and its signatures (one or two, all
// of its statement): the first in kMetaSignature, the second in kMetaSignature2.
plat::http::HeaderList PublicationMetadata(const Publication& publication,
                                           const std::vector<ObjectSignature>& signatures);
// The metadata headers of a publication signed with the private key (PKCS#8 PEM).
plat::http::HeaderList SignPublication(const Publication& publication, std::string_view privatePkcs8Pem);

enum class SignatureVerdict {
  Trusted,         // signed by a trusted key, for this key, size and digest
  Missing,         // no signature, or its metadata incomplete
  UnknownKey,      // signed by a key this installation does not trust
  BadSignature,    // the signature does not verify: the statement was changed
  DigestMismatch,  // the bytes are not those the signature names
  Older,           // sound, but published before what is installed at its path
  AheadOfClock,    // sound, but published more than kLargestClockLead after `now`
};

struct SignatureCheck {
  SignatureVerdict Verdict = SignatureVerdict::Missing;
  std::string Published;  // of a Trusted object
  std::string Why;        // for the log
};

// Whether the object fetched under `key`, of `size` bytes whose SHA-256 is
// `sha256Hex`, carries in `headers` a signature (either of two) that one of
// `trustedKeys` (base64 SPKI) made of those same facts, published no later
// than kLargestClockLead after `now`, the installation's clock.
SignatureCheck CheckSignature(const plat::http::HeaderList& headers, std::string_view key, std::uint64_t size,
                              std::string_view sha256Hex, const std::vector<std::string>& trustedKeys,
                              std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Raised by the fetch when an installation that trusts keys gets an object
// that none of them signed as it is: its bytes are not put in place.
class UntrustedDownload : public CorruptDownload {
 public:
  UntrustedDownload(SignatureVerdict verdict, const std::string& key, const std::string& why)
      : CorruptDownload("The object " + key + " is refused: " + why, "signature"), verdict_(verdict) {}
  SignatureVerdict Verdict() const { return verdict_; }

 private:
  SignatureVerdict verdict_;
};

}  // namespace korvan::storage
