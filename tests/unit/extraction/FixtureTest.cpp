// Archives written by independent tools (Python's zipfile, Info-ZIP zip): the
// names, folders, contents, times and attributes they unpack to.
#include <gtest/gtest.h>

#include <ctime>

#include "launcher/extraction/ZipReader.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDrive.h"
#include "tests/unit/extraction/FixtureArchives.h"

namespace korvan::extraction {
namespace {

using korvan::testing::LocalToUnix;
using korvan::testing::TempDrive;
using korvan::testing::Tree;
using testing::Fixtures;
using Files = std::map<std::string, std::string>;

// Each Unpack writes one fixture into its own folder and extracts it there; `dest` then names that
// folder, so ReadOnly and time checks made after a call refer to the latest unpack.
class FromOtherWriters : public ::testing::Test {
 protected:
  // Unpacks the fixture into a fresh folder; returns the tree without the archive.
  Files Unpack(const std::string& fixture) {
    dest = scratch.Path(fixture.substr(0, fixture.find('.'))) + "\\";
    plat::fs::ForceDirectories(dest);
    const std::string archive = dest + fixture;
    // A name not found in Fixtures() writes nothing, and the extraction then has no archive to
    // open.
    for (const auto& f : Fixtures())
      if (f.name == fixture) plat::fs::WriteWholeFile(archive, f.bytes);
    ExtractAll(archive, DestinationFolderOf(archive));
    Files t = Tree(dest);
    // The archive sits inside the destination, so it is left out of the compared tree.
    t.erase(fixture);
    return t;
  }
  bool ReadOnly(const std::string& name) {
    return plat::fs::GetAttributes(dest + name) & plat::fs::kAttrReadOnly;
  }

  TempDrive scratch;
  std::string dest;
};

TEST_F(FromOtherWriters, PythonZipfileWithEveryKindOfName) {
  // Taken before extraction, because the entry with an invalid date must get a time no earlier
  // than this, less two seconds of slack.
  const std::int64_t before = static_cast<std::int64_t>(std::time(nullptr));
  std::string deflated;
  // Fifty copies of a 9-byte word, 450 bytes.
  for (int i = 0; i < 50; ++i) deflated += "deflated ";
  const Files expected = {
      {"stored.txt", "stored bytes\n"},
      {"sub", "<dir>"},
      {"sub/deflated.txt", deflated},
      {"folder", "<dir>"},
      {"empty.txt", ""},
      {"ação", "<dir>"},
      {"ação/ç.txt", "utf-8 name\n"},  // flag bit 11
      {"cafç.txt", "cp437 name\n"},    // raw byte 0x87, no flag
      {"readonly.txt", "read-only\n"},
      {"unix.txt", "unix host\n"},
      {"baddate.txt", "month 0\n"},
      {"dup.txt", "second copy\n"},     // the later entry of the same name wins
      {"unicode-é.txt", "good crc\n"},  // Unicode Path field with the right name CRC
      {"plain2.txt", "bad crc\n"},      // one with a wrong CRC is ignored
  };
  EXPECT_EQ(Unpack("python-mixed.zip"), expected);
  EXPECT_EQ(plat::fs::LastWriteUnix(dest + "stored.txt"), LocalToUnix(2021, 6, 15, 13, 45, 30));
  EXPECT_GE(plat::fs::LastWriteUnix(dest + "baddate.txt"), before - 2);
  EXPECT_TRUE(ReadOnly("readonly.txt"));
  // An entry from a Unix host gets default attributes rather than read-only.
  EXPECT_FALSE(ReadOnly("unix.txt"));
  EXPECT_FALSE(ReadOnly("stored.txt"));
}

TEST_F(FromOtherWriters, PythonZipfileWithDataDescriptors) {
  std::string one, two;
  // `one` is 400 bytes of a repeated word; `two` is 2,048 bytes, every byte value from 0 to 255
  // eight times over.
  for (int i = 0; i < 100; ++i) one += "one ";
  for (int r = 0; r < 8; ++r)
    for (int i = 0; i < 256; ++i) two += static_cast<char>(i);
  const Files expected = {{"streamed", "<dir>"},
                          {"streamed/one.txt", one},
                          {"streamed/empty.txt", ""},
                          {"streamed/two.bin", two}};
  EXPECT_EQ(Unpack("python-streamed.zip"), expected);
}

TEST_F(FromOtherWriters, InfoZipTreeAndStream) {
  const Files docs = {{"docs", "<dir>"},
                      {"docs/readme.txt", "read me\n"},
                      {"docs/empty-folder", "<dir>"},
                      {"docs/empty.txt", ""}};
  // The tree fixture holds the docs folder plus bin, while the streamed fixture must unpack to
  // docs alone.
  Files tree = docs;
  tree.insert(
      {{"bin", "<dir>"}, {"bin/kept.png", "stored by suffix\n"}, {"bin/data.dat", std::string(3000, 'k')}});
  EXPECT_EQ(Unpack("infozip-tree.zip"), tree);
  EXPECT_EQ(plat::fs::LastWriteUnix(dest + "bin\\data.dat"), LocalToUnix(2020, 2, 29, 8, 15, 42));
  EXPECT_EQ(Unpack("infozip-streamed.zip"), docs);
}

}  // namespace
}  // namespace korvan::extraction
