// ECDSA P-256 signing on both targets: round trips, refusals, and answers
// fixed once with the openssl command line, so the two realisations cannot
// drift from it or from each other.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/common/EcKeyDer.h"

namespace {

using namespace plat::crypto;

// Made with `openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256`;
// the public key with `openssl pkey -pubout -outform DER | base64 -w0`.
constexpr char kPem[] = R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgjmwqHbvMuaqI7wwQ
xWmtM6t72L24LF5q3w6IWihoe5ahRANCAAQ8OxdB0rWQaOab4du4FwNln4tQfVBn
cPV3Ot7oqKKnHUMJHiBh+I5AvgZqFwtfyUNYbaBW7HpBPl+TCw34nXIS
-----END PRIVATE KEY-----
)";
constexpr char kPublic[] =
    "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAEPDsXQdK1kGjmm+HbuBcDZZ+"
    "LUH1QZ3D1dzre6Kiipx1DCR4gYfiOQL4GahcLX8lDWG2gVux6QT5"
    "fkwsN+J1yEg==";
constexpr char kMessage[] = "Korvan update feed, signed once at development time.";
// `openssl dgst -sha256 -sign` of kMessage, its DER turned into r || s. The
// second one's s is 31 bytes long in DER: its raw form starts with a zero.
constexpr const char* kOpensslSignatures[] = {
    "990497d8278a26ccac9c741b187c2aa5471b88b0690c66e8913c134665ae65ff"
    "777d5774699067b348ec307805ab3819031b48b28018ffb680cd1bbf4a487298",
    "d49f8d22426e9897633f0d75c4c0f85b3d064449a918fc9a338171259e93a9f9"
    "0057e50c3d9f61aa6f21191b5261aee41b67ea6f27ab6879742edc9c900a3e0f",
};

