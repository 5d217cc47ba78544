// What a 200 answer's headers let the fetch check of its body, and the check
// itself over a body that arrives in pieces.
#include <gtest/gtest.h>

#include "launcher/storage/Integrity.h"

namespace {

using namespace korvan::storage;

// ClassifyETag takes 32 hexadecimal digits as an MD5, with or without quotes, surrounding blanks
// or upper case. A hyphen followed by a part count of at least one makes it multipart. A weak
// prefix, a wrong digit count, a non-hex digit, a zero or missing count, or trailing letters give
// Other.
TEST(Integrity, ETagKinds) {
  const struct {
    const char* value;
    ETagKind kind;
  } cases[] = {
      {"\"25f9e794323b453885f5181f1b624d0b\"", ETagKind::Md5},
      {"\"25F9E794323B453885F5181F1B624D0B\"", ETagKind::Md5},
      {" \"25f9e794323b453885f5181f1b624d0b\" ", ETagKind::Md5},
      {"25f9e794323b453885f5181f1b624d0b", ETagKind::Md5},
      {"\"25f9e794323b453885f5181f1b624d0b-2\"", ETagKind::Multipart},
      {"\"25f9e794323b453885f5181f1b624d0b-10000\"", ETagKind::Multipart},
      {"\"25f9e794323b453885f5181f1b624d0b-0\"", ETagKind::Other},
      {"\"25f9e794323b453885f5181f1b624d0b-\"", ETagKind::Other},
      {"\"25f9e794323b453885f5181f1b624d0b-2x\"", ETagKind::Other},
      {"\"25f9e794323b453885f5181f1b624d0\"", ETagKind::Other},    // 31 digits
      {"\"25f9e794323b453885f5181f1b624d0b0\"", ETagKind::Other},  // 33 digits
      {"\"25f9e794323b453885f5181f1b624d0g\"", ETagKind::Other},
      {"W/\"25f9e794323b453885f5181f1b624d0b\"", ETagKind::Other},
      {"", ETagKind::Other},
  };
  for (const auto& c : cases) {
    const ClassifiedETag tag = ClassifyETag(c.value);
    EXPECT_EQ(tag.kind, c.kind) << c.value;
    // Only the MD5 kind carries a digest, as 16 raw bytes from the 32 digits; other kinds leave it
    // empty.
    EXPECT_EQ(tag.md5.size(), c.kind == ETagKind::Md5 ? 16u : 0u) << c.value;
  }
  // The first two raw bytes match the first four digits, so the digits are converted in order.
  EXPECT_EQ(ClassifyETag("\"25f9e794323b453885f5181f1b624d0b\"").md5.substr(0, 2), "\x25\xf9");
}

// "123456789" and its digests in the notation of the headers.
constexpr const char* kBody = "123456789";
// The nine-byte body's digests, each in the form its header carries: the MD5 as a quoted hex ETag,
// the others in base64.
constexpr const char* kMd5ETag = "\"25f9e794323b453885f5181f1b624d0b\"";
constexpr const char* kCrc32 = "y/Q5Jg==";
constexpr const char* kCrc32c = "4waSgw==";
constexpr const char* kCrc64Nvme = "rosUhgp5mIg=";
constexpr const char* kSha1 = "98O8HYCOBHMq32eZZczDTKeuNEE=";
constexpr const char* kSha256 = "FeKw08M4keuw8e9gnsQZQgwg4yDOlMZfvIwzEkSOsiU=";

// Lists the plan's algorithms in plan order, so tests compare both which digests are checked and
// their order.
std::vector<std::string> Names(const IntegrityPlan& plan) {
  std::vector<std::string> out;
  for (const auto& e : plan.expected) out.emplace_back(DigestName(e.algorithm));
  return out;
}

// For each answer's headers, PlanIntegrity must plan these digests in this order, or give a reason
// containing the text when none. Checksums come before the ETag's MD5, and header names match in
// any letter case. A multipart ETag or key-based encryption gives no MD5. A composite value or
// type gives no checksum, and only the first ETag counts.
TEST(Integrity, WhatTheHeadersLetUsCheck) {
  using V = std::vector<std::string>;
  const struct {
    HeaderList headers;
    V names;
    const char* uncheckable;  // a part of the reason, when nothing can be checked
  } cases[] = {
      {{{"ETag", kMd5ETag}}, V{"MD5"}, ""},
      {{{"etag", kMd5ETag}, {"x-amz-checksum-crc32c", kCrc32c}}, V{"CRC32C", "MD5"}, ""},
      {{{"ETag", "\"25f9e794323b453885f5181f1b624d0b-2\""}}, V{}, "multipart ETag"},
      {{{"ETag", "\"25f9e794323b453885f5181f1b624d0b-2\""}, {"X-Amz-Checksum-SHA256", kSha256}},
       V{"SHA256"},
       ""},
      {{{"ETag", "\"25f9e794323b453885f5181f1b624d0b-2\""},
        {"x-amz-checksum-crc32", kCrc32},
        {"x-amz-checksum-crc32c", kCrc32c},
        {"x-amz-checksum-sha1", kSha1},
        {"x-amz-checksum-type", "FULL_OBJECT"}},
       V{"CRC32", "CRC32C", "SHA1"},
       ""},
      // S3's default for new objects, multipart ones included: a CRC-64/NVME of the whole.
      {{{"ETag", "\"25f9e794323b453885f5181f1b624d0b-2\""},
        {"x-amz-checksum-crc64nvme", kCrc64Nvme},
        {"x-amz-checksum-type", "FULL_OBJECT"}},
       V{"CRC64NVME"},
       ""},
      // A composite checksum sums the parts' checksums: nothing of the whole.
      {{{"ETag", "\"25f9e794323b453885f5181f1b624d0b-3\""}, {"x-amz-checksum-crc32", "y/Q5Jg==-3"}},
       V{},
       "composite"},
      {{{"ETag", "\"25f9e794323b453885f5181f1b624d0b-3\""}, {"x-amz-checksum-crc64nvme", "rosUhgp5mIg=-3"}},
       V{},
       "composite"},
      {{{"ETag", "\"25f9e794323b453885f5181f1b624d0b-3\""},
        {"x-amz-checksum-crc32", kCrc32},
        {"x-amz-checksum-type", "COMPOSITE"}},
       V{},
       "composite"},
      // Encrypted with a KMS or customer key, the ETag is no MD5 of the bytes.
      {{{"ETag", kMd5ETag}, {"x-amz-server-side-encryption", "aws:kms"}}, V{}, "aws:kms"},
      {{{"ETag", kMd5ETag}, {"x-amz-server-side-encryption", "aws:kms:dsse"}}, V{}, "aws:kms:dsse"},
      {{{"ETag", kMd5ETag}, {"x-amz-server-side-encryption-customer-algorithm", "AES256"}},
       V{},
       "customer key"},
      {{{"ETag", kMd5ETag}, {"x-amz-server-side-encryption", "AES256"}}, V{"MD5"}, ""},
      {{{"ETag", kMd5ETag}, {"x-amz-server-side-encryption", "aws:kms"}, {"x-amz-checksum-crc32", kCrc32}},
       V{"CRC32"},
       ""},
      // Checksums we do not compute, and the family's other headers, are passed over.
      {{{"ETag", "\"25f9e794323b453885f5181f1b624d0b-2\""},
        {"x-amz-checksum-sha512", "AAAAAAAAAAA="},
        {"x-amz-checksum-mode", "ENABLED"}},
       V{},
       "no checksum"},
      {{{"Content-Length", "9"}}, V{}, "no ETag"},
      {{{"ETag", "W/\"25f9e794323b453885f5181f1b624d0b\""}}, V{}, "no MD5"},
      // Only the first ETag counts.
      {{{"ETag", kMd5ETag}, {"ETag", "\"25f9e794323b453885f5181f1b624d0b-2\""}}, V{"MD5"}, ""},
  };
  for (const auto& c : cases) {
    const IntegrityPlan plan = PlanIntegrity(c.headers);
    // The first header's value labels failures; an empty header list has none.
    const std::string first = c.headers.empty() ? "" : c.headers[0].second;
    EXPECT_EQ(Names(plan), c.names) << first;
    if (c.names.empty()) {
      // Only a substring is required, so the reason may say more than the case names.
      EXPECT_NE(plan.uncheckable.find(c.uncheckable), std::string::npos) << plan.uncheckable;
    } else {
      EXPECT_EQ(plan.uncheckable, "") << first;
    }
  }
}

// A checksum value with the wrong length, bad padding or a bad character, or an empty one, is
// still planned with an empty digest. The check then fails instead of passing unchecked.
TEST(Integrity, ChecksumValuesThatCannotBeReadMatchNoBody) {
  const struct {
    const char *header, *bad;
  } cases[] = {
      {"x-amz-checksum-crc32", "y/Q5Jg="},
      {"x-amz-checksum-crc32", "y/Q5Jg"},
      {"x-amz-checksum-crc32", "y/Q5J*=="},
      {"x-amz-checksum-crc32", "AAAAAAAA"},
      {"x-amz-checksum-crc32", ""},
      {"x-amz-checksum-crc32", "98O8HYCOBHMq32eZZczDTKeuNEE="},
      {"x-amz-checksum-crc64nvme", kCrc32},  // four bytes where eight belong
      {"x-amz-checksum-crc64nvme", "rosUhgp5mIg"},
  };
  for (const auto& [header, bad] : cases) {
    const IntegrityPlan plan = PlanIntegrity({{header, bad}});
    ASSERT_EQ(plan.expected.size(), 1u) << bad;
    EXPECT_EQ(plan.expected[0].digest, "") << bad;
    // Finish must throw CorruptDownload even for the right body, because an empty expected digest
    // matches nothing.
    IntegrityCheck check(plan);
    check.Update(kBody, 9);
    EXPECT_THROW(check.Finish(), CorruptDownload) << bad;
  }
}

// Feeds body into a check built from headers, in pieces of piece bytes with the last possibly
// shorter, and returns what Finish reports.
std::vector<std::string> RunInPieces(const HeaderList& headers, std::string_view body, std::size_t piece) {
  IntegrityCheck check(PlanIntegrity(headers));
  for (std::size_t at = 0; at < body.size(); at += piece)
    check.Update(body.data() + at, std::min(piece, body.size() - at));
  return check.Finish();
}

TEST(Integrity, EveryDigestOfAWholeBodyMatches) {
  const HeaderList headers = {{"ETag", kMd5ETag},
                              {"x-amz-checksum-crc32", kCrc32},
                              {"x-amz-checksum-crc32c", kCrc32c},
                              {"x-amz-checksum-crc64nvme", kCrc64Nvme},
                              {"x-amz-checksum-sha1", kSha1},
                              {"x-amz-checksum-sha256", kSha256}};
  // With pieces of 4 the last one holds one byte (9 = 2 × 4 + 1), and 9 passes the body in a
  // single call, so the result must not depend on how the bytes arrive.
  for (std::size_t piece : {1, 2, 4, 9}) {
    EXPECT_EQ(RunInPieces(headers, kBody, piece),
              (std::vector<std::string>{"CRC32", "CRC32C", "CRC64NVME", "SHA1", "SHA256", "MD5"}))
        << piece;
  }
  // A multipart ETag alone leaves nothing to check, and Finish then returns an empty list instead
  // of throwing.
  EXPECT_TRUE(RunInPieces({{"ETag", "\"25f9e794323b453885f5181f1b624d0b-2\""}}, kBody, 4).empty());
  EXPECT_EQ(RunInPieces({{"ETag", "\"25f9e794323b453885f5181f1b624d0b-2\""},
                         {"x-amz-checksum-crc64nvme", kCrc64Nvme}},
                        kBody, 4),
            std::vector<std::string>{"CRC64NVME"});
}

// The body ends in 0 instead of 9. CorruptDownload must name the algorithm and give the expected
// value as the header had it, without the ETag's quotes for MD5. It must give the received value
// in the same notation and mention the expected value in its message.
TEST(Integrity, ADifferentByteIsCaughtWithBothDigests) {
  const struct {
    HeaderList headers;
    const char *algorithm, *expected, *received;
  } cases[] = {
      {{{"ETag", kMd5ETag}}, "MD5", "25f9e794323b453885f5181f1b624d0b", "102a23a0e4661368943dacb516a18cc8"},
      {{{"ETag", "\"25f9e794323b453885f5181f1b624d0b-2\""}, {"x-amz-checksum-crc32", kCrc32}},
       "CRC32",
       kCrc32,
       "siiBgg=="},
      {{{"ETag", "\"25f9e794323b453885f5181f1b624d0b-2\""}, {"x-amz-checksum-crc64nvme", kCrc64Nvme}},
       "CRC64NVME",
       kCrc64Nvme,
       "d/kI+lJY74Q="},
      // The checksum is compared first; the MD5 would have failed too.
      {{{"ETag", kMd5ETag}, {"x-amz-checksum-crc32", kCrc32}}, "CRC32", kCrc32, "siiBgg=="},
  };
  for (const auto& c : cases) {
    IntegrityCheck check(PlanIntegrity(c.headers));
    // Eight bytes and then one, so the changed byte arrives in a call of its own.
    check.Update("12345678", 8);
    check.Update("0", 1);
    try {
      check.Finish();
      ADD_FAILURE() << "no corruption found for " << c.algorithm;
    } catch (const CorruptDownload& e) {
      EXPECT_EQ(e.Algorithm(), c.algorithm);
      EXPECT_EQ(e.Expected(), c.expected);
      EXPECT_EQ(e.Received(), c.received);
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
}

}  // namespace
