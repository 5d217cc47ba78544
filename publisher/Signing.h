#pragma once
// The vendor's signature on what it publishes: the key pair, made once and
// kept by its owner; the check of a key file before anything is sent; whether
// a stored object carries this key's signature; and the signing of an object
// already in the bucket, copied onto itself with the signature's metadata
// only while it is still the object that was read.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "launcher/storage/SignedObject.h"
#include "platform/Http.h"
#include "publisher/Bucket.h"

namespace korvan::publisher {

struct SigningKey {
  std::string PrivatePem;  // PKCS#8, wiped when the key goes
  std::string PublicKey;   // base64 SPKI, what the launcher's build trusts
  std::string Id;          // storage::KeyId of it, as the metadata names it
  ~SigningKey();
};

// Creates `file`, which must not exist yet, holding `bytes`; on POSIX it is
// readable and writable by its owner alone from the moment it exists (0600).
// Raises plat::Exception saying why it could not.
void WriteNewPrivateFile(const std::filesystem::path& file, std::string_view bytes);

// A new key pair: the private key goes into a new `file` (as
// WriteNewPrivateFile); gives the public key.
std::string CreateKeyFile(const std::filesystem::path& file);

// The key of a file that keygen wrote; raises plat::Exception that names the
// file and says what is wrong with it.
SigningKey LoadSigningKey(const std::filesystem::path& file);

// The public key (base64 SPKI) of a file that holds either a private key as
// keygen writes it or the public key line it prints; raises plat::Exception
// that names the file and says what is wrong with it.
std::string LoadPublicKey(const std::filesystem::path& file);

// The SHA-256 (hex) of the whole object that its checksum states, when the
// storage keeps a full-object one; "" otherwise.
std::string FullObjectSha256Hex(const ObjectInfo& object);

// Whether the object stored under `key`, whose bytes' SHA-256 is `sha256Hex`,
// carries a signature of this key for its key, size and digest.
bool SignedBy(const ObjectInfo& object, const std::string& key, const std::string& sha256Hex,
              const SigningKey& signing);
// The same for a public key alone (base64 SPKI).
bool SignedBy(const ObjectInfo& object, const std::string& key, const std::string& sha256Hex,
              std::string_view publicKey);

// Who the object's metadata says signed it (a key id) and when it was
// published, when the metadata is complete; unchecked, since only a public
// key can check it.
struct SignatureClaim {
  std::string KeyId;
  std::string Published;
  std::string SecondKeyId;  // of a second signature, "" when there is none
};
std::optional<SignatureClaim> ClaimedSignature(const ObjectInfo& object);

// Signs the object `read` (as a HEAD or GET saw it, its bytes' SHA-256
// `sha256Hex`) where it is: a copy onto itself with the signature's metadata
// and its content type, while its ETag is still the one read; then checks
// what the bucket holds. `beside`, another key's signature of the same
// statement, stays as the first of the two, the new one second. Gives what
// the bucket holds. Raises plat::Exception (an object past the single copy's
// 5 GiB, one that changed meanwhile, a refusal).
ObjectInfo SignInPlace(Bucket& bucket, const std::string& key, const ObjectInfo& read,
                       const std::string& sha256Hex, const SigningKey& signing, const std::string& published,
                       const std::optional<storage::ObjectSignature>& beside = std::nullopt);

}  // namespace korvan::publisher
