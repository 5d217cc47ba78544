// Hashes through CNG (BCrypt). Algorithm providers are opened per call: the
// callers hash a few short texts per request, and this keeps no global state.
#include "platform/Crypto.h"

#include "platform/win32/Win32.h"
// After Win32.h (windows.h), which defines its types.
#include <bcrypt.h>

#include <vector>

#include "platform/Error.h"

namespace plat::crypto {
namespace {

bool Ok(NTSTATUS status) { return status >= 0; }

[[noreturn]] void Fail(const char* what, NTSTATUS status) {
  char code[16];
  wsprintfA(code, "%08lX", static_cast<unsigned long>(status));
  throw Exception(std::string(what) + " (CNG status 0x" + code + ").");
}

class Provider {
 public:
  Provider(const wchar_t* id, bool hmac) {
    NTSTATUS s = BCryptOpenAlgorithmProvider(&handle_, id, nullptr, hmac ? BCRYPT_ALG_HANDLE_HMAC_FLAG : 0);
    if (!Ok(s)) Fail("The hash provider could not be opened", s);
  }
  Provider(Provider&& other) noexcept : handle_(other.handle_) { other.handle_ = nullptr; }
  Provider& operator=(Provider&& other) noexcept {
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
  HashObject& operator=(HashObject&&) = delete;
  HashObject(const HashObject&) = delete;
  HashObject& operator=(const HashObject&) = delete;
  ~HashObject() {
    if (handle_) BCryptDestroyHash(handle_);
  }

  void Update(const void* data, std::size_t size) {
    const auto* p = static_cast<const UCHAR*>(data);
    while (size > 0) {
      ULONG piece = size > 0x40000000 ? 0x40000000 : static_cast<ULONG>(size);
      NTSTATUS s = BCryptHashData(handle_, const_cast<PUCHAR>(p), piece, 0);
      if (!Ok(s)) Fail("The hash could not be computed", s);
      p += piece;
      size -= piece;
    }
  }
  std::string Final() {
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
      break;
  }
  return BCRYPT_MD5_ALGORITHM;
}
}  // namespace

Hasher::Hasher(Algorithm algorithm)
    : impl_(std::make_unique<Impl>(Impl{HashObject(AlgorithmId(algorithm), false)})) {}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::Update(const void* data, std::size_t size) { impl_->hash.Update(data, size); }
std::string Hasher::Final() { return impl_->hash.Final(); }

}  // namespace plat::crypto
