// The publisher's pieces that need no network: how a file is cut and what
// checksum the bucket must end up with, the record an unfinished upload
// leaves, the controller setting, the storage's refusals in words, and the
// command line's wrong uses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <string>

#include "launcher/storage/Base64.h"
#include "launcher/storage/XmlText.h"
#include "platform/Crypto.h"
#include "platform/PathText.h"
#include "publisher/Bucket.h"
#include "publisher/Command.h"
#include "publisher/ControllerLink.h"
#include "publisher/FileDigest.h"
#include "publisher/History.h"
#include "publisher/Publish.h"
#include "publisher/Registry.h"
#include "publisher/UploadRecord.h"
#include "tests/support/TempDrive.h"

namespace korvan::publisher {
namespace {

constexpr std::uint64_t kMiB = 1ull << 20;

TEST(PublishPieces, PartSizeStaysWithinTheStoragesLimits) {
  const struct {
    std::uint64_t size, part;
  } kCases[] = {
      {0, 0},
      {16 * kMiB, 0},                // one request up to 16 MiB
      {16 * kMiB + 1, 8 * kMiB},     // then 8 MiB parts
      {80000 * kMiB, 8 * kMiB},      // 10,000 parts of 8 MiB exactly
      {80000 * kMiB + 1, 9 * kMiB},  // one byte more: larger parts, whole MiB
      {1ull << 40, 105 * kMiB},      // 1 TiB: ceil(1 TiB / 10,000) rounded up to a MiB
  };
  for (const auto& c : kCases) {
    const std::uint64_t part = PartSizeFor(c.size);
    EXPECT_EQ(part, c.part) << c.size;
    if (part != 0) {
      EXPECT_LE((c.size + part - 1) / part, kMaxParts) << c.size;
      EXPECT_GE(part, 5 * kMiB) << c.size;  // the storage's least part but the last
    }
  }
}

// What the bucket computes as the bytes arrive: over the whole file for one
// request; over the parts' digests, "-N", for a multipart upload.
TEST(PublishPieces, DigestGivesTheChecksumTheBucketWillHold) {
  testing::TempDrive drive;
  std::mt19937 random(7);
  std::string bytes(17 * kMiB + 12345, '\0');
  for (char& c : bytes) c = static_cast<char>(random());
  const auto small = drive.Host("small.bin"), large = drive.Host("large.bin");
  std::ofstream(small, std::ios::binary) << bytes.substr(0, 1000);
  std::ofstream(large, std::ios::binary) << bytes;

  const FileDigest one = DigestFile(small);
  EXPECT_FALSE(one.Multipart());
  EXPECT_EQ(one.Size, 1000u);
  EXPECT_EQ(one.Md5, plat::crypto::AsBytes(plat::crypto::Md5(bytes.substr(0, 1000))));
  EXPECT_EQ(one.StoredChecksum(),
            storage::ToBase64(plat::crypto::AsBytes(plat::crypto::Sha256(bytes.substr(0, 1000)))));

  std::uint64_t lastProgress = 0;
  const FileDigest many = DigestFile(large, [&](std::uint64_t read) { lastProgress = read; });
  EXPECT_EQ(lastProgress, bytes.size());
  ASSERT_TRUE(many.Multipart());
  ASSERT_EQ(many.Parts(), 3u);  // 8 + 8 + 1 MiB and a bit
  EXPECT_EQ(many.PartLength(2), bytes.size() - 16 * kMiB);
  std::string joined;
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string part = bytes.substr(i * 8 * kMiB, 8 * kMiB);
    EXPECT_EQ(many.PartSha256[i], plat::crypto::AsBytes(plat::crypto::Sha256(part))) << i;
    joined += plat::crypto::AsBytes(plat::crypto::Sha256(part));
  }
  EXPECT_EQ(many.StoredChecksum(),
            storage::ToBase64(plat::crypto::AsBytes(plat::crypto::Sha256(joined))) + "-3");
  EXPECT_EQ(many.Sha256Hex(), plat::crypto::ToHex(plat::crypto::Sha256(bytes)));

