// Hashes and signatures through OpenSSL's libcrypto.
#include "platform/Crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/x509.h>

#include <algorithm>
#include <vector>

#include "platform/Error.h"
#include "platform/common/EcKeyDer.h"

namespace plat::crypto {
namespace {

// Deleter that lets unique_ptr free the digest context.
struct MdContextFree {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using MdContext = std::unique_ptr<EVP_MD_CTX, MdContextFree>;

// N is the digest length the algorithm must produce: 32 for SHA-256 and 16 for MD5. A different
// size raises.
template <std::size_t N>
std::array<std::uint8_t, N> Digest(const EVP_MD* md, std::string_view data) {
  std::array<std::uint8_t, N> out{};
  unsigned int size = 0;
  if (EVP_Digest(data.data(), data.size(), out.data(), &size, md, nullptr) != 1 || size != N) {
    throw Exception("The hash could not be computed.");
  }
  return out;
}

}  // namespace

Sha256Digest Sha256(std::string_view data) { return Digest<32>(EVP_sha256(), data); }

Md5Digest Md5(std::string_view data) { return Digest<16>(EVP_md5(), data); }

// The key length is passed as an int, and the result must fill all 32 bytes.
Sha256Digest HmacSha256(std::string_view key, std::string_view data) {
  Sha256Digest out{};
  unsigned int size = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(data.data()), data.size(), out.data(), &size) == nullptr ||
      size != out.size()) {
    throw Exception("The HMAC could not be computed.");
  }
  return out;
}

struct Hasher::Impl {
  MdContext ctx;
};

// Any Algorithm that is neither Sha256 nor Sha1 selects MD5. A failed allocation and a failed
// start raise the same error.
Hasher::Hasher(Algorithm algorithm) : impl_(std::make_unique<Impl>()) {
  impl_->ctx.reset(EVP_MD_CTX_new());
  const EVP_MD* md = algorithm == Algorithm::Sha256 ? EVP_sha256()
                     : algorithm == Algorithm::Sha1 ? EVP_sha1()
                                                    : EVP_md5();
  if (!impl_->ctx || EVP_DigestInit_ex(impl_->ctx.get(), md, nullptr) != 1) {
    throw Exception("The hash could not be started.");
  }
}
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;
Hasher::~Hasher() = default;

void Hasher::Update(const void* data, std::size_t size) {
  if (EVP_DigestUpdate(impl_->ctx.get(), data, size) != 1) throw Exception("The hash could not be computed.");
}

// Returns the raw digest bytes: 32 for SHA-256, 20 for SHA-1 and 16 for MD5.
std::string Hasher::Final() {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(impl_->ctx.get(), out, &size) != 1)
    throw Exception("The hash could not be computed.");
  return std::string(reinterpret_cast<const char*>(out), size);
}

