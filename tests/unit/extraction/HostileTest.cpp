// Damaged and hostile archives, each with the error it must fail with.
// After every one: the archive is still there, entries before the failing one
// are complete, the failing entry's earlier file is untouched, nothing else was
// written inside or outside the destination, and no temporary file is left.
#include <gtest/gtest.h>

#include <functional>

#include "launcher/extraction/ZipReader.h"
#include "platform/FileSystem.h"
#include "tests/support/TempDrive.h"
#include "tests/unit/extraction/ZipBuilder.h"

namespace korvan::extraction {
namespace {

using korvan::testing::TempDrive;
using korvan::testing::Tree;
using testing::BuildZip;
using testing::Crc32;
using testing::RawDeflate;
using testing::TestEntry;
using testing::UnicodePathField;
using testing::ZipOptions;

// Method 8 (deflate) by default; 0 stores the bytes as they are.
TestEntry Entry(std::string name, std::string data, std::uint16_t method = 8) {
  TestEntry e;
  e.name = std::move(name);
  e.data = std::move(data);
  e.method = method;
  return e;
}

const TestEntry kFirst = Entry("first.txt", "first");

// A good first entry, then `bad`.
std::string AfterFirst(TestEntry bad) { return BuildZip({kFirst, std::move(bad)}); }

// Overwrites four bytes at `at` with `v`, least significant byte first as ZIP fields are stored;
// `at` + 4 must stay within the string.
void Patch32(std::string& bytes, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * i));
}
void Patch16(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}
// Appends the low `size` bytes of `v`, least significant first.
void PutLe(std::string& bytes, std::uint64_t v, int size) {
  for (int i = 0; i < size; ++i) bytes += static_cast<char>(v >> (8 * i));
}
// Searched from the back, so earlier bytes that happen to match the end record's signature are
// passed over; npos when it is absent.
std::size_t EndOffset(const std::string& zip) { return zip.rfind(std::string("PK\x05\x06", 4)); }
std::size_t CentralOffset(const std::string& zip) { return zip.find(std::string("PK\x01\x02", 4)); }

ZipOptions Comment(std::string text) {
  ZipOptions o;
  o.comment = std::move(text);
  return o;
}
ZipOptions Count(std::uint16_t n) {
  ZipOptions o;
  o.entryCount = n;
  return o;
}
ZipOptions Offset(std::uint32_t at) {
  ZipOptions o;
  o.centralOffset = at;
  return o;
}

using Code = ExtractionErrorCode;

// The error's code and the details its text is made with.
struct Expected {
  // Both details default to empty, for codes whose text needs none.
  Expected(Code c, std::string a = {}, std::string b = {})
      : code(c), first(std::move(a)), second(std::move(b)) {}
  Code code;
  std::string first, second;
};

// What a writer puts before the end record once the entry count or the central
// directory offset no longer fits there: a ZIP64 end record and its locator,
// while the end record keeps 0xFFFF and 0xFFFFFFFF.
std::string WithZip64End(std::string z) {
  // Both offsets are read before anything moves: the ZIP64 records go in where the end record
  // starts now, so `end` is also the ZIP64 end record's own offset.
  const std::size_t end = EndOffset(z), central = CentralOffset(z);
  std::string records;
  PutLe(records, 0x06064b50, 4);
  PutLe(records, 44, 8);  // size of the rest of the record
  PutLe(records, 45, 2);  // version made by
  PutLe(records, 45, 2);  // version needed
  PutLe(records, 0, 4);   // this disk
  PutLe(records, 0, 4);   // disk of the central directory
  PutLe(records, 1, 8);   // entries on this disk
  PutLe(records, 1, 8);   // entries
  // Size of the central directory, from its first header up to the end record.
  PutLe(records, end - central, 8);
  PutLe(records, central, 8);
  PutLe(records, 0x07064b50, 4);
  PutLe(records, 0, 4);  // disk of the ZIP64 end record
  // The locator points at the ZIP64 end record, which starts at the old end record's offset.
  PutLe(records, end, 8);
  PutLe(records, 1, 4);  // disks
  z.insert(end, records);
  // The records add 56 + 20 = 76 bytes, so the end record now starts at end + 76.
  const std::size_t moved = end + records.size();
  // In the end record, +8 and +10 hold this disk's entry count and the total, and +16 the central
  // directory offset; their maximum values send a reader to the ZIP64 record.
  Patch16(z, moved + 8, 0xFFFF);
  Patch16(z, moved + 10, 0xFFFF);
  Patch32(z, moved + 16, 0xFFFFFFFFu);
  return z;
}