  // A stored object is the file only when its size and checksum say so.
  ObjectInfo stored{true, many.Size, "\"x-3\"", "", many.StoredChecksum(), "COMPOSITE", "", "", {}};
  EXPECT_EQ(DifferenceFrom(stored, many), "");
  stored.Size -= 1;
  EXPECT_NE(DifferenceFrom(stored, many), "");
  stored.Size += 1;
  stored.ChecksumSha256 = one.StoredChecksum();
  EXPECT_NE(DifferenceFrom(stored, many), "");
  // Copied onto itself to be signed, it is one piece with the whole file's SHA-256.
  stored.ChecksumSha256 = storage::ToBase64(many.Sha256);
  stored.ChecksumType = "FULL_OBJECT";
  EXPECT_EQ(DifferenceFrom(stored, many), "");
  stored.ChecksumSha256.clear();
  EXPECT_NE(DifferenceFrom(stored, many), "");  // no checksum kept: nothing vouches for the bytes
  EXPECT_NE(DifferenceFrom(ObjectInfo{}, many), "");
}

TEST(PublishPieces, AnUnfinishedUploadIsFoundOnlyByItsOwnRecord) {
  testing::TempDrive drive;
  UploadRecords records(drive.Host("state"));
  EXPECT_FALSE(records.Find("bucket b", "X.dll"));

  const UploadRecord record{"bucket b", "X.dll", "upload-1", 8 * kMiB, 64 * kMiB, "ab12", {}};
  records.Save(record);
  records.AddPart(record, 3);
  records.AddPart(record, 1);
  auto found = records.Find("bucket b", "X.dll");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->UploadId, "upload-1");
  EXPECT_EQ(found->PartSize, 8 * kMiB);
  EXPECT_EQ(found->Size, 64 * kMiB);
  EXPECT_EQ(found->Sha256Hex, "ab12");
  EXPECT_EQ(found->PartsDone, (std::vector<int>{3, 1}));
  EXPECT_FALSE(records.Find("bucket b", "Y.dll"));
  EXPECT_FALSE(records.Find("bucket c", "X.dll"));

  // A line cut short by a kill is not read as a part.
  {
    std::ofstream out;
    for (const auto& entry : std::filesystem::directory_iterator(drive.Host("state")))
      out.open(entry.path(), std::ios::binary | std::ios::app);
    out << "part 7";
  }
  found = records.Find("bucket b", "X.dll");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->PartsDone, (std::vector<int>{3, 1}));

  // Saved again (a new upload), the old parts are gone.
  records.Save({"bucket b", "X.dll", "upload-2", 8 * kMiB, 64 * kMiB, "ab12", {}});
  EXPECT_EQ(records.Find("bucket b", "X.dll")->UploadId, "upload-2");
  EXPECT_TRUE(records.Find("bucket b", "X.dll")->PartsDone.empty());
  records.Remove("bucket b", "X.dll");
  EXPECT_FALSE(records.Find("bucket b", "X.dll"));
}

// A shared temporary folder is no place for upload records and the
// controller's section: anyone could lay links there first.
TEST(PublishPieces, TheStateFolderIsTheUsersOwnOrNone) {
  const char* const kNames[] = {"KORVAN_PUBLISH_STATE", "XDG_STATE_HOME", "HOME", "LOCALAPPDATA"};
  std::map<std::string, std::string> before;
  for (const char* name : kNames) {
    if (const char* value = std::getenv(name)) before[name] = value;
#ifdef _WIN32
    _putenv((std::string(name) + "=").c_str());
#else
    unsetenv(name);
#endif
  }
  try {
    const auto folder = UploadRecords::DefaultFolder();
    ADD_FAILURE() << "the state would be kept in " << folder;
  } catch (const plat::Exception& refusal) {
    const std::string why = refusal.what();
    EXPECT_NE(why.find("KORVAN_PUBLISH_STATE"), std::string::npos) << why;
    EXPECT_NE(why.find("--state"), std::string::npos) << why;
  }
  for (const auto& [name, value] : before) {
#ifdef _WIN32
    _putenv((name + "=" + value).c_str());
#else
    setenv(name.c_str(), value.c_str(), 1);
#endif
  }
}