std::string FromHex(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

std::string WithCrLf(std::string_view text) {
  std::string out;
  for (char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

TEST(Signing, GeneratedKeySignsAndVerifies) {
  const SigningKeyPair pair = GenerateSigningKey();
  const SigningKeyPair other = GenerateSigningKey();
  EXPECT_NE(pair.PrivatePkcs8Pem, other.PrivatePkcs8Pem);
  EXPECT_EQ(pair.PrivatePkcs8Pem.rfind("-----BEGIN PRIVATE KEY-----\n", 0), 0u) << pair.PrivatePkcs8Pem;
  EXPECT_EQ(pair.PublicKeyBase64.size(), 124u);  // 91 bytes
  EXPECT_EQ(PublicKeyOf(pair.PrivatePkcs8Pem), pair.PublicKeyBase64);
  // As a text editor on Windows may leave it.
  EXPECT_EQ(PublicKeyOf(WithCrLf(pair.PrivatePkcs8Pem)), pair.PublicKeyBase64);

  for (const std::string& message : {std::string(), std::string(kMessage), std::string(100000, '\xA5')}) {
    const std::string signature = SignP256(pair.PrivatePkcs8Pem, message);
    ASSERT_EQ(signature.size(), 64u);
    EXPECT_TRUE(VerifyP256(pair.PublicKeyBase64, message, signature)) << message.size();
    EXPECT_FALSE(VerifyP256(other.PublicKeyBase64, message, signature)) << message.size();
  }
}

TEST(Signing, RefusesWhatDoesNotVerify) {
  const SigningKeyPair pair = GenerateSigningKey();
  const std::string signature = SignP256(pair.PrivatePkcs8Pem, kMessage);
  ASSERT_TRUE(VerifyP256(pair.PublicKeyBase64, kMessage, signature));

  auto flipped = [&](std::size_t byte, int bit) {
    std::string s = signature;
    s[byte] = static_cast<char>(s[byte] ^ (1 << bit));
    return s;
  };
  std::string offCurve = pair.PublicKeyBase64;  // one bit of Y changed
  offCurve[110] = offCurve[110] == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string publicKey, message, signature;
  } cases[] = {
      {"another message", pair.PublicKeyBase64, std::string(kMessage) + ".", signature},
      {"a bit flipped in r", pair.PublicKeyBase64, kMessage, flipped(3, 0)},
      {"a bit flipped in s", pair.PublicKeyBase64, kMessage, flipped(63, 7)},
      {"63 bytes", pair.PublicKeyBase64, kMessage, signature.substr(0, 63)},
      {"65 bytes", pair.PublicKeyBase64, kMessage, signature + '\0'},
      {"DER instead of raw", pair.PublicKeyBase64, kMessage, "\x30\x44\x02\x20" + signature.substr(0, 32)},
      {"all zero", pair.PublicKeyBase64, kMessage, std::string(64, '\0')},
      {"another key", GenerateSigningKey().PublicKeyBase64, kMessage, signature},
      {"empty key", "", kMessage, signature},
      {"key not base64", "MFkw*EwYH", kMessage, signature},
      {"key cut short", pair.PublicKeyBase64.substr(0, 120), kMessage, signature},
      {"point off the curve", offCurve, kMessage, signature},
      {"secp256k1 key",
       "MFYwEAYHKoZIzj0CAQYFK4EEAAoDQgAEGY1aWJ9PH/"
       "djPa6zBQav45JrukMobAobGYpmLDFN+smgycWr+l++L4p7gTAozDV70JcZ3xqA"
       "dktn1ZUCnnRcZg==",
       kMessage, signature},
      {"compressed point", "MDkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDIgACPDsXQdK1kGjmm+HbuBcDZZ+LUH1QZ3D1dzre6Kiipx0=",
       kMessage, signature},
      {"private key as public", pair.PrivatePkcs8Pem, kMessage, signature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool valid = true;
    EXPECT_NO_THROW(valid = VerifyP256(c.publicKey, c.message, c.signature));
    EXPECT_FALSE(valid);
  }
}

TEST(Signing, AgreesWithOpensslKnownAnswers) {
  EXPECT_EQ(PublicKeyOf(kPem), kPublic);
  for (const char* hex : kOpensslSignatures) {
    SCOPED_TRACE(hex);
    EXPECT_TRUE(VerifyP256(kPublic, kMessage, FromHex(hex)));
    EXPECT_FALSE(VerifyP256(kPublic, std::string(kMessage) + " ", FromHex(hex)));
  }
  EXPECT_TRUE(VerifyP256(kPublic, kMessage, SignP256(kPem, kMessage)));

  // The forms we write are byte for byte the ones openssl wrote.
  const auto key = detail::ParsePkcs8Pem(kPem);
  EXPECT_EQ(detail::Pkcs8Pem(key), kPem);
  EXPECT_EQ(detail::SpkiBase64(key.pub), kPublic);
  EXPECT_EQ(detail::SpkiBase64(detail::ParseSpkiBase64(std::string(" ") + kPublic + "\r\n")), kPublic);
}

TEST(Signing, PrivateKeysOfOtherFormsAreRefusedWithTheReason) {
  detail::P256Private zero = detail::ParsePkcs8Pem(kPem), order = zero;
  zero.d.fill(0);
  order.d = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
             0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};
  std::string badBody = kPem;
  badBody.insert(40, "*");
  const struct {
    const char* name;
    std::string pem, reason;
  } cases[] = {
      {"SEC1 (openssl ec)", R"(-----BEGIN EC PRIVATE KEY-----
MHcCAQEEII5sKh27zLmqiO8MEMVprTOre9i9uCxeat8OiFooaHuWoAoGCCqGSM49
AwEHoUQDQgAEPDsXQdK1kGjmm+HbuBcDZZ+LUH1QZ3D1dzre6Kiipx1DCR4gYfiO
QL4GahcLX8lDWG2gVux6QT5fkwsN+J1yEg==
-----END EC PRIVATE KEY-----
)",
       "SEC1"},
      {"encrypted", "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIHsMFcGCSqGSIb3DQEFDTBKMCkGCSqGSIb3\n",
       "encrypted"},
      {"secp256k1", R"(-----BEGIN PRIVATE KEY-----
MIGEAgEAMBAGByqGSM49AgEGBSuBBAAKBG0wawIBAQQg3yE7mg/NS/ahauMGF6Hh
ccSkGxfW0yu4+HwngJxGgoWhRANCAAQZjVpYn08f92M9rrMFBq/jkmu6QyhsChsZ
imYsMU36yaDJxav6X74vinuBMCjMNXvQlxnfGoB2S2fVlQKedFxm
-----END PRIVATE KEY-----
)",
       "another curve than P-256"},
      {"Ed25519", R"(-----BEGIN PRIVATE KEY-----
MC4CAQAwBQYDK2VwBCIEINmUrFNRgwUDWIj/35j1CoJPlrWp7D6fqbaCAZ+1v1/8
-----END PRIVATE KEY-----
)",
       "not an EC key"},
      // openssl ec -no_public | openssl pkcs8 -topk8 -nocrypt
      {"no public point", R"(-----BEGIN PRIVATE KEY-----
MEECAQAwEwYHKoZIzj0CAQYIKoZIzj0DAQcEJzAlAgEBBCCObCodu8y5qojvDBDF
aa0zq3vYvbgsXmrfDohaKGh7lg==
-----END PRIVATE KEY-----
)",
       "does not carry its public point"},
      // kPem's scalar with another key's point.
      {"point of another key", R"(-----BEGIN PRIVATE KEY-----
MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgjmwqHbvMuaqI7wwQ
xWmtM6t72L24LF5q3w6IWihoe5ahRANCAATDvkJ3vz3TaZwmlKGltuLb0wu4lB/b
NR7PkIX6Jw9ZgP23MFPZQtXgezFtGzGw2OAWUTVqQL7eUlLPdu1khy5J
-----END PRIVATE KEY-----
)",
       "does not belong"},
      {"scalar zero", detail::Pkcs8Pem(zero), "out of range"},
      {"scalar the group order", detail::Pkcs8Pem(order), "out of range"},
      {"public key instead", kPublic, "does not start with -----BEGIN PRIVATE KEY-----"},
      {"empty", "", "does not start with"},
      {"no end line", std::string(kPem).substr(0, 200), "does not end with"},
      {"body not base64", badBody, "not base64"},
      {"two keys", std::string(kPem) + kPem, "not base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (int signing = 0; signing < 2; ++signing) {
      try {
        signing ? (void)SignP256(c.pem, kMessage) : (void)PublicKeyOf(c.pem);
        ADD_FAILURE() << "accepted";
      } catch (const plat::Exception& e) {
        EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      }
    }
  }
}