namespace {

struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
// BN_clear_free wipes the number before freeing it, because the private scalar passes through it.
struct BignumFree {
  void operator()(BIGNUM* n) const { BN_clear_free(n); }
};
using Bignum = std::unique_ptr<BIGNUM, BignumFree>;
struct SignatureFree {
  void operator()(ECDSA_SIG* s) const { ECDSA_SIG_free(s); }
};
using EcdsaSignature = std::unique_ptr<ECDSA_SIG, SignatureFree>;

// A failure of libcrypto; its error queue is emptied so that it cannot be
// mistaken for a later call's.
[[noreturn]] void Refused(const char* what) {
  ERR_clear_error();
  throw Exception(what);
}

// The private key in OpenSSL's own form, read from the one PKCS#8 layout we write.
Pkey LoadPrivate(const detail::P256Private& key) {
  std::string der = detail::Pkcs8Der(key);
  const auto* p = reinterpret_cast<const unsigned char*>(der.data());
  Pkey pkey(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  // The DER copy of the secret is wiped before the result is checked, so it is wiped on failure
  // too.
  OPENSSL_cleanse(der.data(), der.size());
  if (!pkey) Refused("The private key could not be loaded.");
  return pkey;
}

}  // namespace

namespace detail {

void WipeBytes(void* bytes, std::size_t size) { OPENSSL_cleanse(bytes, size); }

// The scalar is left-padded to 32 bytes. The public point must be the 65-byte uncompressed form:
// 0x04, then x at bytes 1 to 32, then y at bytes 33 to 64.
P256Private GenerateRaw() {
  Pkey pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
  if (!pkey) Refused("The key pair could not be generated.");
  BIGNUM* scalar = nullptr;
  if (EVP_PKEY_get_bn_param(pkey.get(), OSSL_PKEY_PARAM_PRIV_KEY, &scalar) != 1)
    Refused("The new private key could not be read.");
  // Takes ownership of the scalar, so it is wiped even if a later read is refused.
  const Bignum d(scalar);
  P256Private key;
  unsigned char point[65];
  std::size_t size = 0;
  if (BN_bn2binpad(d.get(), key.d.data(), 32) != 32 ||
      EVP_PKEY_get_octet_string_param(pkey.get(), OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &size) != 1 ||
      size != sizeof point || point[0] != 0x04) {
    Refused("The new key pair could not be read.");
  }
  std::copy_n(point + 1, 32, key.pub.x.begin());
  std::copy_n(point + 33, 32, key.pub.y.begin());
  return key;
}

std::string SignRaw(const P256Private& key, std::string_view message) {
  const Pkey pkey = LoadPrivate(key);
  const MdContext ctx(EVP_MD_CTX_new());
  std::size_t size = 0;
  const auto* data = reinterpret_cast<const unsigned char*>(message.data());
  // The first EVP_DigestSign call only reports the largest DER size, and the second one signs.
  // `size` then holds the real length, which may be smaller.
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &size, data, message.size()) != 1) {
    Refused("The message could not be signed.");
  }
  std::vector<unsigned char> der(size);
  if (EVP_DigestSign(ctx.get(), der.data(), &size, data, message.size()) != 1)
    Refused("The message could not be signed.");
  const unsigned char* p = der.data();
  const EcdsaSignature signature(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(size)));
  const BIGNUM* r = nullptr;
  const BIGNUM* s = nullptr;
  if (signature) ECDSA_SIG_get0(signature.get(), &r, &s);
  // libcrypto's DER signature is rewritten as a fixed 64 bytes: r, then s, each left-padded to 32
  // bytes.
  std::string out(64, '\0');
  auto* raw = reinterpret_cast<unsigned char*>(out.data());
  // A DER text that fails to parse leaves r and s null and is refused here.
  if (!r || !s || BN_bn2binpad(r, raw, 32) != 32 || BN_bn2binpad(s, raw + 32, 32) != 32)
    Refused("The signature could not be read.");
  return out;
}

// The signature is read as r in its first 32 bytes and s in the next 32. A key that cannot be
// parsed gives false rather than an error.
bool VerifyRaw(const P256Public& key, std::string_view message, std::string_view signature) {
  const std::string spki = SpkiDer(key);
  const auto* p = reinterpret_cast<const unsigned char*>(spki.data());
  const Pkey pkey(d2i_PUBKEY(nullptr, &p, static_cast<long>(spki.size())));
  if (!pkey) {  // a point off the curve
    ERR_clear_error();
    return false;
  }
  // libcrypto takes signatures in DER: r and s as two INTEGERs.
  const auto* raw = reinterpret_cast<const unsigned char*>(signature.data());
  Bignum r(BN_bin2bn(raw, 32, nullptr)), s(BN_bin2bn(raw + 32, 32, nullptr));
  EcdsaSignature sig(ECDSA_SIG_new());
  if (!r || !s || !sig || ECDSA_SIG_set0(sig.get(), r.get(), s.get()) != 1)
    Refused("The signature could not be prepared.");
  // ECDSA_SIG_set0 takes the numbers only when it succeeds, so they are released only after that
  // check.
  r.release();  // now owned by sig
  s.release();
  unsigned char* der = nullptr;
  // i2d_ECDSA_SIG allocates `der`, which OPENSSL_free releases after the check.
  const int size = i2d_ECDSA_SIG(sig.get(), &der);
  if (size <= 0) Refused("The signature could not be prepared.");
  const MdContext ctx(EVP_MD_CTX_new());
  const bool valid =
      ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, pkey.get()) == 1 &&
      EVP_DigestVerify(ctx.get(), der, static_cast<std::size_t>(size),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  OPENSSL_free(der);
  // A rejected signature leaves entries in the error queue, so the queue is cleared whatever the
  // result.
  ERR_clear_error();
  return valid;
}

}  // namespace detail
}  // namespace plat::crypto