// An entry whose central sizes are only markers for a ZIP64 field holding them.
TestEntry Zip64Entry(const std::string& name, const std::string& data) {
  // 0xFFFFFFFF in both central sizes makes a reader take them from the ZIP64 extra field (ID 1, 16
  // bytes: uncompressed size, then compressed size, 8 bytes each).
  TestEntry e = Entry(name, data, 0);
  e.compressedSize = 0xFFFFFFFFu;
  e.uncompressedSize = 0xFFFFFFFFu;
  PutLe(e.centralExtra, 0x0001, 2);
  PutLe(e.centralExtra, 16, 2);
  PutLe(e.centralExtra, data.size(), 8);
  PutLe(e.centralExtra, data.size(), 8);
  return e;
}

struct HostileCase {
  const char* label;
  // Kept as a function so the bytes are built only when the test runs.
  std::function<std::string()> archive;
  Expected expected;
  // False for failures found from the central directory before anything is written.
  bool firstExtracted;
};

// googletest uses this to print a parameter, so failure messages show the label.
void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.label; }

// A one-byte deflated entry, for cases where only the name matters.
TestEntry Named(const std::string& name) { return Entry(name, "x"); }

const HostileCase kCases[] = {
    // Structure of the archive
    {"empty file", [] { return std::string(); }, {Code::kTruncated}, false},
    {"no end record",
     [] {
       std::string z = BuildZip({kFirst});
       // Cut just before the end record's signature, so the headers are there but nothing locates
       // them.
       return z.substr(0, EndOffset(z));
     },
     {Code::kDamaged},
     false},
    {"end record beyond the last 65,535 bytes",
     [] { return BuildZip({kFirst}, Comment(std::string(65535, 'c'))).append(1, 'x'); },
     {Code::kDamaged},
     false},
    {"end record cut short",
     [] {
       std::string z = BuildZip({kFirst});
       // Keeps the 4-byte signature and 10 more of the end record's 22 fixed bytes.
       return z.substr(0, EndOffset(z) + 4 + 10);
     },
     {Code::kDamaged},
     false},
    {"comment cut short",
     [] {
       std::string z = BuildZip({kFirst}, Comment("abc"));
       // The comment length field at +20 claims 10 bytes where only 3 follow.
       Patch16(z, EndOffset(z) + 20, 10);
       return z;
     },
     {Code::kDamaged},
     false},
    {"central header's name runs past the end",
     [] {
       std::string z = BuildZip({kFirst});
       // +28 is the file name length; 65,535 runs the name past the end of the archive.
       Patch16(z, CentralOffset(z) + 28, 0xFFFF);
       return z;
     },
     {Code::kDamaged},
     false},
    {"central header's extra field runs past the end",
     [] {
       std::string z = BuildZip({kFirst});
       // +30 is the extra field length.
       Patch16(z, CentralOffset(z) + 30, 0x8000);
       return z;
     },
     {Code::kDamaged},
     false},
    {"ZIP64 end record", [] { return WithZip64End(BuildZip({kFirst})); }, {Code::kZip64}, false},
    {"ZIP64 entry",
     [] {
       return BuildZip({kFirst, Zip64Entry("big.txt", "big")});
     },
     {Code::kZip64},
     false},
    {"last part of an archive split over two disks",
     [] {
       std::string z = BuildZip({kFirst});
       Patch16(z, EndOffset(z) + 4, 1);  // this disk
       Patch16(z, EndOffset(z) + 6, 1);  // the disk where the central directory starts
       return z;
     },
     {Code::kMultiDisk},
     false},
    {"more entries counted than there are headers",
     [] {
       // Two headers but a count of 3: the third read lands on the end record's signature instead
       // of a central header's.
       return BuildZip({kFirst, Named("second.txt")}, Count(3));
     },
     {Code::kCentralSignature},
     false},
    {"central directory offset off by one",
     [] {
       std::string z = BuildZip({kFirst});
       // The first build shows where the central directory lies; the same entry built again puts
       // it in the same place, but with the recorded offset one byte late.
       return BuildZip({kFirst}, Offset(static_cast<std::uint32_t>(CentralOffset(z) + 1)));
     },
     {Code::kCentralSignature},
     false},
    {"central directory offset past the end",
     [] { return BuildZip({kFirst}, Offset(0xFFFFFF00u)); },
     {Code::kCentralSignature},
     false},
    {"local header without its signature",
     [] {
       std::string z = AfterFirst(Named("bad.txt"));
       // Searching from 1 skips first.txt's header at 0; the last signature byte of bad.txt's
       // header becomes 9.
       z[z.find(std::string("PK\x03\x04", 4), 1) + 3] = 9;
       return z;
     },
     {Code::kLocalSignature},
     true},
    {"local header offset past the end",
     [] {
       std::string z = AfterFirst(Named("bad.txt"));
       // The second central header is found after the first; +42 is its local header offset, moved
       // far past the end of the file.
       Patch32(z, z.find(std::string("PK\x01\x02", 4), CentralOffset(z) + 1) + 42, 0x7FFFFFF0u);
       return z;
     },
     {Code::kLocalSignature},
     true},
    // Entry data
    {"bzip2 entry", [] { return AfterFirst(Entry("bad.txt", "xyz", 12)); }, {Code::kUnsupportedMethod}, true},
    {"deflate64 entry",
     [] { return AfterFirst(Entry("bad.txt", "xyz", 9)); },
     {Code::kUnsupportedMethod},
     true},
    {"damaged deflate data",
     [] {
       TestEntry e = Entry("bad.txt", "some text");
       e.compressed = "\x07\x12\x34\x56";  // final block of the reserved type 3
       return AfterFirst(e);
     },
     {Code::kInflate, "data error"},
     true},
    {"deflate stream shorter than recorded",
     [] {
       TestEntry e = Entry("bad.txt", "short");
       // 100 bytes recorded where the stream inflates to 5.
       e.uncompressedSize = 100;
       return AfterFirst(e);
     },
     {Code::kTruncated},
     true},
    {"deflate stream cut by the end of the file",
     [] {
       TestEntry e = Entry("bad.txt", std::string(5000, 'q') + "tail");
       std::string z = AfterFirst(e);
       // Point the local header at a copy of itself placed after the end record.
       const std::size_t local = z.find(std::string("PK\x03\x04", 4), 1);
       // A 30-byte fixed local header, the 7-byte name bad.txt, then 3 bytes of deflate data.
       const std::size_t cut = local + 30 + 7 + 3;  // header, name, 3 bytes of data
       const std::string tail = z.substr(local, cut - local);
       // The new offset is the archive's length before the copy is appended, which is where the
       // copy begins, so the stream meets the end of the file after 3 bytes.
       Patch32(z, z.find(std::string("PK\x01\x02", 4), CentralOffset(z) + 1) + 42,
               static_cast<std::uint32_t>(z.size()));
       return z + tail;
     },
     {Code::kTruncated},
     true},
    {"stored data past the end of the file",
     [] {
       TestEntry e = Entry("bad.txt", "abc", 0);
       // Both sizes claim 100,000 bytes where 3 are stored.
       e.uncompressedSize = 100000;
       e.compressedSize = 100000;
       return AfterFirst(e);
     },
     {Code::kTruncated},
     true},
    {"CRC-32 mismatch",
     [] {
       TestEntry e = Entry("bad.txt", "damaged");
       // One bit of the recorded CRC is flipped.
       e.crc = Crc32("damaged") ^ 0x10;
       return AfterFirst(e);
     },
     {Code::kCrc, "bad.txt"},
     true},
    {"empty entry with a CRC-32",
     [] {
       TestEntry e = Entry("bad.txt", "", 0);
       // The CRC-32 of no bytes is 0, so 1 cannot match.
       e.crc = 1;
       return AfterFirst(e);
     },
     {Code::kCrc, "bad.txt"},
     true},
    {"deflate data longer than recorded",
     [] {
       TestEntry e = Entry("bad.txt", std::string(100, 'z'));
       // Inflating gives 100 bytes, twice the 50 recorded.
       e.uncompressedSize = 50;
       return AfterFirst(e);
     },
     {Code::kSize, "bad.txt"},
     true},
    {"stored data shorter than its compressed size says",
     [] {
       TestEntry e = Entry("bad.txt", "hello", 0);
       // A compressed size of 3 is recorded while the stored data is 5 bytes.
       e.compressedSize = 3;
       return AfterFirst(e);
     },
     {Code::kSize, "bad.txt"},
     true},
    {"encrypted entry",
     [] {
       TestEntry e = Entry("bad.txt", "secret");
       // General-purpose flag bit 0 marks an encrypted entry.
       e.flags = 0x01;
       return AfterFirst(e);
     },
     {Code::kEncrypted, "bad.txt"},
     true},
    // Names
    {"control character", [] { return AfterFirst(Named("a\x01.txt")); }, {Code::kInvalidCharacters}, true},
    {"vertical bar", [] { return AfterFirst(Named("a|b.txt")); }, {Code::kInvalidCharacters}, true},
    {"asterisk in the folder part",
     [] { return AfterFirst(Named("x*/a.txt")); },
     {Code::kInvalidCharacters},
     true},
    {"colon in the folder part", [] { return AfterFirst(Named("ab:c/d.txt")); }, {Code::kPathFormat}, true},
    {"folder path of 248 characters",
     [] { return AfterFirst(Named(std::string(250, 'f') + "/x.txt")); },
     {Code::kPathTooLong},
     true},
    {"parent folder",
     [] { return AfterFirst(Named("../evil.txt")); },
     {Code::kUnsafePath, "..\\evil.txt"},
     true},
    {"parent folder, backslashes",
     [] { return AfterFirst(Named("..\\evil.txt")); },
     {Code::kUnsafePath, "..\\evil.txt"},
     true},
    {"parent folder deeper in",
     [] { return AfterFirst(Named("sub/../../evil.txt")); },
     {Code::kUnsafePath, "sub\\..\\..\\evil.txt"},
     true},
    {"parent folder with a trailing space",
     [] { return AfterFirst(Named(".. /evil.txt")); },
     {Code::kUnsafePath, ".. \\evil.txt"},
     true},
    {"rooted name", [] { return AfterFirst(Named("/evil.txt")); }, {Code::kUnsafePath, "\\evil.txt"}, true},
    {"drive letter",
     [] { return AfterFirst(Named("C:/evil.txt")); },
     {Code::kUnsafePath, "C:\\evil.txt"},
     true},
    {"drive-relative",
     [] { return AfterFirst(Named("C:evil.txt")); },
     {Code::kUnsafePath, "C:evil.txt"},
     true},
    {"extended-length prefix",
     [] { return AfterFirst(Named("\\\\?\\C:\\evil.txt")); },
     {Code::kUnsafePath, "\\\\?\\C:\\evil.txt"},
     true},
    {"server share",
     [] { return AfterFirst(Named("//server/share/evil.txt")); },
     {Code::kUnsafePath, "\\\\server\\share\\evil.txt"},
     true},
    {"device name",
     [] { return AfterFirst(Named("sub/CON.txt")); },
     {Code::kUnsafePath, "sub\\CON.txt"},
     true},
    {"parent folder through the Unicode Path field",
     [] {
       TestEntry e = Named("fine.txt");
       // The field carries the CRC of the header's own name, so its path is the one used, and that
       // path must be refused.
       e.localExtra = UnicodePathField("../evil.txt", Crc32("fine.txt"));
       return AfterFirst(e);
     },
     {Code::kUnsafePath, "..\\evil.txt"},
     true},
    // Zip bombs
    {"two entries on one local header",
     [] {
       TestEntry copy = Named("copy.txt");
       // The copy's central header shares entry 0's local header, so the same data would be
       // unpacked twice.
       copy.shareLocalOf = 0;
       return BuildZip({kFirst, copy});
     },
     {Code::kOverlap, "first.txt", "copy.txt"},
     false},
    {"an entry's data covers the next local header",
     [] {
       std::string z = BuildZip({kFirst, Named("second.txt")});
       const std::size_t second = z.find(std::string("PK\x03\x04", 4), 1);
       // +20 is first.txt's compressed size in its central header; its data starts 30 + 9 bytes
       // in, so this size ends 10 bytes inside second.txt's local header.
       Patch32(z, CentralOffset(z) + 20, static_cast<std::uint32_t>(second - (30 + 9) + 10));
       return z;
     },
     {Code::kOverlap, "first.txt", "second.txt"},
     false},
    {"declared sizes beyond the free space",
     [] {
       std::vector<TestEntry> many{kFirst};
       for (int i = 0; i < 1000; ++i) {
         TestEntry e = Entry("e" + std::to_string(i), "", 0);
         // Each of 1,000 empty entries claims 4,294,967,295 bytes; with first.txt's 5 that totals
         // 4,294,967,295,005, the figure the error text carries.
         e.uncompressedSize = 0xFFFFFFFFu;
         many.push_back(e);
       }
       return BuildZip(many);
     },
     {Code::kNoSpace, "4294967295005"},
     false},
};

