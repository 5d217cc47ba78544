// What an installation makes of an object's signature: the one verdict that
// lets it in, and every way an object falls short of it.
#include <gtest/gtest.h>

#include <chrono>

#include "launcher/storage/SignedObject.h"
#include "platform/Crypto.h"

namespace korvan::storage {
namespace {

using plat::http::HeaderList;

HeaderList Without(HeaderList headers, std::string_view name) {
  std::erase_if(headers, [&](const auto& h) { return h.first == name; });
  return headers;
}

HeaderList With(HeaderList headers, std::string_view name, std::string value) {
  for (auto& [n, v] : headers)
    if (n == name) v = std::move(value);
  return headers;
}

TEST(SignedObject, OnlyTheSignedFactsFromATrustedKeyPass) {
  const auto vendor = plat::crypto::GenerateSigningKey(), next = plat::crypto::GenerateSigningKey(),
             stranger = plat::crypto::GenerateSigningKey();
  const Publication signedFor{"Korvan.Core.dll", 1234, std::string(64, 'a'), "2026-12-13T11:22:33Z"};
  const HeaderList headers = SignPublication(signedFor, vendor.PrivatePkcs8Pem);
  const HeaderList byStranger = SignPublication(signedFor, stranger.PrivatePkcs8Pem);
  const std::vector<std::string> trusted = {vendor.PublicKeyBase64};

  const SignatureCheck good = CheckSignature(headers, "Korvan.Core.dll", 1234, signedFor.Sha256Hex, trusted);
  EXPECT_EQ(good.Verdict, SignatureVerdict::Trusted) << good.Why;
  EXPECT_EQ(good.Published, "2026-12-13T11:22:33Z");
  // A second trusted key (a rotation under way) is as good as the first.
  EXPECT_EQ(CheckSignature(headers, "Korvan.Core.dll", 1234, signedFor.Sha256Hex,
                           {next.PublicKeyBase64, vendor.PublicKeyBase64})
                .Verdict,
            SignatureVerdict::Trusted);

  const struct {
    const char* what;
    HeaderList headers;
    std::string key;
    std::uint64_t size;
    std::string sha;
    SignatureVerdict verdict;
  } kCases[] = {
      {"no signature", Without(headers, kMetaSignature), "Korvan.Core.dll", 1234, signedFor.Sha256Hex,
       SignatureVerdict::Missing},
      {"no time", Without(headers, kMetaPublished), "Korvan.Core.dll", 1234, signedFor.Sha256Hex,
       SignatureVerdict::Missing},
      {"a time of another form", With(headers, kMetaPublished, "2026-12-13 11:22:33"), "Korvan.Core.dll",
       1234, signedFor.Sha256Hex, SignatureVerdict::Missing},
      {"not base64", With(headers, kMetaSignature, "***"), "Korvan.Core.dll", 1234, signedFor.Sha256Hex,
       SignatureVerdict::Missing},
      {"signed by a stranger", byStranger, "Korvan.Core.dll", 1234, signedFor.Sha256Hex,
       SignatureVerdict::UnknownKey},
      {"copied under another key", headers, "Korvan.Other.dll", 1234, signedFor.Sha256Hex,
       SignatureVerdict::BadSignature},
      {"another size", headers, "Korvan.Core.dll", 1235, signedFor.Sha256Hex, SignatureVerdict::BadSignature},
      {"a later time put in", With(headers, kMetaPublished, "2027-01-01T00:00:00Z"), "Korvan.Core.dll", 1234,
       signedFor.Sha256Hex, SignatureVerdict::BadSignature},
      {"the digest put in with the bytes", With(headers, kMetaSha256, std::string(64, 'b')),
       "Korvan.Core.dll", 1234, std::string(64, 'b'), SignatureVerdict::BadSignature},
      {"bytes changed after signing", headers, "Korvan.Core.dll", 1234, std::string(64, 'b'),
       SignatureVerdict::DigestMismatch},
  };
  for (const auto& c : kCases) {
    const SignatureCheck check = CheckSignature(c.headers, c.key, c.size, c.sha, trusted);
    EXPECT_EQ(check.Verdict, c.verdict) << c.what << ": " << check.Why;
    EXPECT_FALSE(check.Why.empty()) << c.what;
    EXPECT_TRUE(check.Published.empty()) << c.what;
  }
  // The stranger's key named as the signer, but no trusted key: unknown.
  EXPECT_EQ(CheckSignature(byStranger, "Korvan.Core.dll", 1234, signedFor.Sha256Hex, {}).Verdict,
            SignatureVerdict::UnknownKey);
}

// A rotation under way: the same statement signed by the old key and the new
// one, each in a slot of its own. An installation that trusts either takes it.
TEST(SignedObject, EitherOfTwoSignaturesOfTheStatementWillDo) {
  const auto oldKey = plat::crypto::GenerateSigningKey(), newKey = plat::crypto::GenerateSigningKey(),
             stranger = plat::crypto::GenerateSigningKey();
  const Publication p{"Korvan.Core.dll", 1234, std::string(64, 'a'), "2026-12-13T11:22:33Z"};
  const HeaderList byOld = SignPublication(p, oldKey.PrivatePkcs8Pem);
  const HeaderList byNew = SignPublication(p, newKey.PrivatePkcs8Pem);
  HeaderList both = byOld;
  both.push_back({"x-amz-meta-signature-2", plat::http::HeaderValue(byNew, kMetaSignature)});
  both.push_back({"x-amz-meta-signing-key-2", plat::http::HeaderValue(byNew, kMetaSigningKey)});
  // The second slot's signature, but of another key's statement.
  HeaderList otherStatement = byOld;
  const HeaderList forOther =
      SignPublication({"Korvan.Other.dll", p.Size, p.Sha256Hex, p.Published}, newKey.PrivatePkcs8Pem);
  otherStatement.push_back({"x-amz-meta-signature-2", plat::http::HeaderValue(forOther, kMetaSignature)});
  otherStatement.push_back({"x-amz-meta-signing-key-2", plat::http::HeaderValue(forOther, kMetaSigningKey)});

  const struct {
    const char* what;
    HeaderList headers;
    std::vector<std::string> trusted;
    SignatureVerdict verdict;
  } kCases[] = {
      {"both, the old key trusted", both, {oldKey.PublicKeyBase64}, SignatureVerdict::Trusted},
      {"both, the new key trusted", both, {newKey.PublicKeyBase64}, SignatureVerdict::Trusted},
      {"both, both trusted",
       both,
       {newKey.PublicKeyBase64, oldKey.PublicKeyBase64},
       SignatureVerdict::Trusted},
      {"the first slot unreadable",
       With(both, kMetaSignature, "***"),
       {newKey.PublicKeyBase64},
       SignatureVerdict::Trusted},
      {"both, a stranger trusted", both, {stranger.PublicKeyBase64}, SignatureVerdict::UnknownKey},
      {"the second of another statement",
       otherStatement,
       {newKey.PublicKeyBase64},
       SignatureVerdict::BadSignature},
      {"both, the bytes changed", both, {newKey.PublicKeyBase64}, SignatureVerdict::DigestMismatch},
  };
  for (const auto& c : kCases) {
    const std::string sha =
        c.verdict == SignatureVerdict::DigestMismatch ? std::string(64, 'b') : p.Sha256Hex;
    const SignatureCheck check = CheckSignature(c.headers, p.Key, p.Size, sha, c.trusted);
    EXPECT_EQ(check.Verdict, c.verdict) << c.what << ": " << check.Why;
  }
}

// A time far ahead would make every later publication at its path "older"
// for good: a day's slack for clocks, no more.
TEST(SignedObject, APublicationTimeFarAheadOfTheClockIsRefused) {
  using namespace std::chrono;
  const auto vendor = plat::crypto::GenerateSigningKey();
  const auto clock = sys_days{year{2026} / 12 / 13} + hours{12};
  const struct {
    system_clock::time_point published;
    SignatureVerdict verdict;
  } kCases[] = {
      {clock - hours{24 * 365}, SignatureVerdict::Trusted},
      {clock + hours{23}, SignatureVerdict::Trusted},
      {clock + hours{24}, SignatureVerdict::Trusted},
      {clock + hours{24} + seconds{1}, SignatureVerdict::AheadOfClock},
      {sys_days{year{2099} / 1 / 1}, SignatureVerdict::AheadOfClock},
  };
  for (const auto& c : kCases) {
    const Publication p{"Korvan.Core.dll", 1234, std::string(64, 'a'), UtcStamp(c.published)};
    const SignatureCheck check = CheckSignature(SignPublication(p, vendor.PrivatePkcs8Pem), p.Key, p.Size,
                                                p.Sha256Hex, {vendor.PublicKeyBase64}, clock);
    EXPECT_EQ(check.Verdict, c.verdict) << p.Published << ": " << check.Why;
    if (c.verdict == SignatureVerdict::AheadOfClock) {
      EXPECT_NE(check.Why.find("24 hours"), std::string::npos) << check.Why;
      EXPECT_TRUE(check.Published.empty()) << check.Why;
    }
  }
}

TEST(SignedObject, StampsSortAsTheirTimes) {
  using namespace std::chrono;
  const auto t = sys_days{year{2026} / 12 / 13} + hours{9} + minutes{5} + seconds{7};
  EXPECT_EQ(UtcStamp(t), "2026-12-13T09:05:07Z");
  EXPECT_LT(UtcStamp(t), UtcStamp(t + seconds{1}));
  EXPECT_LT(UtcStamp(t), UtcStamp(t + hours{24 * 400}));
  EXPECT_TRUE(IsUtcStamp("2026-12-13T09:05:07Z"));
  for (const char* bad : {"", "2026-12-13T09:05:07", "2026-12-13T09:05:07+00:00", "2026-1a-13T09:05:07Z"})
    EXPECT_FALSE(IsUtcStamp(bad)) << bad;
}

}  // namespace
}  // namespace korvan::storage
