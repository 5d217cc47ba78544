// Unpacking whole archives built byte by byte: what lands where, with which
// times and attributes, and what happens to files already there.
#include <gtest/gtest.h>

#include <ctime>
#include <optional>

#include "launcher/extraction/ZipReader.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDrive.h"
#include "tests/unit/extraction/ZipBuilder.h"

namespace korvan::extraction {
namespace {

using korvan::testing::LocalToUnix;
using korvan::testing::TempDrive;
using korvan::testing::Tree;
using testing::BuildZip;
using testing::TestEntry;
using Files = std::map<std::string, std::string>;

TestEntry Entry(std::string name, std::string data, std::uint16_t method = 8) {
  TestEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  return e;
}

// Bytes that deflate to something but not to nearly nothing.
std::string Mixed(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  unsigned x = seed;
  for (std::size_t i = 0; i < size; ++i) {
    x = x * 1103515245u + 12345u;
    s[i] = static_cast<char>((i % 7 == 0) ? (x >> 16) : ('a' + (i / 13) % 26));
  }
  return s;
}

class Extraction : public ::testing::Test {
 protected:
  void SetUp() override {
    dest = scratch.Path("dest") + "\\";
    archive = dest + "pkg.zip";
    plat::fs::ForceDirectories(dest);
  }

  std::string Run(const std::string& bytes) {
    plat::fs::WriteWholeFile(archive, bytes);
    return RunExisting();
  }
  // The failure's text, "" on success; its code in `code`.
  std::string RunExisting() {
    code.reset();
    try {
      ExtractAll(archive, DestinationFolderOf(archive));
      return "";
    } catch (const ExtractionError& e) {
      code = e.Code();
      return e.what();
    }
  }
  // The failure is `expected`, naming `path`, and the system's text follows.
  void ExpectSystemFailure(const std::string& error, ExtractionErrorCode expected, const std::string& path) {
    EXPECT_EQ(code, expected);
    const std::string prefix = ExtractionErrorText(expected, path, "");
    ASSERT_EQ(error.substr(0, prefix.size()), prefix);
    EXPECT_GT(error.size(), prefix.size()) << "the system's text follows";
  }
  // The destination's files except the archive.
  Files Extracted() {
    Files t = Tree(dest);
    t.erase("pkg.zip");
    return t;
  }

  TempDrive scratch;
  std::optional<ExtractionErrorCode> code;
  std::string dest;
  std::string archive;
};

TEST_F(Extraction, StoredDeflatedFoldersAndEmptyEntries) {
  const std::string big = Mixed(200000, 7);  // several blocks each way
  TestEntry emptyWithDescriptor = Entry("z.txt", "", 8);
  emptyWithDescriptor.flags = 0x08;
  TestEntry deflatedWithDescriptor = Entry("sub/d.bin", big, 8);
  deflatedWithDescriptor.flags = 0x08;
  const std::string zip = BuildZip({Entry("a.txt", "alpha"), Entry("sub/b.txt", "beta", 0),
                                    Entry("empty/", "", 0), Entry("deep/er/c.bin", big, 0),
                                    deflatedWithDescriptor, emptyWithDescriptor, Entry("e.txt", "", 0)});
  ASSERT_EQ(Run(zip), "");
  const Files expected = {{"a.txt", "alpha"},   {"sub", "<dir>"},       {"sub/b.txt", "beta"},
                          {"sub/d.bin", big},   {"empty", "<dir>"},     {"deep", "<dir>"},
                          {"deep/er", "<dir>"}, {"deep/er/c.bin", big}, {"z.txt", ""},
                          {"e.txt", ""}};
  EXPECT_EQ(Extracted(), expected);  // no temporary files left either
  EXPECT_TRUE(plat::fs::FileExists(archive)) << "the caller deletes the archive, not the reader";
}

// The files an archive would write, named as the extraction names them, and
// an entry turned down by name is not written: the file there stays as it was.
TEST_F(Extraction, EntriesTurnedDownByTheirFileAreLeftAsTheyAre) {
  plat::fs::WriteWholeFile(archive, BuildZip({Entry("a.txt", "alpha"), Entry("sub/", "", 0),
                                              Entry("sub/b.txt", "beta"), Entry("c.txt", "gamma")}));
  ZipReader reader(archive);
  const std::vector<std::string> targets = reader.Targets(dest);
  EXPECT_EQ(targets, (std::vector<std::string>{dest + "a.txt", dest + "sub\\b.txt", dest + "c.txt"}));
  plat::fs::WriteWholeFile(dest + "a.txt", "a published later");
  reader.ExtractAll(dest, {}, [&](const std::string& target) { return target != targets[0]; });
  const Files expected = {
      {"a.txt", "a published later"}, {"sub", "<dir>"}, {"sub/b.txt", "beta"}, {"c.txt", "gamma"}};
  EXPECT_EQ(Extracted(), expected);
}

// The count is told after each entry is in place, and stops at the one that fails.
TEST_F(Extraction, TellsEachEntryDoneOfHowMany) {
  std::vector<std::pair<std::size_t, std::size_t>> told;
  auto record = [&](std::size_t done, std::size_t total) { told.emplace_back(done, total); };
  plat::fs::WriteWholeFile(archive,
                           BuildZip({Entry("a.txt", "alpha"), Entry("b.txt", "beta"), Entry("c.txt", "")}));
  ExtractAll(archive, dest, record);
  EXPECT_EQ(told, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));

