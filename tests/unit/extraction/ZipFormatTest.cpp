// The pure rules of the reader: finding the end record, naming entries, MS-DOS
// times and the checks an entry path passes.
#include <gtest/gtest.h>

#include <optional>

#include "launcher/extraction/CodePage437.h"
#include "launcher/extraction/EntryPath.h"
#include "launcher/extraction/ExtractionError.h"
#include "launcher/extraction/ZipFormat.h"
#include "launcher/extraction/ZipReader.h"
#include "platform/Error.h"
#include "tests/support/TempDrive.h"
#include "tests/unit/extraction/ZipBuilder.h"

namespace korvan::extraction {
namespace {

using testing::Crc32;
using testing::UnicodePathField;

TEST(EndRecordSearch, TheOccurrenceNearestTheEndWins) {
  const std::string sig("PK\x05\x06", 4);
  // "abc" is 3 bytes, the first signature 4 and "xx" 2, so the last signature starts at index 9.
  EXPECT_EQ(FindEndSignature("abc" + sig + "xx" + sig + "yy"), 9u);
  // A signature starting at index 0 is still found, so 0 is a valid result.
  EXPECT_EQ(FindEndSignature(sig), 0u);
  EXPECT_EQ(FindEndSignature("xx" + sig.substr(0, 3)), std::nullopt);  // a signature cut by the end
  EXPECT_EQ(FindEndSignature(""), std::nullopt);
}

TEST(EndRecordSearch, FixedFieldsAndTooFewBytes) {
  // disk, disk, entries here, entries total = 7, size, offset = 0x01020304, comment length = 5
  const std::string fixed("\0\0\0\0\x07\0\x07\0\x10\0\0\0\x04\x03\x02\x01\x05\0", 18);
  // Parses the 18 fixed bytes after the signature. Fields are little-endian, so 04 03 02 01 reads
  // as 0x01020304.
  const auto r = ParseEndRecord(fixed);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entryCount, 7);
  EXPECT_EQ(r->centralOffset, 0x01020304u);
  EXPECT_EQ(r->commentLength, 5);
  // One byte short of the fixed part gives no record.
  EXPECT_FALSE(ParseEndRecord(fixed.substr(0, 17)));
}

TEST(EntryNames, CodePage437WholeHighHalfAndControlCodes) {
  EXPECT_EQ(Cp437ToUtf8("\x87"), "\xC3\xA7");  // c cedilla
  EXPECT_EQ(Cp437ToUtf8("\x80\x9E\xE1\xFF"), "Ç₧ß\u00A0");
  EXPECT_EQ(Cp437ToUtf8("\xB0\xDB\xFE"), "░█■");
  // Bytes below 0x80, including 0x01 and 0x7F, pass through unchanged.
  EXPECT_EQ(Cp437ToUtf8(std::string("a\x01\x7F", 3)), std::string("a\x01\x7F", 3));
}

// Builds headers with only the fields EntryName reads set. Everything else keeps its default.
CentralHeader Central(std::string name, std::uint16_t flags) {
  CentralHeader h;
  h.name = std::move(name);
  h.flags = flags;
  return h;
}

LocalHeader Local(std::string name, std::string extra) {
  LocalHeader h;
  h.name = std::move(name);
  h.extra = std::move(extra);
  return h;
}

TEST(EntryNames, TheThreeRulesInOrder) {
  const std::string raw = "sub/\x87.txt";
  // Flag bit 11 clear: code page 437; set: UTF-8. Slashes become backslashes.
  EXPECT_EQ(EntryName(Central(raw, 0), Local(raw, "")), "sub\\ç.txt");
  EXPECT_EQ(EntryName(Central("sub/\xC3\xA7.txt", kFlagUtf8), Local(raw, "")), "sub\\ç.txt");
  // With the flag clear, UTF-8 bytes are read as code page 437, so each byte becomes its own
  // character.
  EXPECT_EQ(EntryName(Central("sub/\xC3\xA7.txt", 0), Local(raw, "")), "sub\\├º.txt");
  // A Unicode Path field whose CRC matches the raw local name wins over both.
  // (after an unrelated field)
  const std::string good =
      std::string("\x99\x99\x04\x00junk", 8) + UnicodePathField("dir/ação.txt", Crc32(raw));
  // The Unicode field wins even when the central flag says UTF-8.
  EXPECT_EQ(EntryName(Central(raw, kFlagUtf8), Local(raw, good)), "dir\\ação.txt");
  // One with a different CRC is ignored.
  const std::string bad = UnicodePathField("dir/ação.txt", Crc32(raw) ^ 1);
  EXPECT_EQ(EntryName(Central(raw, 0), Local(raw, bad)), "sub\\ç.txt");
  // The CRC is that of the local name, not the central one.
  EXPECT_EQ(EntryName(Central(raw, 0), Local("other", UnicodePathField("u.txt", Crc32(raw)))), "sub\\ç.txt");
  // A field that claims more bytes than there are is not read.
  std::string cut = UnicodePathField("u.txt", Crc32(raw));
  // Byte 2 is the low byte of the field's length. 60 claims far more than the 10 data bytes that
  // follow.
  cut[2] = 60;
  EXPECT_EQ(EntryName(Central(raw, 0), Local(raw, cut)), "sub\\ç.txt");
}

TEST(EntryNames, MalformedUtf8CannotSmuggleSeparatorsOrDots) {
  EXPECT_EQ(SanitisedUtf8("ok ação €𝄞"), "ok ação €𝄞");
  // Overlong '/' and '.', a lone continuation byte, a surrogate, a cut sequence.
  EXPECT_EQ(SanitisedUtf8("\xC0\xAF\xC0\xAE\x80\xED\xA0\x80\xE2\x82"),
            "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD");
  // Sanitising happens before separators are replaced, and the real '/' still becomes a backslash.
  EXPECT_EQ(CentralName(Central("\xC0\xAE\xC0\xAE/x", kFlagUtf8)), "\uFFFD\uFFFD\uFFFD\uFFFD\\x");
}

TEST(DosTimes, DecodedAndValidated) {
  // The year counts from 1980, so 41 gives 2021. Seconds are stored halved, so 29 gives 58.
  const auto t = DosDateTime((41 << 9) | (2 << 5) | 28, (23 << 11) | (59 << 5) | 29);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->year, 2021);
  EXPECT_EQ(t->month, 2);
  EXPECT_EQ(t->day, 28);
  EXPECT_EQ(t->hour, 23);
  EXPECT_EQ(t->minute, 59);
  EXPECT_EQ(t->second, 58);
  EXPECT_TRUE(DosDateTime((40 << 9) | (2 << 5) | 29, 0));   // 2020 is a leap year
  EXPECT_FALSE(DosDateTime((41 << 9) | (2 << 5) | 29, 0));  // 2021 is not
  EXPECT_FALSE(DosDateTime((41 << 9) | (0 << 5) | 1, 0));   // month 0
  EXPECT_FALSE(DosDateTime((41 << 9) | (13 << 5) | 1, 0));  // month 13
  EXPECT_FALSE(DosDateTime((41 << 9) | (4 << 5) | 31, 0));  // 31 April
  EXPECT_FALSE(DosDateTime((41 << 9) | (1 << 5) | 0, 0));   // day 0
  // Hour 24 is rejected.
  EXPECT_FALSE(DosDateTime((41 << 9) | (1 << 5) | 1, 24 << 11));
  // Minute 60 is rejected.
  EXPECT_FALSE(DosDateTime((41 << 9) | (1 << 5) | 1, 60 << 5));
  EXPECT_FALSE(DosDateTime((41 << 9) | (1 << 5) | 1, 30));  // second 60
}