// POSIX only: Wine (8.0) cannot make a symbolic link, so the Windows side's
// refusal of a reparse point is not run here.
#ifndef _WIN32
// Whatever stands at a record's name as a link is never followed: what it
// points to keeps its bytes, and the record says why it was refused.
TEST(PublishPieces, ARecordThatIsALinkIsNotFollowed) {
  testing::TempDrive drive;
  const std::filesystem::path state = drive.Host("state");
  UploadRecords records(state);
  const UploadRecord record{"bucket b", "X.dll", "upload-1", 8 * kMiB, 64 * kMiB, "ab12", {}};
  records.Save(record);
  std::filesystem::path file;
  for (const auto& entry : std::filesystem::directory_iterator(state)) file = entry.path();
  drive.Put("victim.txt", "the victim's own bytes\n");
  const std::filesystem::path victim = drive.Host("victim.txt");
  auto scratch = file;
  scratch += ".new";

  const struct {
    const char* what;
    std::filesystem::path link;
    std::function<void()> run;
  } kCases[] = {
      {"a part added", file, [&] { records.AddPart(record, 2); }},
      {"the record read", file, [&] { records.Find("bucket b", "X.dll"); }},
      {"the record saved again", scratch, [&] { records.Save(record); }},
  };
  for (const auto& c : kCases) {
    std::filesystem::remove(file);
    std::filesystem::remove(scratch);
    std::filesystem::create_symlink(victim, c.link);
    EXPECT_THROW(c.run(), plat::Exception) << c.what;
    EXPECT_EQ(drive.Get("victim.txt"), "the victim's own bytes\n") << c.what;
  }
}
#endif

TEST(PublishPieces, ControllerSettingReadsAsTheConnectionsLines) {
  const struct {
    std::string text;
    std::vector<std::string> lines;
  } kGood[] = {
      {"Server=10.0.0.5,1433;Database=Korvan_Controller;User_Name=u;Password=p",
       {"Server=10.0.0.5,1433", "Database=Korvan_Controller", "User_Name=u", "Password=p"}},
      {" Server = h ;\nDatabase=D\r\nPassword={a;b}}c}; ", {"Server=h", "Database=D", "Password=a;b}c"}},
  };
  for (const auto& c : kGood) EXPECT_EQ(Registry::ParseSetting(c.text), c.lines) << c.text;
  // TLS keywords that keep the link checked may stay; any that would weaken it is refused.
  const std::string base = "Server=h;Database=D;Password=pw;";
  for (const char* kept :
       {"Encrypt=yes", "encrypt=Strict", "TrustServerCertificate=no", "Encryption=require"})
    EXPECT_NO_THROW(Registry::ParseSetting(base + kept)) << kept;
  for (const char* weak :
       {"Encrypt=no", "Encrypt=optional", "ENCRYPT = false", "TrustServerCertificate=yes",
        "trustservercertificate=true", "Encryption=off", "Encryption=request",
        "HostNameInCertificate=other.example", "Servername=Other", "DSN=Other", "Driver={SQL Server}"}) {
    try {
      Registry::ParseSetting(base + weak);
      ADD_FAILURE() << "taken: " << weak;
    } catch (const plat::Exception& e) {
      std::string name = std::string(weak).substr(0, std::string(weak).find('='));
      std::erase(name, ' ');
      EXPECT_NE(plat::path::LowerAscii(e.what()).find(plat::path::LowerAscii(name)), std::string::npos)
          << e.what();
    }
  }

  const std::string secret = "S3cr3t!pw";
  const std::string kBad[] = {
      "Database=D;Password=" + secret,                   // no server
      "Server=h;Database=D;Password={" + secret,         // brace never closed
      "Server=h;Database=D;Password={" + secret + "}x",  // text after the braces
      "Server=h;Database=D;" + secret,                   // a part without '='
  };
  for (const std::string& text : kBad) {
    try {
      Registry::ParseSetting(text);
      ADD_FAILURE() << "read: " << text;
    } catch (const plat::Exception& e) {
      EXPECT_EQ(std::string(e.what()).find(secret), std::string::npos) << e.what();
    }
  }
}

TEST(PublishPieces, StorageRefusalsSayWhatToDo) {
  const struct {
    int status;
    std::string code, words;
    bool transient;
  } kCases[] = {
      {403, "InvalidAccessKeyId", "refused the keys", false},
      {403, "SignatureDoesNotMatch", "refused the keys", false},
      {403, "RequestTimeTooSkewed", "clock is off", false},
      {404, "NoSuchBucket", "bucket does not exist", false},
      {403, "InvalidToken", "session token", false},
      {500, "InternalError", "answered 500", true},
      {503, "SlowDown", "answered 503", true},
  };
  for (const auto& c : kCases) {
    const StorageError error(c.status, c.code, "the storage's words");
    EXPECT_NE(std::string(error.what()).find(c.words), std::string::npos) << error.what();
    EXPECT_EQ(error.Transient(), c.transient) << c.code;
  }
}