#ifndef _WIN32
// The openssl command line reads what we write and checks what we sign.
// What `openssl <arguments>` prints, errors included.
std::string Openssl(const std::string& arguments) {
  std::string out;
  FILE* pipe = popen(("/usr/bin/openssl " + arguments + " 2>&1").c_str(), "r");
  if (!pipe) return "(not started)";
  char buffer[4096];
  for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  if (pclose(pipe) != 0) out += "(failed)";
  return out;
}

void Write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// r || s as the DER SEQUENCE of two INTEGERs that openssl takes.
std::string DerSignature(const std::string& raw) {
  std::string body;
  for (int half = 0; half < 2; ++half) {
    std::string n = raw.substr(half * 32, 32);
    n.erase(0, std::min(n.find_first_not_of('\0'), n.size() - 1));
    if (static_cast<unsigned char>(n[0]) & 0x80) n.insert(0, 1, '\0');
    body += '\x02';
    body += static_cast<char>(n.size());
    body += n;
  }
  return "\x30" + std::string(1, static_cast<char>(body.size())) + body;
}

TEST(Signing, OpensslReadsOurKeysAndAcceptsOurSignatures) {
  if (!std::filesystem::exists("/usr/bin/openssl")) GTEST_SKIP() << "no /usr/bin/openssl";
  char pattern[] = "/tmp/korvan-signing-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::filesystem::path dir = pattern;
  const std::string at = dir.string() + "/";

  const SigningKeyPair pair = GenerateSigningKey();
  Write(dir / "key.pem", pair.PrivatePkcs8Pem);
  std::string publicPem = "-----BEGIN PUBLIC KEY-----\n";
  for (std::size_t i = 0; i < pair.PublicKeyBase64.size(); i += 64)
    publicPem += pair.PublicKeyBase64.substr(i, 64) + "\n";
  Write(dir / "public.pem", publicPem + "-----END PUBLIC KEY-----\n");

  // openssl writes the key back unchanged, and derives the same public key.
  EXPECT_EQ(Openssl("pkey -in " + at + "key.pem"), pair.PrivatePkcs8Pem);
  EXPECT_EQ(Openssl("pkey -in " + at + "key.pem -pubout"), publicPem + "-----END PUBLIC KEY-----\n");
  EXPECT_EQ(Openssl("pkey -in " + at + "key.pem -check -noout"), "Key is valid\n");

  // Several signatures: one in five runs meets an r or s whose first byte is zero.
  for (int i = 0; i < 32; ++i) {
    const std::string message = "update " + std::to_string(i);
    Write(dir / "message", message);
    Write(dir / "signature.der", DerSignature(SignP256(pair.PrivatePkcs8Pem, message)));
    EXPECT_EQ(Openssl("dgst -sha256 -verify " + at + "public.pem -signature " + at + "signature.der " + at +
                      "message"),
              "Verified OK\n")
        << message;
  }
  std::filesystem::remove_all(dir);
}
#endif

// Key material does not outlive its use: a wiped secret leaves zeros in all
// of its buffer (past its end too), and a private key's scalar goes with it.
TEST(Signing, KeyMaterialIsWipedAfterUse) {
  std::string secret(200, 'k');
  secret.resize(150);  // what lies past the end was the secret too
  const char* const at = secret.data();
  const std::size_t capacity = secret.capacity();
  Wipe(secret);
  EXPECT_TRUE(secret.empty());
  ASSERT_EQ(secret.data(), at);  // the same buffer, still the string's
  std::size_t left = 0;
  for (std::size_t i = 0; i < capacity; ++i) left += at[i] != 0;
  EXPECT_EQ(left, 0u);

  alignas(detail::P256Private) unsigned char storage[sizeof(detail::P256Private)];
  auto* key = new (storage) detail::P256Private(detail::ParsePkcs8Pem(kPem));
  ASSERT_NE(key->d, detail::P256Scalar{});
  const std::size_t at_d = reinterpret_cast<unsigned char*>(key->d.data()) - storage;
  key->~P256Private();
  for (std::size_t i = 0; i < 32; ++i) EXPECT_EQ(storage[at_d + i], 0) << i;
}

}  // namespace