TEST(EntryPaths, DestinationAndTarget) {
  EXPECT_EQ(DestinationFolderOf("C:\\Korvan\\Bin\\Client\\x.zip"), "C:\\Korvan\\Bin\\Client\\");
  // The folder is everything up to the last backslash. A drive-relative name keeps only "C:", and
  // a bare name keeps nothing.
  EXPECT_EQ(DestinationFolderOf("C:x.zip"), "C:");
  EXPECT_EQ(DestinationFolderOf("x.zip"), "");
  // A backslash is added only when the folder is non-empty and lacks one. "C:" therefore gets one,
  // and an empty folder leaves the name unchanged.
  EXPECT_EQ(TargetPathOf("C:\\d\\", "a.txt"), "C:\\d\\a.txt");
  EXPECT_EQ(TargetPathOf("C:\\d", "sub\\a.txt"), "C:\\d\\sub\\a.txt");
  EXPECT_EQ(TargetPathOf("C:", "a.txt"), "C:\\a.txt");
  EXPECT_EQ(TargetPathOf("", "sub\\"), "sub\\");
}

TEST(EntryPaths, InvalidCharacters) {
  for (const char* bad : {"a\"b", "a<b", "a>b", "a|b", "a\tb", "\x1F"})
    EXPECT_TRUE(HasInvalidPathCharacters(bad)) << bad;
  // The explicit length keeps the NUL, which a const char* would end the string at.
  EXPECT_TRUE(HasInvalidPathCharacters(std::string("a\0b", 3)));
  // '*', '?' and ':' pass this check. CheckEntryFolder reports them with the codes tested below.
  for (const char* fine : {"a*b?c", "ação €.txt", "a b.c", "a:b"})
    EXPECT_FALSE(HasInvalidPathCharacters(fine));
}

TEST(EntryPaths, NamesThatCouldLeaveTheFolder) {
  // Rejects parent components even with trailing dots or spaces, rooted, UNC and drive-qualified
  // names, and device names in any case, with an extension or a trailing space.
  for (const char* bad :
       {"..", "..\\x", "a\\..\\..\\x", "a\\..", "\\x", "\\\\?\\C:\\x", "\\\\server\\share\\x", "C:\\x", "C:x",
        "c:", ".. \\x", "...\\x", ". .\\x", "CON", "sub\\nul.txt", "com1", "Lpt9.log", "aux .txt", "CONOUT$"})
    EXPECT_TRUE(IsUnsafeEntryName(bad)) << bad;
  // A "." component, dots inside names, longer device-like names and an empty name are all
  // accepted.
  for (const char* fine : {"a.txt", "sub\\a.txt", ".\\a.txt", "..a", "a..", "a\\..b\\c", ".hidden", "sub\\",
                           "console.txt", "com10", "lpt", "nul-not.txt", ""})
    EXPECT_FALSE(IsUnsafeEntryName(fine)) << fine;
}