TEST(PublishPieces, EndpointsAndKeys) {
  const BucketAddress at = BucketAddress::AtEndpoint("b", "r", "http://127.0.0.1:9000/");
  EXPECT_EQ(at.Scheme, "http");
  EXPECT_EQ(at.Host, "127.0.0.1:9000");
  EXPECT_TRUE(at.PathStyle);
  // The scheme's own port is not in the Host header sent, so it is not signed either.
  EXPECT_EQ(BucketAddress::AtEndpoint("b", "r", "http://127.0.0.1:80").Host, "127.0.0.1");
  EXPECT_EQ(BucketAddress::AtEndpoint("b", "r", "https://localhost:443/").Host, "localhost");
  EXPECT_EQ(BucketAddress::AtEndpoint("b", "r", "https://localhost:80").Host, "localhost:80");
  EXPECT_EQ(BucketAddress::Regional("zeridizer", "sa-east-1").Host, "zeridizer.s3.sa-east-1.amazonaws.com");
  for (const char* bad : {"127.0.0.1:9000", "ftp://h", "https://", "https://h/path", "https://u@h"})
    EXPECT_THROW(BucketAddress::AtEndpoint("b", "r", bad), plat::Exception) << bad;

  EXPECT_EQ(KeyOfPath("C:\\Korvan\\Bin\\Client\\X.dll"), "X.dll");
  EXPECT_EQ(KeyOfPath("X.dll"), "X.dll");
}

// The parts' ETags come from the storage's answers: read back by an XML
// reader, the completion names the same parts, whatever the ETags hold.
TEST(PublishPieces, TheCompletionCarriesEachPartAsTheStorageNamedIt) {
  const std::vector<UploadedPart> parts = {
      {1, "\"0f1e\"", "c2hhMQ==", 8},
      {2, "\"a</ETag></Part><Part><PartNumber>9</PartNumber><ETag>x\"", "", 8},
      {3, "\"b&amp;c<d>\"", "c2hh&Mw==", 8},
  };
  const std::string xml = CompleteUploadXml(parts);
  const auto read = storage::Elements(xml, "Part");
  ASSERT_EQ(read.size(), parts.size()) << xml;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    EXPECT_EQ(storage::ElementText(read[i], "PartNumber"), std::to_string(parts[i].Number)) << xml;
    EXPECT_EQ(storage::ElementText(read[i], "ETag"), parts[i].ETag) << xml;
    EXPECT_EQ(storage::ElementText(read[i], "ChecksumSHA256"), parts[i].ChecksumSha256) << xml;
  }
}

// FreeTDS checks a certificate only through a section of its configuration:
// the controller's address, and the system's roots or the file given.
TEST(PublishPieces, TheControllersSectionForFreeTds) {
  const std::vector<std::string> params = {"Server=10.0.0.5,1500", "Database=D", "Password=p"};
  EXPECT_EQ(FreeTdsSection(params, std::nullopt),
            "[KorvanController]\n\thost = 10.0.0.5\n\tport = 1500\n\ttds version = 7.4\n"
            "\tencryption = require\n\tcheck certificate hostname = yes\n\tca file = system\n");
  const std::string section =
      FreeTdsSection({"Server=db.example", "Database=D"}, "/etc/korvan/controller ca.pem");
  EXPECT_NE(section.find("\thost = db.example\n\tport = 1433\n"), std::string::npos) << section;
  EXPECT_NE(section.find("\tca file = /etc/korvan/controller ca.pem\n"), std::string::npos) << section;
  // What FreeTDS would read otherwise than written: a line break, its comment marks, blanks it folds.
  for (const char* ca :
       {"/tmp/a\nencryption = off", "/tmp/a;b.pem", "/tmp/a#b.pem", "/tmp/a  b.pem", " /tmp/a"})
    EXPECT_THROW(FreeTdsSection(params, std::string(ca)), plat::Exception) << ca;
  EXPECT_THROW(FreeTdsSection({"Server=h\nca file = /tmp/mine", "Database=D"}, std::nullopt),
               plat::Exception);
}

