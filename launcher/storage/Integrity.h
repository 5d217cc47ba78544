#pragma once
// Whether a downloaded body is the object's bytes: the digests that a 200
// answer's headers promise for it (the ETag of a single-part upload is the MD5
// of the bytes; S3's additional checksums are CRC-32, CRC-32C, CRC-64/NVME,
// SHA-1 or SHA-256 of the whole object), computed while the body streams
// through. S3 gives new objects a CRC-64/NVME by default, multipart ones
// included, so that is what lets a multipart object be checked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "launcher/storage/Download.h"
#include "platform/Error.h"

namespace korvan::storage {

enum class DigestAlgorithm { Md5, Crc32, Crc32c, Crc64Nvme, Sha1, Sha256 };

// "MD5", "CRC32", "CRC32C", "CRC64NVME", "SHA1", "SHA256".
std::string_view DigestName(DigestAlgorithm algorithm);

enum class ETagKind {
  Md5,        // "<32 hex digits>": a single-part upload; the MD5 of the bytes
  Multipart,  // "<32 hex digits>-<parts>": the MD5 of the parts' MD5s; nothing of the whole
  Other,      // absent, weak, or of a form S3 does not give
};

struct ClassifiedETag {
  ETagKind kind = ETagKind::Other;
  std::string md5;  // the 16 bytes, for kind Md5
};

ClassifiedETag ClassifyETag(std::string_view value);

// One digest that the body must have.
struct ExpectedDigest {
  DigestAlgorithm algorithm = DigestAlgorithm::Md5;
  std::string digest;  // the bytes; empty when the header could not be read, which no body matches
  std::string text;    // as the header gave it: hex for the ETag, base64 for a checksum
};

// What a 200 answer's headers let us check of its body.
struct IntegrityPlan {
  std::vector<ExpectedDigest> expected;  // the checksums in header order, then the ETag's MD5
  std::string uncheckable;               // when `expected` is empty: why nothing can be checked
};

// The ETag counts only when it is an MD5 of the bytes: not for a multipart
// upload, nor for an object encrypted with a KMS or customer key (S3's ETag is
// then no MD5). A checksum counts when its algorithm is one of ours and it is
// of the whole object: not a composite one ("<base64>-<parts>", or
// x-amz-checksum-type COMPOSITE), which sums the parts' checksums.
IntegrityPlan PlanIntegrity(const HeaderList& headers);

// The x-amz-checksum-* headers that speak for the whole object (its checksums
// and their type), in order: what a later, ranged answer must be checked against.
HeaderList WholeObjectChecksums(const HeaderList& headers);
// The plan for a body that extends kept bytes: the part's own headers (its
// ETag), with the whole object's checksums as the first answer gave them in
// place of any the part carries; without those, the part's headers alone.
IntegrityPlan PlanResumedIntegrity(const HeaderList& partHeaders, const HeaderList& wholeChecksums);

// Raised by GetObject when a 200 body arrived whole but differs from a digest
// its headers gave: the bytes are not the object's. Texts are in the header's
// notation (hex for MD5, base64 for the checksums).
class CorruptDownload : public plat::Exception {
 public:
  CorruptDownload(std::string algorithm, std::string expected, std::string received);
  // Of another kind of refusal of the bytes, in its own words.
  CorruptDownload(std::string message, std::string algorithm);
  const std::string& Algorithm() const { return algorithm_; }
  const std::string& Expected() const { return expected_; }
  const std::string& Received() const { return received_; }

 private:
  std::string algorithm_, expected_, received_;
};

// Computes the plan's digests over the body as it arrives, in one pass.
class IntegrityCheck {
 public:
  explicit IntegrityCheck(IntegrityPlan plan);
  IntegrityCheck(IntegrityCheck&&) noexcept;
  IntegrityCheck& operator=(IntegrityCheck&&) noexcept;
  IntegrityCheck(const IntegrityCheck&) = delete;
  IntegrityCheck& operator=(const IntegrityCheck&) = delete;
  ~IntegrityCheck();

  // Computes this digest too, whether or not the headers promised one.
  void Require(DigestAlgorithm algorithm);
  void Update(const char* data, std::size_t size);
  // Once the body is whole: raises CorruptDownload for the first digest that
  // differs, else gives the names of the digests that matched (none when
  // nothing could be checked).
  std::vector<std::string> Finish();
  const std::string& Uncheckable() const { return plan_.uncheckable; }
  // Once the body is whole: the bytes of a digest computed over it; "" when
  // none of that algorithm ran.
  std::string Digest(DigestAlgorithm algorithm);

 private:
  struct RunningDigest;
  IntegrityPlan plan_;
  std::vector<RunningDigest> running_;
};

}  // namespace korvan::storage
