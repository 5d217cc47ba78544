// Hashes and signatures through CNG (BCrypt). Algorithm providers are opened
// per call: the callers hash a few short texts per request and sign or check
// a few files per update, and this keeps no global state.
#include "platform/Crypto.h"

#include "platform/win32/Win32.h"
// After Win32.h (windows.h), which defines its types.
#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "platform/Error.h"
#include "platform/common/EcKeyDer.h"

namespace plat::crypto {
namespace {

// CNG statuses follow NTSTATUS: success and informational codes are non-negative, while warnings
// and errors have the high bit set and compare below zero.
bool Ok(NTSTATUS status) { return status >= 0; }

[[noreturn]] void Fail(const char* what, NTSTATUS status) {
  char code[16];
  // Eight uppercase hex digits, e.g. a status of -1 gives "FFFFFFFF"; the 16-byte buffer holds
  // that and its terminator.
  wsprintfA(code, "%08lX", static_cast<unsigned long>(status));
  throw Exception(std::string(what) + " (CNG status 0x" + code + ").");
}

// Owns one algorithm provider handle and closes it on destruction; moving leaves the source empty,
// so exactly one owner closes it.
class Provider {
 public:
  Provider(const wchar_t* id, bool hmac) {
    // With hmac, the provider is opened for keyed hashing, which BCryptCreateHash needs before it
    // accepts a secret.
    NTSTATUS s = BCryptOpenAlgorithmProvider(&handle_, id, nullptr, hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
    if (!Ok(s)) Fail("The cryptographic provider could not be opened", s);
  }
  Provider(Provider&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Provider& operator=(Provider&& other) noexcept {
    // Swapping hands the old handle to `other`, which closes it when it is destroyed.
    std::swap(handle_, other.handle_);
    return *this;
  }
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;
  ~Provider() {
    if (handle_) BCryptCloseAlgorithmProvider(handle_, 0);
  }
  BCRYPT_ALG_HANDLE Get() const { return handle_; }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
};

// One hash object with the memory CNG asks for (required before Windows 7 SP1's
// provider-allocated objects, and cheap).
class HashObject {
 public:
  // Reads the object size and digest length from the provider, sizes the buffer CNG keeps its
  // state in, then starts the hash; a nonempty key makes it an HMAC under that key.
  HashObject(const wchar_t* id, bool hmac, std::string_view key = {}) : algorithm_(id, hmac) {
    DWORD objectSize = 0, got = 0;
    NTSTATUS s = BCryptGetProperty(algorithm_.Get(), BCRYPT_OBJECT_LENGTH,
                                   reinterpret_cast<PUCHAR>(&objectSize), sizeof objectSize, &got, 0);
    if (!Ok(s)) Fail("The hash size could not be read", s);
    s = BCryptGetProperty(algorithm_.Get(), BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&digestSize_),
                          sizeof digestSize_, &got, 0);
    if (!Ok(s)) Fail("The hash size could not be read", s);
    object_.resize(objectSize);
    s = BCryptCreateHash(algorithm_.Get(), &handle_, object_.data(), objectSize,
                         key.empty() ? nullptr : reinterpret_cast<PUCHAR>(const_cast<char*>(key.data())),
                         static_cast<ULONG>(key.size()), 0);
    if (!Ok(s)) Fail("The hash could not be started", s);
  }
  HashObject(HashObject&& other) noexcept
      : algorithm_(std::move(other.algorithm_)),
        object_(std::move(other.object_)),
        handle_(other.handle_),
        digestSize_(other.digestSize_) {
    other.handle_ = nullptr;
  }
  // Move assignment is deleted, so a HashObject can be moved into place but never reassigned;
  // Hasher gets around this by holding it behind a pointer.
  HashObject& operator=(HashObject&&) = delete;
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;
  ~HashObject() {
    // The destructor body runs before the members are destroyed, so the hash is destroyed while
    // object_ and the provider still exist.
    if (handle_) BCryptDestroyHash(handle_);
  }

  void Update(const void* data, std::size_t size) {
    const auto* p = static_cast<const UCHAR*>(data);
    while (size > 0) {
      // BCryptHashData takes a ULONG length, so input goes in 1 GiB pieces; e.g. 2.5 GiB is fed as
      // 1 GiB, 1 GiB, 0.5 GiB.
      ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
      NTSTATUS s = BCryptHashData(handle_, const_cast<PUCHAR>(p), piece, 0);
      if (!Ok(s)) Fail("The hash could not be computed", s);
      p += piece;
      size -= piece;
    }
  }
  std::string Final() {
    // The digest has the provider's length, e.g. 32 bytes for SHA-256 or 16 for MD5.
    std::string out(digestSize_, '\0');
    NTSTATUS s = BCryptFinishHash(handle_, reinterpret_cast<PUCHAR>(out.data()), digestSize_, 0);
    if (!Ok(s)) Fail("The hash could not be computed", s);
    return out;
  }

 private:
  Provider algorithm_;
  std::vector<UCHAR> object_;
  BCRYPT_HASH_HANDLE handle_ = nullptr;
  DWORD digestSize_ = 0;
};

// Copies a digest into a fixed array, throwing when its length is not exactly N.
template <std::size_t N>
std::array<std::uint8_t, N> ToArray(const std::string& bytes) {
  std::array<std::uint8_t, N> out{};
  if (bytes.size() != N) throw Exception("The hash has an unexpected size.");
  std::copy(bytes.begin(), bytes.end(), out.begin());
  return out;
}

}  // namespace

Sha256Digest Sha256(std::string_view data) {
  HashObject h(BCRYPT_SHA256_ALGORITHM, false);
  h.Update(data.data(), data.size());
  return ToArray<32>(h.Final());
}

Md5Digest Md5(std::string_view data) {
  HashObject h(BCRYPT_MD5_ALGORITHM, false);
  h.Update(data.data(), data.size());
  return ToArray<16>(h.Final());
}

Sha256Digest HmacSha256(std::string_view key, std::string_view data) {
  HashObject h(BCRYPT_SHA256_ALGORITHM, true, key);
  h.Update(data.data(), data.size());
  return ToArray<32>(h.Final());
}

// Keeps the HashObject behind Hasher's pointer, so Hasher stays movable and assignable as a whole.
struct Hasher::Impl {
  HashObject hash;
};

namespace {
const wchar_t* AlgorithmId(Hasher::Algorithm algorithm) {
  switch (algorithm) {
    case Hasher::Algorithm::Sha256:
      return BCRYPT_SHA256_ALGORITHM;
    case Hasher::Algorithm::Sha1:
      return BCRYPT_SHA1_ALGORITHM;
    case Hasher::Algorithm::Md5:
      // Md5, and any value outside the enumeration, fall through to MD5.
      break;
  }
  return BCRYPT_MD5_ALGORITHM;
}
}  // namespace

// The provider and hash are created at construction, so a failure throws from here.
Hasher::Hasher(Algorithm algorithm)
    : impl_(std::make_unique<Impl>(Impl{HashObject(AlgorithmId(algorithm), false)})) {}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::Update(const void* data, std::size_t size) { impl_->hash.Update(data, size); }
std::string Hasher::Final() { return impl_->hash.Final(); }

namespace {

// Owns a CNG key; Out() lets the generate and import calls write the handle straight into it, and
// the destructor destroys it only if one was set.
class KeyHandle {
 public:
  KeyHandle() = default;
  KeyHandle(const KeyHandle&) = delete;
  KeyHandle& operator=(const KeyHandle&) = delete;
  ~KeyHandle() {
    if (handle_) BCryptDestroyKey(handle_);
  }
  BCRYPT_KEY_HANDLE Get() const { return handle_; }
  BCRYPT_KEY_HANDLE* Out() { return &handle_; }

