// Damaged and hostile archives, each with the exact text it must fail with.
// After every one: the archive is still there, entries before the failing one
// are complete, the failing entry's earlier file is untouched, nothing else was
// written inside or outside the destination, and no temporary file is left.
#include <gtest/gtest.h>

#include <functional>

#include "extraction/ZipReader.h"
#include "platform/Error.h"
#include "platform/FileSystem.h"
#include "unit/extraction/Scratch.h"
#include "unit/extraction/ZipBuilder.h"

namespace korvan::extraction {
namespace {

using testing::BuildZip;
using testing::Crc32;
using testing::RawDeflate;
using testing::Tree;
using testing::TScratch;
using testing::TTestEntry;
using testing::TZipOptions;
using testing::UnicodePathField;

TTestEntry Entry(std::string name, std::string data, std::uint16_t method = 8) {
  TTestEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  return e;
}

const TTestEntry kFirst = Entry("first.txt", "first");

// A good first entry, then `bad`.
std::string AfterFirst(TTestEntry bad) { return BuildZip({kFirst, std::move(bad)}); }

void Patch32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void Patch16(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}
std::size_t EndOffset(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }
std::size_t CentralOffset(const std::string& zip) { return zip.find(std::string("PK\x01\x02", 4)); }

TZipOptions Comment(std::string text) {
  TZipOptions o;
  o.comment = std::move(text);
  return o;
}
TZipOptions Count(std::uint16_t n) {
  TZipOptions o;
  o.entryCount = n;
  return o;
}
TZipOptions Offset(std::uint32_t at) {
  TZipOptions o;
  o.centralOffset = at;
  return o;
}

struct THostileCase {
  const char* label;
  std::function<std::string()> archive;
  std::string expected;
  bool firstExtracted;
};

void PrintTo(const THostileCase& c, std::ostream* os) { *os << c.label; }

TTestEntry Named(const std::string& name) { return Entry(name, "x"); }

const THostileCase kCases[] = {
    // Structure of the archive
    {"empty file", [] { return std::string(); }, "Stream read error", false},
    {"no end record",
     [] {
       std::string z = BuildZip({kFirst});
       return z.substr(0, EndOffset(z));
     },
     "Error reading zip file", false},
    {"end record beyond the last 65,535 bytes",
     [] { return BuildZip({kFirst}, Comment(std::string(65535, 'c'))).append(1, 'x'); },
     "Error reading zip file", false},
    {"end record cut short",
     [] {
       std::string z = BuildZip({kFirst});
       return z.substr(0, EndOffset(z) + 4 + 10);
     },
     "Error reading zip file", false},
    {"comment cut short",
     [] {
       std::string z = BuildZip({kFirst}, Comment("abc"));
       Patch16(z, EndOffset(z) + 20, 10);
       return z;
     },
     "Error reading zip file", false},
    {"central header's name runs past the end",
     [] {
       std::string z = BuildZip({kFirst});
       Patch16(z, CentralOffset(z) + 28, 0xFFFF);
       return z;
     },
     "Error reading zip file", false},
    {"central header's extra field runs past the end",
     [] {
       std::string z = BuildZip({kFirst});
       Patch16(z, CentralOffset(z) + 30, 0x8000);
       return z;
     },
     "Error reading zip file", false},
    {"more entries counted than there are headers",
     [] {
       return BuildZip({kFirst, Named("second.txt")}, Count(3));
     },
     "Invalid Zip Central Header signature", false},
    {"central directory offset off by one",
     [] {
       std::string z = BuildZip({kFirst});
       return BuildZip({kFirst}, Offset(static_cast<std::uint32_t>(CentralOffset(z) + 1)));
     },
     "Invalid Zip Central Header signature", false},
    {"central directory offset past the end", [] { return BuildZip({kFirst}, Offset(0xFFFFFF00u)); },
     "Invalid Zip Central Header signature", false},
    {"local header without its signature",
     [] {
       std::string z = AfterFirst(Named("bad.txt"));
       z[z.find(std::string("PK\x03\x04", 4), 1) + 3] = 9;
       return z;
     },
     "Invalid Zip Local Header signature", true},
    {"local header offset past the end",
     [] {
       std::string z = AfterFirst(Named("bad.txt"));
       Patch32(z, z.find(std::string("PK\x01\x02", 4), CentralOffset(z) + 1) + 42, 0x7FFFFFF0u);
       return z;
     },
     "Invalid Zip Local Header signature", true},
    // Entry data
    {"bzip2 entry", [] { return AfterFirst(Entry("bad.txt", "xyz", 12)); }, "Item not found", true},
    {"deflate64 entry", [] { return AfterFirst(Entry("bad.txt", "xyz", 9)); }, "Item not found", true},
    {"damaged deflate data",
     [] {
       TTestEntry e = Entry("bad.txt", "some text");
       e.compressed = "\x07\x12\x34\x56";  // final block of the reserved type 3
       return AfterFirst(e);
     },
     "data error", true},
    {"deflate stream shorter than recorded",
     [] {
       TTestEntry e = Entry("bad.txt", "short");
       e.uncompressedSize = 100;
       return AfterFirst(e);
     },
     "Stream read error", true},
    {"deflate stream cut by the end of the file",
     [] {
       TTestEntry e = Entry("bad.txt", std::string(5000, 'q') + "tail");
       std::string z = AfterFirst(e);
       // Point the local header at a copy of itself placed after the end record.
       const std::size_t local = z.find(std::string("PK\x03\x04", 4), 1);
       const std::size_t cut = local + 30 + 7 + 3;  // header, name, 3 bytes of data
       const std::string tail = z.substr(local, cut - local);
       Patch32(z, z.find(std::string("PK\x01\x02", 4), CentralOffset(z) + 1) + 42,
               static_cast<std::uint32_t>(z.size()));
       return z + tail;
     },
     "Stream read error", true},
    {"stored data past the end of the file",
     [] {
       TTestEntry e = Entry("bad.txt", "abc", 0);
       e.uncompressedSize = 100000;
       e.compressedSize = 100000;
       return AfterFirst(e);
     },
     "Stream read error", true},
    {"CRC-32 mismatch",
     [] {
       TTestEntry e = Entry("bad.txt", "damaged");
       e.crc = Crc32("damaged") ^ 0x10;
       return AfterFirst(e);
     },
     "CRC-32 mismatch in entry \"bad.txt\"", true},
    {"empty entry with a CRC-32",
     [] {
       TTestEntry e = Entry("bad.txt", "", 0);
       e.crc = 1;
       return AfterFirst(e);
     },
     "CRC-32 mismatch in entry \"bad.txt\"", true},
    {"deflate data longer than recorded",
     [] {
       TTestEntry e = Entry("bad.txt", std::string(100, 'z'));
       e.uncompressedSize = 50;
       return AfterFirst(e);
     },
     "Size mismatch in entry \"bad.txt\"", true},
    {"stored data shorter than its compressed size says",
     [] {
       TTestEntry e = Entry("bad.txt", "hello", 0);
       e.compressedSize = 3;
       return AfterFirst(e);
     },
     "Size mismatch in entry \"bad.txt\"", true},
    {"encrypted entry",
     [] {
       TTestEntry e = Entry("bad.txt", "secret");
       e.flags = 0x01;
       return AfterFirst(e);
     },
     "Encrypted entry \"bad.txt\" is not supported", true},
    // Names
    {"control character", [] { return AfterFirst(Named("a\x01.txt")); }, "Invalid characters in path", true},
    {"vertical bar", [] { return AfterFirst(Named("a|b.txt")); }, "Invalid characters in path", true},
    {"asterisk in the folder part", [] { return AfterFirst(Named("x*/a.txt")); },
     "Invalid characters in path", true},
    {"colon in the folder part", [] { return AfterFirst(Named("ab:c/d.txt")); },
     "The path format is not supported", true},
    {"folder path of 248 characters", [] { return AfterFirst(Named(std::string(250, 'f') + "/x.txt")); },
     "The specified path is too long", true},
    {"parent folder", [] { return AfterFirst(Named("../evil.txt")); }, "Unsafe entry path \"..\\evil.txt\"",
     true},
    {"parent folder, backslashes", [] { return AfterFirst(Named("..\\evil.txt")); },
     "Unsafe entry path \"..\\evil.txt\"", true},
    {"parent folder deeper in", [] { return AfterFirst(Named("sub/../../evil.txt")); },
     "Unsafe entry path \"sub\\..\\..\\evil.txt\"", true},
    {"parent folder with a trailing space", [] { return AfterFirst(Named(".. /evil.txt")); },
     "Unsafe entry path \".. \\evil.txt\"", true},
    {"rooted name", [] { return AfterFirst(Named("/evil.txt")); }, "Unsafe entry path \"\\evil.txt\"", true},
    {"drive letter", [] { return AfterFirst(Named("C:/evil.txt")); }, "Unsafe entry path \"C:\\evil.txt\"",
     true},
    {"drive-relative", [] { return AfterFirst(Named("C:evil.txt")); }, "Unsafe entry path \"C:evil.txt\"",
     true},
    {"extended-length prefix", [] { return AfterFirst(Named("\\\\?\\C:\\evil.txt")); },
     "Unsafe entry path \"\\\\?\\C:\\evil.txt\"", true},
    {"server share", [] { return AfterFirst(Named("//server/share/evil.txt")); },
     "Unsafe entry path \"\\\\server\\share\\evil.txt\"", true},
    {"device name", [] { return AfterFirst(Named("sub/CON.txt")); }, "Unsafe entry path \"sub\\CON.txt\"",
     true},
    {"parent folder through the Unicode Path field",
     [] {
       TTestEntry e = Named("fine.txt");
       e.localExtra = UnicodePathField("../evil.txt", Crc32("fine.txt"));
       return AfterFirst(e);
     },
     "Unsafe entry path \"..\\evil.txt\"", true},
    // Zip bombs
    {"two entries on one local header",
     [] {
       TTestEntry copy = Named("copy.txt");
       copy.shareLocalOf = 0;
       return BuildZip({kFirst, copy});
     },
     "Overlapping entries \"first.txt\" and \"copy.txt\"", false},
    {"an entry's data covers the next local header",
     [] {
       std::string z = BuildZip({kFirst, Named("second.txt")});
       const std::size_t second = z.find(std::string("PK\x03\x04", 4), 1);
       Patch32(z, CentralOffset(z) + 20, static_cast<std::uint32_t>(second - (30 + 9) + 10));
       return z;
     },
     "Overlapping entries \"first.txt\" and \"second.txt\"", false},
    {"declared sizes beyond the free space",
     [] {
       std::vector<TTestEntry> many{kFirst};
       for (int i = 0; i < 1000; ++i) {
         TTestEntry e = Entry("e" + std::to_string(i), "", 0);
         e.uncompressedSize = 0xFFFFFFFFu;
         many.push_back(e);
       }
       return BuildZip(many);
     },
     "Not enough free space to extract 4294967295005 bytes", false},
};

// Each case runs twice: with an earlier file of the failing entry's name
// ("bad.txt", which must stay as it was) and without one (which must not appear).
class Hostile : public ::testing::TestWithParam<std::tuple<THostileCase, bool>> {};

TEST_P(Hostile, FailsWithItsTextAndChangesNothingElse) {
  const auto& [c, previous] = GetParam();
  TScratch scratch;
  const std::string dest = scratch.Path("dest") + "\\";
  const std::string archive = dest + "pkg.zip";
  plat::fs::ForceDirectories(dest);
  plat::fs::ForceDirectories(scratch.Path("outside"));
  plat::fs::WriteWholeFile(scratch.Path("outside\\keep.txt"), "outside");
  if (previous) plat::fs::WriteWholeFile(dest + "bad.txt", "previous");
  const std::string bytes = c.archive();
  plat::fs::WriteWholeFile(archive, bytes);
  const auto outsideBefore = Tree(scratch.Path("outside"));

  std::string error = "(no failure)";
  try {
    ExtractAll(archive, DestinationFolderOf(archive));
  } catch (const plat::Exception& e) {
    error = e.what();
  }
  EXPECT_EQ(error, c.expected);

  std::map<std::string, std::string> expected = {{"pkg.zip", bytes}};
  if (previous) expected["bad.txt"] = "previous";
  if (c.firstExtracted) expected["first.txt"] = "first";
  EXPECT_EQ(Tree(dest), expected);
  EXPECT_EQ(Tree(scratch.Path("outside")), outsideBefore);
  for (const std::string& escaped : {scratch.Path("evil.txt"), scratch.Path("outside\\evil.txt"),
                                     std::string("C:\\evil.txt"), std::string("C:\\kzx-test\\evil.txt")})
    EXPECT_FALSE(plat::fs::FileExists(escaped)) << escaped;
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<THostileCase, bool>>& info) {
  std::string name;
  for (const char* p = std::get<0>(info.param).label; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name + (std::get<1>(info.param) ? "_replacing" : "_new");
}

INSTANTIATE_TEST_SUITE_P(Archives, Hostile,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()), CaseName);

}  // namespace
}  // namespace korvan::extraction
