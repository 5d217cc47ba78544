/*
 * Loads, creates and checks the vendor's signing keys, and signs objects already in the bucket.
 * Key files are read through ReadSecretFile, which bounds their size and wipes its buffer when it
 * fails. SigningKey's destructor wipes the private PEM, so a key that LoadSigningKey is still
 * filling is wiped on any throw. LoadPublicKey takes either a PEM private key, handing it to
 * LoadSigningKey, or a base64 public key line checked against the fixed P-256 prefix. SignInPlace
 * signs a statement of key, size, digest and time, copies the object onto itself only while its
 * ETag is the one read, then HEADs it again and checks size, checksum and signature before giving
 * it back.
 */
#include "publisher/Signing.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "launcher/storage/Base64.h"
#include "launcher/storage/SignedObject.h"
#include "platform/Console.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "publisher/LocalFile.h"

namespace korvan::publisher {
namespace {

// A private key file is a few hundred bytes; anything much larger is not one.
constexpr std::uintmax_t kLargestKeyFile = 64 * 1024;

// What every P-256 SubjectPublicKeyInfo starts with (the algorithm, the
// curve, an uncompressed point), 91 bytes in all.
constexpr std::string_view kP256PublicKeyStart =
    "\x30\x59\x30\x13\x06\x07\x2a\x86\x48\xce\x3d\x02\x01\x06\x08\x2a\x86\x48\xce\x3d\x03\x01\x07\x03\x42"
    "\x00\x04";

// The bytes of a small file that holds a secret, read with no buffer of the
// stream's own and into one that never grows: nothing of it is left behind
// in memory that was freed unwiped. Raises plat::Exception.
std::string ReadSecretFile(const std::filesystem::path& file) {
  std::error_code error;
  const auto size = std::filesystem::file_size(file, error);
  // When file_size fails, no size check happens here; the status check below and the read's own
  // bound of kLargestKeyFile + 1 bytes still apply.
  if (!error && size > kLargestKeyFile) throw plat::Exception("it is too large to be a key");
  // The same error_code is reused: a failing status and a missing file both report "it does not
  // exist".
  const auto status = std::filesystem::status(file, error);
  if (error || !std::filesystem::exists(status)) throw plat::Exception("it does not exist");
  if (!std::filesystem::is_regular_file(status)) throw plat::Exception("it is not a file");
  std::ifstream in;
  // Set before open so the stream holds no buffer of its own and bytes go straight into `bytes`.
  in.rdbuf()->pubsetbuf(nullptr, 0);
  in.open(file, std::ios::binary);
  if (!in) throw plat::Exception(std::string("it cannot be read: ") + std::strerror(errno));
  // One byte more than the limit is made room for, so a file that grew past the limit after
  // file_size shows up as got > kLargestKeyFile. The fixed size means read never makes the string
  // reallocate.
  std::string bytes(kLargestKeyFile + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  const auto got = static_cast<std::size_t>(in.gcount());
  // A short read at end of file sets only eofbit and failbit, which is the normal case here; only
  // badbit counts as a read error.
  if (in.bad() || got > kLargestKeyFile) {
    plat::crypto::Wipe(bytes);
    throw plat::Exception(in.bad() ? "it could not be read" : "it is too large to be a key");
  }
  // Shrinking to the bytes actually read; the tail beyond `got` held only the zeros it was made
  // with.
  bytes.resize(got);
  return bytes;
}

}  // namespace

SigningKey::~SigningKey() { plat::crypto::Wipe(PrivatePem); }

void WriteNewPrivateFile(const std::filesystem::path& file, std::string_view bytes) {
  plat::console::WriteNewPrivateFile(Utf8Of(file), bytes);
}

std::string CreateKeyFile(const std::filesystem::path& file) {
  plat::crypto::SigningKeyPair pair = plat::crypto::GenerateSigningKey();
  try {
    WriteNewPrivateFile(file, pair.PrivatePkcs8Pem);
  } catch (...) {
    // The private PEM is wiped on both ways out; only the public key leaves.
    plat::crypto::Wipe(pair.PrivatePkcs8Pem);
    throw;
  }
  plat::crypto::Wipe(pair.PrivatePkcs8Pem);
  return pair.PublicKeyBase64;
}

SigningKey LoadSigningKey(const std::filesystem::path& file) {
  const std::string name = "The signing key \"" + Utf8Of(file) + "\"";
  SigningKey key;  // wipes what it holds on every way out
  try {
    key.PrivatePem = ReadSecretFile(file);
  } catch (const std::exception& failure) {
    // Every failure is prefixed with the file's name, so the caller's message says which key file
    // is wrong.
    throw plat::Exception(name + ": " + failure.what());
  }
  try {
    key.PublicKey = plat::crypto::PublicKeyOf(key.PrivatePem);
  } catch (const std::exception& failure) {
    throw plat::Exception(name + " is not a P-256 private key as keygen writes it: " + failure.what());
  }
  // The id is derived from the public key alone, as the metadata names signers.
  key.Id = storage::KeyId(key.PublicKey);
  return key;
}

std::string LoadPublicKey(const std::filesystem::path& file) {
  std::string text;
  try {
    text = ReadSecretFile(file);  // it may be the private key
  } catch (const std::exception& failure) {
    throw plat::Exception("The key \"" + Utf8Of(file) + "\": " + failure.what());
  }
  // Text holding a PEM armour line is taken for a private key: its copy is wiped, and
  // LoadSigningKey reads the file again and gives only the public part.
  if (text.find("-----BEGIN") != std::string::npos) {
    plat::crypto::Wipe(text);
    return LoadSigningKey(file).PublicKey;
  }
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.pop_back();
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.erase(0, 1);
  const auto der = storage::FromBase64(text);
  // Only a base64 string that decodes to exactly 91 bytes beginning with kP256PublicKeyStart is
  // accepted.
  if (!der || der->size() != 91 || der->compare(0, kP256PublicKeyStart.size(), kP256PublicKeyStart) != 0)
    throw plat::Exception(
        "The key \"" + Utf8Of(file) +
        "\" is neither a private key as keygen writes it nor the public key line it prints");
  // The trimmed text itself is returned, not a re-encoding of the decoded bytes.
  return text;
}

std::string FullObjectSha256Hex(const ObjectInfo& object) {
  // A checksum containing '-' is a composite of multipart parts, not of the whole object, so it
  // gives "".
  if (object.ChecksumSha256.empty() || object.ChecksumSha256.find('-') != std::string::npos) return {};
  const auto raw = storage::FromBase64(object.ChecksumSha256);
  // A value that decodes to anything but 32 bytes cannot be a SHA-256 and also gives "".
  if (!raw || raw->size() != 32) return {};
  return plat::crypto::ToHex(*raw);
}

bool SignedBy(const ObjectInfo& object, const std::string& key, const std::string& sha256Hex,
              const SigningKey& signing) {
  return SignedBy(object, key, sha256Hex, signing.PublicKey);
}

bool SignedBy(const ObjectInfo& object, const std::string& key, const std::string& sha256Hex,
              std::string_view publicKey) {
  if (!object.Exists) return false;
  // The trust list holds this one key; only a Trusted verdict counts, any other verdict is false.
  return storage::CheckSignature(object.Headers, key, object.Size, sha256Hex, {std::string(publicKey)})
             .Verdict == storage::SignatureVerdict::Trusted;
}

std::optional<SignatureClaim> ClaimedSignature(const ObjectInfo& object) {
  const std::vector<storage::ObjectSignature> signatures = storage::Signatures(object.Headers);
  // The first signature fills KeyId and the second SecondKeyId, matching SignInPlace, which keeps
  // `beside` first.
  SignatureClaim claim{signatures.empty() ? std::string() : signatures[0].KeyId,
                       plat::http::HeaderValue(object.Headers, storage::kMetaPublished),
                       signatures.size() > 1 ? signatures[1].KeyId : std::string()};
  if (claim.KeyId.empty() || !storage::IsUtcStamp(claim.Published) || object.MetaSha256.empty())
    return std::nullopt;
  // A signature of other bytes than those the storage vouches for is none.
  const std::string whole = FullObjectSha256Hex(object);
  // When the storage keeps no full-object checksum, the claim rests on the metadata alone.
  if (!whole.empty() && whole != object.MetaSha256) return std::nullopt;
  return claim;
}

ObjectInfo SignInPlace(Bucket& bucket, const std::string& key, const ObjectInfo& read,
                       const std::string& sha256Hex, const SigningKey& signing, const std::string& published,
                       const std::optional<storage::ObjectSignature>& beside) {
  // Refused before any signing, so an object too large to copy is left untouched.
  if (read.Size > kSingleCopyLimit)
    throw plat::Exception("\"" + key + "\" holds " + std::to_string(read.Size) +
                          " bytes, more than the 5 GiB one copy request can rewrite: it cannot be signed in "
                          "place; put the file again with --sign-key");
  const storage::Publication publication{key, read.Size, sha256Hex, published};
  const storage::ObjectSignature mine = storage::Sign(publication, signing.PrivatePem);
  plat::http::HeaderList headers = storage::PublicationMetadata(
      publication, beside ? std::vector<storage::ObjectSignature>{*beside, mine} : std::vector{mine});
  headers.push_back(
      {"Content-Type", read.ContentType.empty() ? "application/octet-stream" : read.ContentType});
  // The copy is one piece: the storage keeps the SHA-256 of the whole object.
  headers.push_back({"x-amz-checksum-algorithm", "SHA256"});
  try {
    // Passing read.ETag makes the copy conditional, so an object replaced since it was read is not
    // rewritten.
    bucket.CopyOnto(key, read.ETag, headers);
  } catch (const StorageError& failure) {
    // Either a 412 status or a PreconditionFailed code is taken as the ETag having changed.
    if (failure.Status() == 412 || failure.Code() == "PreconditionFailed")
      throw plat::Exception("\"" + key + "\" changed after it was read (its ETag is no longer " + read.ETag +
                            "): it was not signed");
    throw;
  }
  // A fresh HEAD, since the copy's answer alone does not show what the bucket now holds.
  const ObjectInfo now = bucket.Head(key);
  std::string wrong;
  const std::string whole = FullObjectSha256Hex(now);
  if (!now.Exists)
    wrong = "it is gone";
  else if (now.Size != read.Size)
    wrong = "it holds " + std::to_string(now.Size) + " bytes, not " + std::to_string(read.Size);
  else if (!whole.empty() && whole != sha256Hex)
    wrong = "its SHA-256 checksum is " + whole + ", not " + sha256Hex;
  else if (!SignedBy(now, key, sha256Hex, signing))
    wrong = "its metadata does not carry the signature sent";
  if (!wrong.empty())
    throw plat::Exception("After signing \"" + key +
                          "\", what the bucket holds is not what was signed: " + wrong);
  return now;
}

}  // namespace korvan::publisher
