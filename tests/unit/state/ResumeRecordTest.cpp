// The record that lets a later run resume a download: what it accepts from
// disk, since its fields go into a request and decide what is kept.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "launcher/state/ResumeRecord.h"

namespace korvan::state {
namespace {

// Each case is parsed on its own, and only whether a record comes back is checked, not its fields.
// The table shows that a version-1 head is still read when it has no checksum lines. A missing
// final newline, a zero byte count, a bad ETag, a stray line or an unknown head rejects the whole
// record.
TEST(ResumeRecord, WhatIsReadFromDisk) {
  struct Case {
    const char* name;
    std::string text;
    // True when ParseResumeRecord is expected to return a record for text.
    bool read;
  } cases[] = {
      {"an earlier build's record", "korvan-resume 1\nA.dll\n\"e1\"\n56\n", true},
      {"with the object's checksums",
       "korvan-resume 2\nA.dll\n\"e1-3\"\n56\nx-amz-checksum-crc64nvme: rosUhgp5mIg=\nx-amz-checksum-type: "
       "FULL_OBJECT\n",
       true},
      {"no newline at the end", "korvan-resume 2\nA.dll\n\"e1\"\n56", false},
      {"no bytes", "korvan-resume 2\nA.dll\n\"e1\"\n0\n", false},
      {"a count that is no number", "korvan-resume 2\nA.dll\n\"e1\"\n5 6\n", false},
      {"an ETag without quotes", "korvan-resume 2\nA.dll\ne1\n56\n", false},
      {"an ETag with a carriage return", "korvan-resume 2\nA.dll\n\"e1\r\"\n56\n", false},
      {"an ETag with a quote inside", "korvan-resume 2\nA.dll\n\"e\"1\"\n56\n", false},
      {"a weak ETag", "korvan-resume 2\nA.dll\nW/\"e1\"\n56\n", false},
      {"a line that is no checksum", "korvan-resume 2\nA.dll\n\"e1\"\n56\nRange: bytes=0-\n", false},
      {"checksums in an earlier build's record",
       "korvan-resume 1\nA.dll\n\"e1\"\n56\nx-amz-checksum-crc32: AAAAAA==\n", false},
      {"another head", "korvan-resume 9\nA.dll\n\"e1\"\n56\n", false},
  };
  for (const Case& c : cases) {
    // Puts the case's name into any failure message from the check below.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseResumeRecord(c.text).has_value(), c.read);
  }
}

TEST(ResumeRecord, WhatIsWrittenIsReadBack) {
  // A key with a space, a quoted ETag with a hyphen, a byte count of 4194304 (4 × 1024 × 1024) and
  // one checksum header. Every field must survive writing and reading back unchanged.
  const ResumeRecord record{"Pasta Dados.zip", "\"0123-4\"", 4194304, {{"x-amz-checksum-sha256", "q83v"}}};
  const auto text = FormatResumeRecord(record);
  // ASSERT stops the test here if FormatResumeRecord refused this record, because the dereference
  // below needs a value.
  ASSERT_TRUE(text);
  const auto back = ParseResumeRecord(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Key, record.Key);
  EXPECT_EQ(back->ETag, record.ETag);
  EXPECT_EQ(back->Bytes, record.Bytes);
  EXPECT_EQ(back->Checksums, record.Checksums);
  // What could not be read back is not written.
  EXPECT_FALSE(FormatResumeRecord({"A\nB.dll", "\"e1\"", 5, {}}));
  // An ETag without quotes is refused when writing, just as the parse cases refuse one when
  // reading.
  EXPECT_FALSE(FormatResumeRecord({"A.dll", "e1", 5, {}}));
  // A newline inside a checksum value would split it over two lines on disk, so the record is
  // refused.
  EXPECT_FALSE(FormatResumeRecord({"A.dll", "\"e1\"", 5, {{"x-amz-checksum-crc32", "AA\nAA=="}}}));
}

}  // namespace
}  // namespace korvan::state