// Each case runs twice: with an earlier file of the failing entry's name
// ("bad.txt", which must stay as it was) and without one (which must not appear).
class Hostile : public ::testing::TestWithParam<std::tuple<HostileCase, bool>> {};

TEST_P(Hostile, FailsWithItsErrorAndChangesNothingElse) {
  const auto& [c, previous] = GetParam();
  TempDrive scratch;
  const std::string dest = scratch.Path("dest") + "\\";
  const std::string archive = dest + "pkg.zip";
  plat::fs::ForceDirectories(dest);
  // A sibling folder outside the destination is snapshotted, so that writes escaping the
  // destination show up.
  plat::fs::ForceDirectories(scratch.Path("outside"));
  plat::fs::WriteWholeFile(scratch.Path("outside\\keep.txt"), "outside");
  // Either way bad.txt must end as it began: present with this content, or absent.
  if (previous) plat::fs::WriteWholeFile(dest + "bad.txt", "previous");
  const std::string bytes = c.archive();
  plat::fs::WriteWholeFile(archive, bytes);
  const auto outsideBefore = Tree(scratch.Path("outside"));

  try {
    ExtractAll(archive, DestinationFolderOf(archive));
    ADD_FAILURE() << "no failure";
  } catch (const ExtractionError& e) {
    // The code and the full text are both checked, with the text rebuilt from the expected
    // details.
    EXPECT_EQ(e.Code(), c.expected.code);
    EXPECT_EQ(e.what(), ExtractionErrorText(c.expected.code, c.expected.first, c.expected.second));
  }

  // An exact match of the tree also shows that no temporary file and no half-written entry is left
  // behind.
  std::map<std::string, std::string> expected = {{"pkg.zip", bytes}};
  if (previous) expected["bad.txt"] = "previous";
  if (c.firstExtracted) expected["first.txt"] = "first";
  EXPECT_EQ(Tree(dest), expected);
  EXPECT_EQ(Tree(scratch.Path("outside")), outsideBefore);
  // Places that a parent-folder, rooted or drive-letter name could have reached.
  for (const std::string& escaped : {scratch.Path("evil.txt"), scratch.Path("outside\\evil.txt"),
                                     std::string("C:\\evil.txt"), std::string("C:\\kzx-test\\evil.txt")})
    EXPECT_FALSE(plat::fs::FileExists(escaped)) << escaped;
}

std::string CaseName(const ::testing::TestParamInfo<std::tuple<HostileCase, bool>>& info) {
  std::string name;
  // googletest names allow only letters, digits and underscores, so every other character of the
  // label becomes '_'.
  for (const char* p = std::get<0>(info.param).label; *p; ++p)
    name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
  return name + (std::get<1>(info.param) ? "_replacing" : "_new");
}

// Combine pairs each case with false and with true, so each runs once without and once with an
// earlier bad.txt.
INSTANTIATE_TEST_SUITE_P(Archives, Hostile,
                         ::testing::Combine(::testing::ValuesIn(kCases), ::testing::Bool()), CaseName);

}  // namespace
}  // namespace korvan::extraction