TEST(EntryPaths, FolderChecksInOrder) {
  using Code = ExtractionErrorCode;
  // Drive C: exists, so only the Q: case fails the drive check.
  const korvan::testing::TempDrive drive;  // drive C: exists
  auto failure = [](const std::string& folder) -> std::optional<Code> {
    try {
      CheckEntryFolder(folder);
      return std::nullopt;
    } catch (const ExtractionError& e) {
      return e.Code();
    }
  };
  EXPECT_EQ(failure("C:\\Korvan\\Bin"), std::nullopt);
  // "C:\" plus 244 letters is 247 characters and passes. One more letter fails.
  EXPECT_EQ(failure("C:\\" + std::string(244, 'a')), std::nullopt);  // 247 characters
  EXPECT_EQ(failure("C:\\" + std::string(245, 'a')), Code::kPathTooLong);
  // Characters, not bytes: 200 two-byte letters are 200 characters.
  std::string accents;
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA7";
  // 203 characters in 403 bytes: the limit counts characters.
  EXPECT_EQ(failure("C:\\" + accents), std::nullopt);
  // This input also has a ':', yet it reports too long, so length is checked before format.
  EXPECT_EQ(failure("C:\\" + std::string(245, 'a') + ":"), Code::kPathTooLong);
  EXPECT_EQ(failure("C:\\a:b\\c"), Code::kPathFormat);
  EXPECT_EQ(failure("C:\\a*b"), Code::kInvalidCharacters);
  // This input has both '?' and ':', and format wins, so the format check runs before the
  // character check.
  EXPECT_EQ(failure("C:\\a?b:c"), Code::kPathFormat);
  EXPECT_EQ(failure("Q:\\x"), Code::kDriveNotFound);
}

// The texts the progress log shows, one per code, with their details in place.
TEST(ExtractionErrors, TextOfEachCode) {
  using Code = ExtractionErrorCode;
  // first and second are the details placed into each text. The "%1" and "%2" inside them stay
  // literal, so substituted text is not scanned again.
  const struct {
    Code code;
    const char *first, *second, *text;
  } kCases[] = {
      {Code::kCannotOpen, "C:\\K\\x.zip", "Access is denied.",
       "Cannot open file \"C:\\K\\x.zip\". Access is denied."},
      {Code::kTruncated, "", "", "Stream read error"},
      {Code::kDamaged, "", "", "Error reading zip file"},
      {Code::kCentralSignature, "", "", "Invalid Zip Central Header signature"},
      {Code::kLocalSignature, "", "", "Invalid Zip Local Header signature"},
      {Code::kUnsupportedMethod, "", "", "Item not found"},
      {Code::kInflate, "data error", "", "data error"},
      {Code::kEncrypted, "a.txt", "", "Encrypted entry \"a.txt\" is not supported"},
      {Code::kCrc, "a.txt", "", "CRC-32 mismatch in entry \"a.txt\""},
      {Code::kSize, "a.txt", "", "Size mismatch in entry \"a.txt\""},
      {Code::kUnsafePath, "..\\a", "", "Unsafe entry path \"..\\a\""},
      {Code::kInvalidCharacters, "", "", "Invalid characters in path"},
      {Code::kPathTooLong, "", "", "The specified path is too long"},
      {Code::kPathFormat, "", "", "The path format is not supported"},
      {Code::kDriveNotFound, "", "", "The drive cannot be found"},
      {Code::kCannotCreate, "C:\\K\\a%1.txt", "Denied %2",
       "Cannot create file \"C:\\K\\a%1.txt\". Denied %2"},
      {Code::kWriteFailed, "", "", "Stream write error"},
      {Code::kOverlap, "a", "b", "Overlapping entries \"a\" and \"b\""},
      {Code::kNoSpace, "12", "", "Not enough free space to extract 12 bytes"},
      {Code::kZip64, "", "", "ZIP64 archives are not supported"},
      {Code::kMultiDisk, "", "", "Archives spanning several disks are not supported"},
  };
  for (const auto& c : kCases) EXPECT_EQ(ExtractionErrorText(c.code, c.first, c.second), c.text);
}

TEST(EntryPaths, Utf16Length) {
  EXPECT_EQ(Utf16Length("abc"), 3u);
  // Counts UTF-16 units. Each character here fits in one unit, while the clef at 519 needs a
  // surrogate pair.
  EXPECT_EQ(Utf16Length("ç€"), 2u);
  EXPECT_EQ(Utf16Length("𝄞"), 2u);
}

}  // namespace
}  // namespace korvan::extraction