  told.clear();
  // The second entry cannot be written: a folder of that name is in its way.
  plat::fs::ForceDirectories(dest + "x.txt");
  plat::fs::WriteWholeFile(archive,
                           BuildZip({Entry("w.txt", "one"), Entry("x.txt", "two"), Entry("y.txt", "three")}));
  EXPECT_THROW(ExtractAll(archive, dest, record), plat::Exception);
  EXPECT_EQ(told, (std::vector<std::pair<std::size_t, std::size_t>>{{0, 3}, {1, 3}}));
}

TEST_F(Extraction, ExistingFilesAreReplacedAndTheLaterDuplicateWins) {
  plat::fs::WriteWholeFile(dest + "a.txt", "old content, longer than the new one");
  ASSERT_EQ(Run(BuildZip({Entry("a.txt", "one"), Entry("b.txt", "b"), Entry("A.TXT", "two", 0)})), "");
  EXPECT_EQ(plat::fs::ReadWholeFile(dest + "a.txt"), "two");
}

// A replaced file is written beside its target under the target's name + ".~kz",
// so the next run clears what a killed one left there; a name too long for
// that, or one the archive itself brings, gets another scratch name.
TEST_F(Extraction, ReplacingClearsAKilledRunsScratchAndSparesTheArchivesOwn) {
  const std::string longName =
      std::string(250, 'n') + ".dll";  // the longest a folder entry takes, with ".~kz" too many
  plat::fs::WriteWholeFile(dest + "a.txt", "old a");
  plat::fs::WriteWholeFile(dest + "a.txt.~kz", "half of a new a, from a killed run");
  plat::fs::WriteWholeFile(dest + "b.txt", "old b");
  plat::fs::WriteWholeFile(dest + longName, "old long");
  ASSERT_EQ(Run(BuildZip({Entry("a.txt", "new a"), Entry("b.txt.~kz", "the archive's own"),
                          Entry("b.txt", "new b"), Entry(longName, "new long")})),
            "");
  EXPECT_EQ(Extracted(), (Files{{"a.txt", "new a"},
                                {"b.txt", "new b"},
                                {"b.txt.~kz", "the archive's own"},
                                {longName, "new long"}}));
}

TEST_F(Extraction, ReadOnlyTargetStopsTheArchiveAndKeepsItsContent) {
  plat::fs::WriteWholeFile(dest + "a.txt", "kept");
  ASSERT_TRUE(plat::fs::SetAttributes(dest + "a.txt", plat::fs::kAttrReadOnly));
  const std::string error =
      Run(BuildZip({Entry("first.txt", "1"), Entry("a.txt", "new"), Entry("later.txt", "3")}));
  ExpectSystemFailure(error, ExtractionErrorCode::kCannotCreate, dest + "a.txt");
  EXPECT_EQ((Files{{"first.txt", "1"}, {"a.txt", "kept"}}), Extracted());
}

TEST_F(Extraction, MsDosAttributesAreSetAndUnixEntriesGetDefaults) {
  TestEntry ro = Entry("ro.txt", "r");
  ro.externalAttributes = 0x21;  // read-only, archive
  TestEntry unix = Entry("unix.txt", "u");
  unix.versionMadeBy = (3 << 8) | 30;
  unix.externalAttributes = (0100444u << 16) | 0x01;  // r--r--r--, and a low byte that would mean read-only
  TestEntry label = Entry("label.txt", "l");
  label.externalAttributes = 0x08 | 0x20;  // the volume-label bit is never set on a file
  const std::string zip = BuildZip({ro, unix, label});
  ASSERT_EQ(Run(zip), "");
  EXPECT_TRUE(plat::fs::GetAttributes(dest + "ro.txt") & plat::fs::kAttrReadOnly);
  EXPECT_FALSE(plat::fs::GetAttributes(dest + "unix.txt") & plat::fs::kAttrReadOnly);
  EXPECT_FALSE(plat::fs::GetAttributes(dest + "label.txt") & (plat::fs::kAttrReadOnly | 0x08));
  // The next update that brings the read-only file fails at it.
  ExpectSystemFailure(RunExisting(), ExtractionErrorCode::kCannotCreate, dest + "ro.txt");
}

#ifdef _WIN32
TEST_F(Extraction, HiddenAndSystemFilesCannotBeReplaced) {
  TestEntry hidden = Entry("h.txt", "h");
  hidden.externalAttributes = 0x22;
  ASSERT_EQ(Run(BuildZip({hidden})), "");
  EXPECT_TRUE(plat::fs::GetAttributes(dest + "h.txt") & plat::fs::kAttrHidden);
  ExpectSystemFailure(RunExisting(), ExtractionErrorCode::kCannotCreate, dest + "h.txt");
  EXPECT_EQ(plat::fs::ReadWholeFile(dest + "h.txt"), "h");
}
#endif

TEST_F(Extraction, TimesComeFromTheLocalHeaderAsLocalTime) {
  TestEntry dated = Entry("dated.txt", "d");  // 2021-06-15 13:45:30
  TestEntry winter = Entry("winter.txt", "w");
  winter.dosDate = (30 << 9) | (1 << 5) | 2;  // 2010-01-02
  winter.dosTime = (0 << 11) | (0 << 5) | 1;  // 00:00:02
  TestEntry invalid = Entry("invalid.txt", "i");
  invalid.dosDate = (41 << 9) | (0 << 5) | 15;  // month 0
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  ASSERT_EQ(Run(BuildZip({dated, winter, invalid})), "");
  const std::int64_t after = static_cast<std::int64_t>(std::time(nullptr));
  EXPECT_EQ(plat::fs::LastWriteUnix(dest + "dated.txt"), LocalToUnix(2021, 6, 15, 13, 45, 30));
  EXPECT_EQ(plat::fs::LastWriteUnix(dest + "winter.txt"), LocalToUnix(2010, 1, 2, 0, 0, 2));
  const std::int64_t given = plat::fs::LastWriteUnix(dest + "invalid.txt");
  EXPECT_GE(given, before - 2);
  EXPECT_LE(given, after + 2);
}

TEST_F(Extraction, MissingArchiveNamesItsFullPath) {
  ExpectSystemFailure(RunExisting(), ExtractionErrorCode::kCannotOpen, archive);
}

TEST_F(Extraction, ArchivePathWithoutFolderUsesTheCurrentFolder) {
  plat::fs::WriteWholeFile(archive, BuildZip({Entry("a.txt", "a"), Entry("sub/b.txt", "b")}));
  const std::filesystem::path saved = std::filesystem::current_path();
  std::filesystem::current_path(TempDrive::HostOf(dest));
  std::string error;
  try {
    ExtractAll("pkg.zip", DestinationFolderOf("pkg.zip"));
  } catch (const plat::Exception& e) {
    error = e.what();
  }
  std::filesystem::current_path(saved);
  EXPECT_EQ(error, "");
  EXPECT_EQ((Files{{"a.txt", "a"}, {"sub", "<dir>"}, {"sub/b.txt", "b"}}), Extracted());
}

}  // namespace
}  // namespace korvan::extraction
