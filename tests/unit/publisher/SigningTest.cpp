// The publisher's signing pieces that need no network: the key file keygen
// writes (new only, its owner's alone), the check of a key file, and whether
// an object's metadata is a signature of this key for these bytes.
#include <gtest/gtest.h>
#ifdef _WIN32
// The file's owner and access list, as Windows keeps them.
#include <windows.h>
// After windows.h:
#include <aclapi.h>
#endif

#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "launcher/storage/Base64.h"
#include "launcher/storage/SignedObject.h"
#include "platform/Crypto.h"
#include "platform/PathText.h"
#include "publisher/Command.h"
#include "publisher/ExpectedList.h"
#include "publisher/Signing.h"
#include "tests/support/TempDrive.h"

namespace korvan::publisher {
namespace {

std::string Read(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Signing, KeygenWritesANewKeyItsOwnerAloneMayRead) {
  testing::TempDrive drive;
  const std::filesystem::path file = drive.Host("signing.pem");
  const std::string publicKey = CreateKeyFile(file);
#ifndef _WIN32
  // Set at creation: the file never exists with more.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
#else
  // Owned by the user who ran it (not by the Administrators group, as an
  // elevated run would make it), and granted to that user alone (Wine adds
  // the system's own account to every file's list; Windows adds nothing).
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  alignas(TOKEN_USER) unsigned char userBuffer[256];
  DWORD used = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, userBuffer, sizeof userBuffer, &used));
  CloseHandle(token);
  const PSID user = reinterpret_cast<TOKEN_USER*>(userBuffer)->User.Sid;
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetNamedSecurityInfoW(file.wstring().c_str(), SE_FILE_OBJECT,
                                  OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                                  &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(EqualSid(owner, user));
  ASSERT_NE(dacl, nullptr);
  bool userMayRead = false;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace));
    const auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
    if (allowed->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    if (EqualSid(sid, user)) {
      userMayRead = (allowed->Mask & FILE_GENERIC_READ) == FILE_GENERIC_READ;
    } else {
      EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid)) << "entry " << i << " grants someone else";
    }
  }
  EXPECT_TRUE(userMayRead);
  LocalFree(descriptor);
#endif
  const std::string pem = Read(file);
  EXPECT_EQ(pem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  const SigningKey loaded = LoadSigningKey(file);
  EXPECT_EQ(loaded.PublicKey, publicKey);
  EXPECT_EQ(loaded.Id, storage::KeyId(publicKey));
  // Never replaced: the first key stays.
  EXPECT_THROW(CreateKeyFile(file), plat::Exception);
  EXPECT_EQ(Read(file), pem);
  // Two runs make two different keys.
  EXPECT_NE(CreateKeyFile(drive.Host("other.pem")), publicKey);
}

TEST(Signing, KeygenCommandExitsOneOverAnExistingFile) {
  testing::TempDrive drive;
  const std::string file = drive.Host("cmd.pem").string();
  EXPECT_EQ(RunCommand({"keygen", "--out", file}), kExitDone);
  const std::string pem = Read(file);
  EXPECT_EQ(RunCommand({"keygen", "--out", file}), kExitFailed);
  EXPECT_EQ(Read(file), pem);
  EXPECT_EQ(RunCommand({"keygen", "--out", drive.Host("no-such-folder/k.pem").string()}), kExitFailed);
}

TEST(Signing, AKeyFileThatIsNoPrivateP256KeyIsRefusedByName) {
  testing::TempDrive drive;
  const auto pair = plat::crypto::GenerateSigningKey();
  const struct {
    const char* name;
    std::string bytes;
  } kCases[] = {
      {"empty.pem", ""},
      {"public.pem", pair.PublicKeyBase64},
      {"cut.pem", pair.PrivatePkcs8Pem.substr(0, pair.PrivatePkcs8Pem.size() / 2)},
      {"text.pem", "-----BEGIN PRIVATE KEY-----\nbm90IGEga2V5\n-----END PRIVATE KEY-----\n"},
  };
  for (const auto& c : kCases) {
    drive.Put(c.name, c.bytes);
    try {
      LoadSigningKey(drive.Host(c.name));
      ADD_FAILURE() << c.name << " was taken for a key";
    } catch (const plat::Exception& refusal) {
      EXPECT_NE(std::string(refusal.what()).find(c.name), std::string::npos) << refusal.what();
    }
  }
  EXPECT_THROW(LoadSigningKey(drive.Host("missing.pem")), plat::Exception);
}

// A stored object as a HEAD would show it, its metadata a signature of `claimed`.
ObjectInfo Stored(const storage::Publication& claimed, const std::string& pem, std::uint64_t size,
                  std::string checksum = "") {
  ObjectInfo object;
  object.Exists = true;
  object.Size = size;
  object.Headers = storage::SignPublication(claimed, pem);
  object.MetaSha256 = claimed.Sha256Hex;
  object.ChecksumSha256 = std::move(checksum);
  if (!object.ChecksumSha256.empty())
    object.Headers.push_back({"x-amz-checksum-sha256", object.ChecksumSha256});
  return object;
}

