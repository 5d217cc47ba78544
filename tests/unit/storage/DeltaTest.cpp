// What a rebuilt file must be before it may replace the installed one: the
// file its delta names, and, where keys are trusted, the one the vendor signed.
#include <gtest/gtest.h>

#include "launcher/storage/Delta.h"
#include "launcher/storage/SignedObject.h"
#include "platform/Crypto.h"

namespace korvan::storage {
namespace {

using plat::http::HeaderList;

TEST(Delta, NamesAreTheKeyAndTheOldBytesDigest) {
  EXPECT_EQ(DeltaKey("Fiscal.dll", "ab12"), ".korvan/delta/Fiscal.dll/ab12");
  EXPECT_EQ(HistoryKey("Fiscal.dll", "ab12"), ".korvan/history/Fiscal.dll/ab12");
}

TEST(Delta, TheRebuiltFileMustBeTheOneNamedAndSigned) {
  const auto vendor = plat::crypto::GenerateSigningKey(), stranger = plat::crypto::GenerateSigningKey();
  const std::string sha(64, 'c'), other(64, 'd');
  const Publication v2{"Fiscal.dll", 300000, sha, "2026-12-13T11:22:33Z"};
  const HeaderList plain = DeltaMetadata({{std::string(kMetaSha256), sha}}, 300000, sha);
  const HeaderList byVendor = DeltaMetadata(SignPublication(v2, vendor.PrivatePkcs8Pem), 300000, sha);
  const HeaderList byStranger = DeltaMetadata(SignPublication(v2, stranger.PrivatePkcs8Pem), 300000, sha);
  // The delta carries no digest of its own bytes under the object's name.
  for (const auto& [name, value] : byVendor) EXPECT_NE(name, kMetaSha256);

  const std::vector<std::string> none, trusted = {vendor.PublicKeyBase64};
  EXPECT_EQ(CheckRebuilt(plain, "Fiscal.dll", 300000, sha, none), "");
  EXPECT_EQ(CheckRebuilt(byVendor, "Fiscal.dll", 300000, sha, trusted), "2026-12-13T11:22:33Z");

  const struct {
    const char* what;
    HeaderList headers;
    std::string key;
    std::uint64_t size;
    std::string sha;
    const std::vector<std::string>& keys;
    bool untrusted;  // refused for its signature rather than its bytes
  } cases[] = {
      {"other bytes", plain, "Fiscal.dll", 300000, other, none, false},
      {"another size", plain, "Fiscal.dll", 299999, sha, none, false},
      {"no metadata", {}, "Fiscal.dll", 300000, sha, none, false},
      {"unsigned where keys are trusted", plain, "Fiscal.dll", 300000, sha, trusted, true},
      {"signed by a stranger", byStranger, "Fiscal.dll", 300000, sha, trusted, true},
      {"signed for another key", byVendor, "Outro.dll", 300000, sha, trusted, true},
  };
  for (const auto& c : cases) {
    try {
      CheckRebuilt(c.headers, c.key, c.size, c.sha, c.keys);
      ADD_FAILURE() << c.what << ": taken";
    } catch (const UntrustedDownload&) {
      EXPECT_TRUE(c.untrusted) << c.what;
    } catch (const CorruptDownload&) {
      EXPECT_FALSE(c.untrusted) << c.what;
    }
  }
}

}  // namespace
}  // namespace korvan::storage