 private:
  BCRYPT_KEY_HANDLE handle_ = nullptr;
};

// The blobs CNG takes and gives: the header, then X, Y (and d for a private
// key), big-endian, 32 bytes each.
constexpr ULONG kPublicBlobSize = sizeof(BCRYPT_ECCKEY_BLOB) + 64;
// With the 8-byte header: 72 bytes for a public blob, 104 for a private one.
constexpr ULONG kPrivateBlobSize = sizeof(BCRYPT_ECCKEY_BLOB) + 96;

// Lays out header (magic, cbKey 32), then X and Y, then d when a private scalar is given; a null d
// gives the shorter public blob.
std::vector<UCHAR> Blob(ULONG magic, const detail::P256Public& pub, const detail::P256Scalar* d) {
  std::vector<UCHAR> blob(d ? kPrivateBlobSize : kPublicBlobSize);
  const BCRYPT_ECCKEY_BLOB header{magic, 32};
  std::copy_n(reinterpret_cast<const UCHAR*>(&header), sizeof header, blob.begin());
  auto at = std::copy(pub.x.begin(), pub.x.end(), blob.begin() + sizeof header);
  at = std::copy(pub.y.begin(), pub.y.end(), at);
  if (d) std::copy(d->begin(), d->end(), at);
  return blob;
}

}  // namespace

namespace detail {

void WipeBytes(void* bytes, std::size_t size) { SecureZeroMemory(bytes, size); }

P256Private GenerateRaw() {
  Provider algorithm(BCRYPT_ECDSA_P256_ALGORITHM, false);
  KeyHandle key;
  NTSTATUS s = BCryptGenerateKeyPair(algorithm.Get(), key.Out(), 256, 0);
  // Finalizing runs only if generation succeeded, so either failure lands in the one check below.
  if (Ok(s)) s = BCryptFinalizeKeyPair(key.Get(), 0);
  if (!Ok(s)) Fail("The key pair could not be generated", s);
  std::vector<UCHAR> blob(kPrivateBlobSize);
  ULONG got = 0;
  s = BCryptExportKey(key.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, blob.data(), kPrivateBlobSize, &got, 0);
  if (!Ok(s)) Fail("The new key pair could not be read", s);
  BCRYPT_ECCKEY_BLOB header;
  std::copy_n(blob.begin(), sizeof header, reinterpret_cast<UCHAR*>(&header));
  // The export must have exactly the private size, the P-256 private magic and 32-byte coordinates
  // before its bytes are split out.
  if (got != kPrivateBlobSize || header.dwMagic != BCRYPT_ECDSA_PRIVATE_P256_MAGIC || header.cbKey != 32)
    throw Exception("The new key pair came back in an unexpected form.");
  P256Private out;
  auto at = blob.begin() + sizeof header;
  std::copy_n(at, 32, out.pub.x.begin());
  std::copy_n(at + 32, 32, out.pub.y.begin());
  std::copy_n(at + 64, 32, out.d.begin());
  // The export held the private scalar, so the buffer is wiped before it is freed.
  SecureZeroMemory(blob.data(), blob.size());
  return out;
}

std::string SignRaw(const P256Private& key, std::string_view message) {
  Provider algorithm(BCRYPT_ECDSA_P256_ALGORITHM, false);
  std::vector<UCHAR> blob = Blob(BCRYPT_ECDSA_PRIVATE_P256_MAGIC, key.pub, &key.d);
  KeyHandle handle;
  NTSTATUS s = BCryptImportKeyPair(algorithm.Get(), nullptr, BCRYPT_ECCPRIVATE_BLOB, handle.Out(),
                                   blob.data(), static_cast<ULONG>(blob.size()), 0);
  // Wiped right after import and before the status check, so a failed import also leaves no copy
  // of d.
  SecureZeroMemory(blob.data(), blob.size());
  if (!Ok(s)) Fail("The private key could not be loaded", s);
  // The SHA-256 digest of the message is what gets signed; VerifyRaw hashes the same way.
  Sha256Digest hash = Sha256(message);
  // CNG gives r and s side by side, 32 bytes each; any other length is refused below.
  std::string signature(64, '\0');
  ULONG got = 0;
  s = BCryptSignHash(handle.Get(), nullptr, hash.data(), static_cast<ULONG>(hash.size()),
                     reinterpret_cast<PUCHAR>(signature.data()), 64, &got, 0);
  if (!Ok(s)) Fail("The message could not be signed", s);
  if (got != 64) throw Exception("The signature came back in an unexpected form.");
  return signature;
}

bool VerifyRaw(const P256Public& key, std::string_view message, std::string_view signature) {
  Provider algorithm(BCRYPT_ECDSA_P256_ALGORITHM, false);
  std::vector<UCHAR> blob = Blob(BCRYPT_ECDSA_PUBLIC_P256_MAGIC, key, nullptr);
  KeyHandle handle;
  // A refused import is a point off the curve: a malformed key, not a failure.
  if (!Ok(BCryptImportKeyPair(algorithm.Get(), nullptr, BCRYPT_ECCPUBLIC_BLOB, handle.Out(), blob.data(),
                              static_cast<ULONG>(blob.size()), 0))) {
    return false;
  }
  Sha256Digest hash = Sha256(message);
  // BCryptVerifySignature takes a non-const buffer, so a copy is passed; a wrong-length signature
  // and a failed check both give false.
  std::string copy(signature);
  return Ok(BCryptVerifySignature(handle.Get(), nullptr, hash.data(), static_cast<ULONG>(hash.size()),
                                  reinterpret_cast<PUCHAR>(copy.data()), static_cast<ULONG>(copy.size()), 0));
}

}  // namespace detail
}  // namespace plat::crypto