TEST(Signing, AnObjectIsSignedByAKeyOnlyForItsOwnKeySizeAndDigest) {
  const auto mine = plat::crypto::GenerateSigningKey(), theirs = plat::crypto::GenerateSigningKey();
  const SigningKey key{mine.PrivatePkcs8Pem, mine.PublicKeyBase64, storage::KeyId(mine.PublicKeyBase64)};
  const std::string sha = plat::crypto::ToHex(plat::crypto::Sha256("bytes"));
  const storage::Publication publication{"X.dll", 5, sha, "2026-12-13T11:22:33Z"};

  EXPECT_TRUE(SignedBy(Stored(publication, mine.PrivatePkcs8Pem, 5), "X.dll", sha, key));
  EXPECT_FALSE(SignedBy(Stored(publication, theirs.PrivatePkcs8Pem, 5), "X.dll", sha, key));
  EXPECT_FALSE(SignedBy(Stored(publication, mine.PrivatePkcs8Pem, 5), "Y.dll", sha, key));
  EXPECT_FALSE(SignedBy(Stored(publication, mine.PrivatePkcs8Pem, 6), "X.dll", sha, key));
  EXPECT_FALSE(SignedBy(Stored(publication, mine.PrivatePkcs8Pem, 5), "X.dll", std::string(64, '0'), key));
  EXPECT_FALSE(SignedBy(ObjectInfo{}, "X.dll", sha, key));

  // Who claims to have signed it, unchecked, unless the storage's own
  // checksum says the bytes are others than those signed.
  const auto claim = ClaimedSignature(Stored(publication, theirs.PrivatePkcs8Pem, 5));
  ASSERT_TRUE(claim);
  EXPECT_EQ(claim->KeyId, storage::KeyId(theirs.PublicKeyBase64));
  EXPECT_EQ(claim->Published, "2026-12-13T11:22:33Z");
  const std::string rightSum = storage::ToBase64(plat::crypto::AsBytes(plat::crypto::Sha256("bytes")));
  const std::string wrongSum = storage::ToBase64(plat::crypto::AsBytes(plat::crypto::Sha256("other")));
  EXPECT_TRUE(ClaimedSignature(Stored(publication, mine.PrivatePkcs8Pem, 5, rightSum)));
  EXPECT_FALSE(ClaimedSignature(Stored(publication, mine.PrivatePkcs8Pem, 5, wrongSum)));
  EXPECT_EQ(FullObjectSha256Hex(Stored(publication, mine.PrivatePkcs8Pem, 5, rightSum)), sha);
  EXPECT_EQ(FullObjectSha256Hex(Stored(publication, mine.PrivatePkcs8Pem, 5, rightSum + "-3")), "");
  EXPECT_FALSE(ClaimedSignature(ObjectInfo{}));
}

// The list a build's vendor gives to adopt signing: sha256sum's lines, run in
// the files' folder; anything it cannot take for one object's key and digest
// is refused by its line, so that no object is signed on a misreading.
TEST(Signing, TheExpectedListReadsAsSha256sumWritesIt) {
  const std::string a(64, 'a'), b = "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef";
  const auto got = ParseExpectedList("# build 2026.12\n" + a + "  Korvan.Core.dll\r\n\n" + b +
                                         " *Relatorio Anual.dll\n" + a + "  Korvan.Core.dll\n",
                                     "expected.txt");
  const std::map<std::string, std::string> want = {{"Korvan.Core.dll", a},
                                                   {"Relatorio Anual.dll", plat::path::LowerAscii(b)}};
  EXPECT_EQ(got, want);

  const struct {
    const char* what;
    std::string text;
    std::string says;
  } kBad[] = {
      {"a short digest", a.substr(1) + "  X.dll\n", "line 1"},
      {"not hex", std::string(63, 'a') + "g  X.dll\n", "line 1"},
      {"one blank", a + " X.dll\n", "line 1"},
      {"no key", "\n" + a + "  \n", "line 2"},
      {"a folder in the key", a + "  bin/X.dll\n", "file name"},
      {"a Windows folder in the key", a + "  bin\\X.dll\n", "file name"},
      {"sha256sum's escaped name", "\\" + a + "  X\\nY.dll\n", "line 1"},
      {"one key, two digests", a + "  X.dll\n" + b + "  X.dll\n", "X.dll"},
      {"nothing listed", "# empty\n", "no object"},
  };
  for (const auto& c : kBad) {
    try {
      ParseExpectedList(c.text, "expected.txt");
      ADD_FAILURE() << c.what << " was read";
    } catch (const plat::Exception& refusal) {
      const std::string why = refusal.what();
      EXPECT_NE(why.find("expected.txt"), std::string::npos) << c.what << ": " << why;
      EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
    }
  }
}

}  // namespace
}  // namespace korvan::publisher