// Plain http is taken for this computer's own address alone, or when asked for
// by name: it would carry the storage's answers unchecked.
TEST(PublishPieces, PlainHttpOnlyToThisComputer) {
#ifdef _WIN32
  _putenv("KORVAN_CONTROLLER_ODBC=");
#else
  unsetenv("KORVAN_CONTROLLER_ODBC");
#endif
  const struct {
    std::vector<std::string> args;
    bool usage;
  } kCases[] = {
      {{"list", "--endpoint", "http://10.0.0.5"}, true},
      {{"list", "--endpoint", "http://10.0.0.5:9000/"}, true},
      {{"sign", "--key", "k.pem", "--expect", "e.txt", "--endpoint", "http://storage.example"}, true},
      {{"list", "--endpoint", "http://127.0.0.1.example.com"}, true},
      {{"list", "--endpoint", "http://localhost.example.com:9000"}, true},
      {{"list", "--endpoint", "http://[fe80::1]:9000"}, true},
      {{"list", "--endpoint", "http://128.0.0.1"}, true},
      {{"list", "--endpoint", "http://127.0.0.1:9000"}, false},
      {{"list", "--endpoint", "http://127.200.3.4"}, false},
      {{"list", "--endpoint", "http://LocalHost"}, false},
      {{"list", "--endpoint", "http://[::1]:9000"}, false},
      {{"list", "--endpoint", "https://10.0.0.5"}, false},
      {{"list", "--endpoint", "http://10.0.0.5", "--insecure-http"}, false},
      {{"keygen", "--out", "k.pem", "--insecure-http"}, true},
  };
  for (const auto& c : kCases) {
    std::string line;
    for (const auto& a : c.args) line += a + " ";
    // Past the command line, each stops at the missing controller setting.
    EXPECT_EQ(RunCommand(c.args) == kExitUsage, c.usage) << line;
  }
}

// Wrong uses end with 2 before anything is read or sent.
TEST(PublishPieces, WrongUseExitsWithTwo) {
  const std::vector<std::vector<std::string>> kCases = {
      {},
      {"publish"},
      {"put"},
      {"put", "x.dll"},
      {"put", "x.dll", "--as"},
      {"put", "x.dll", "y.dll", "--as", "C:\\x.dll"},
      {"put", "x.dll", "--as", "C:\\x.dll", "--login", "1", "--pass-code", "ABC"},
      {"put", "x.dll", "--as", "C:\\x.dll", "--login", "one"},
      {"put", "x.dll", "--as", "C:\\x.dll", "--login", "-1"},
      {"put", "dir", "--as", "C:\\x", "--zip", "pack.tar"},
      {"put", "dir", "--as", "C:\\x", "--zip", "sub\\pack.zip"},
      {"put", "x.dll", "--as", "C:\\x.dll", "--since", "3"},
      {"put", "x.dll", "--as", "C:\\x.dll", "--dry-run=yes"},
      {"list", "x.dll"},
      {"list", "--force"},
      {"list", "--secret-access-key", "k"},
      {"put", "x.dll", "--as", "C:\\x.dll", "--sign-key"},
      {"put", "x.dll", "--as", "C:\\x.dll", "--sign-key="},
      {"put", "x.dll", "--as", "C:\\x.dll", "--key", "k.pem"},  // put's is --sign-key
      {"list", "--key", "k.pem"},
      {"keygen"},
      {"keygen", "--out"},
      {"keygen", "k.pem"},
      {"keygen", "--out", "k.pem", "--json"},
      {"keygen", "--out", "k.pem", "--bucket", "b"},
      {"sign"},  // no key named anywhere
      {"sign", "--key", "k.pem", "x.dll"},
      {"sign", "--key", "k.pem", "--force"},
      {"sign", "--key", "k.pem", "--as", "C:\\x.dll"},
      {"sign", "--key", "k.pem", "--since", "many"},
      {"sign", "--key", "k.pem"},  // neither what it re-signs nor what it adopts
      {"sign", "--key", "k.pem", "--old-key"},
      {"sign", "--key", "k.pem", "--expect="},
      {"list", "--expect", "e.txt"},
      {"put", "x.dll", "--as", "C:\\x.dll", "--old-key", "k.pem"},
      {"put", "x.dll", "--as", "C:\\x.dll", "--keep-versions", "-1"},
      {"put", "x.dll", "--as", "C:\\x.dll", "--keep-versions", "three"},
      {"list", "--keep-versions", "2"},
  };
  // What the environment names must not stand in for a missing --key here.
#ifdef _WIN32
  _putenv("KORVAN_SIGNING_KEY=");
#else
  unsetenv("KORVAN_SIGNING_KEY");
#endif
  for (const auto& args : kCases) {
    std::string line;
    for (const auto& a : args) line += a + " ";
    EXPECT_EQ(RunCommand(args), kExitUsage) << line;
  }
  // A bare sign would sign whatever the bucket holds: it says what to give instead.
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(RunCommand({"sign", "--key", "k.pem"}), kExitUsage);
  const std::string said = ::testing::internal::GetCapturedStderr();
  for (const char* option : {"--old-key", "--expect"})
    EXPECT_NE(said.find(option), std::string::npos) << said;
  EXPECT_EQ(RunCommand({"--help"}), kExitDone);
  for (const char* text :
       {"--allow-shared-key", "keygen", "--sign-key", "sign --key", "--old-key", "--expect"})
    EXPECT_NE(HelpText().find(text), std::string::npos) << text;
}

// The versions kept of a key: the one just copied always, then the newest by
// the time stored; keys that are no version of this key are left out.
TEST(PublishPieces, HistoryKeepsTheNewestVersionsOfItsKeyOnly) {
  const std::string a(64, 'a'), b(64, 'b'), c(64, 'c'), d(64, 'd');
  const std::string at = ".korvan/history/Modulo.dll/";
  const std::vector<ListedObject> listing = {
      {at + a, 10, "2026-12-01T10:00:00.000Z"},
      {at + b, 10, "2026-12-03T10:00:00.000Z"},
      {at + c, 10, "2026-12-02T10:00:00.000Z"},
      // Copied this run, though the store's clock put it behind the others.
      {at + d, 10, "2026-11-30T10:00:00.000Z"},
      {at + std::string(64, 'A'), 10, "2026-12-09T00:00:00.000Z"},  // not lower-case hex
      {at + a + "/x", 10, "2026-12-09T00:00:00.000Z"},
      {at + "notes.txt", 10, "2026-12-09T00:00:00.000Z"},
      {".korvan/history/Modulo.dll.old/" + b, 10, "2026-12-09T00:00:00.000Z"},
  };
  auto shas = [](const std::vector<KeptVersion>& versions) {
    std::vector<std::string> out;
    for (const KeptVersion& v : versions) out.push_back(v.Sha256Hex);
    return out;
  };
  const struct {
    std::string newest;
    std::size_t keep;
    std::vector<std::string> kept, dropped;
  } kCases[] = {
      {d, 3, {d, b, c}, {a}},  {d, 10, {d, b, c, a}, {}},
      {"", 2, {b, c}, {a, d}},  // nothing copied: by time alone
      {d, 1, {d}, {b, c, a}},  {d, 0, {}, {d, b, c, a}},
  };
  for (const auto& c : kCases) {
    const HistoryPlan plan = PlanHistory(listing, "Modulo.dll", c.newest, c.keep);
    EXPECT_EQ(shas(plan.Keep), c.kept) << c.keep;
    EXPECT_EQ(shas(plan.Drop), c.dropped) << c.keep;
    for (const auto* group : {&plan.Keep, &plan.Drop})
      for (const KeptVersion& v : *group) EXPECT_EQ(v.Key, at + v.Sha256Hex);
  }
  // Equal times: the same order on every run.
  const std::vector<ListedObject> tied = {{at + b, 1, "2026-12-01T10:00:00.000Z"},
                                          {at + a, 1, "2026-12-01T10:00:00.000Z"}};
  EXPECT_EQ(shas(PlanHistory(tied, "Modulo.dll", "", 1).Keep), std::vector<std::string>{a});
}

TEST(PublishPieces, OnlyZipArchivesAreArchives) {
  for (const char* name : {"Pacote.zip", "PACOTE.ZIP", "a.Zip"}) EXPECT_TRUE(IsArchiveKey(name)) << name;
  for (const char* name : {"zip", "Pacote.zipx", "Pacote.dll", "Pacote.7z", ".zi"})
    EXPECT_FALSE(IsArchiveKey(name)) << name;
}

}  // namespace
}  // namespace korvan::publisher
