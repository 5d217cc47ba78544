/*
 * Builds, from an answer's headers, a plan of the digests its body must have, then checks the
 * streamed bytes against that plan. PlanIntegrity collects each whole-object x-amz-checksum-*
 * value, plus the ETag's MD5 when no KMS or customer-key encryption is named. When nothing can be
 * checked, it records why in `uncheckable`. IntegrityCheck keeps one RunningDigest per distinct
 * algorithm, fed in order by Update; Finish compares every expected digest and raises
 * CorruptDownload at the first mismatch. For a resumed body, PlanResumedIntegrity swaps the part's
 * checksum headers for the kept whole-object ones before planning.
 */
#include "launcher/storage/Integrity.h"

#include <optional>

#include "launcher/storage/Base64.h"
#include "platform/Crypto.h"
#include "platform/PathText.h"

namespace korvan::storage {
namespace {

using plat::path::EqualsNoCaseAscii;

// Strips every byte up to and including space, control bytes among them, from both ends; an
// all-blank value becomes empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = plat::path::UpperAscii(c);
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of an even run of hex digits; nullopt when it is not one.
std::optional<std::string> FromHex(std::string_view hex) {
  // An odd length is refused first, so hex[i + 1] below always exists.
  if (hex.size() % 2 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = HexValue(hex[i]), lo = HexValue(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // Two digits make one byte: "a3" gives hi 10 and lo 3, so 0xA3.
    out += static_cast<char>(hi << 4 | lo);
  }
  return out;
}

// Raw byte length of each digest: a checksum header that decodes to another length is not taken as
// a digest, and the CRC widths set how many bytes Final emits.
std::size_t DigestSize(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md5:
      return 16;
    case DigestAlgorithm::Crc32:
    case DigestAlgorithm::Crc32c:
      return 4;
    case DigestAlgorithm::Crc64Nvme:
      return 8;
    case DigestAlgorithm::Sha1:
      return 20;
    case DigestAlgorithm::Sha256:
      return 32;
  }
  return 0;
}

constexpr std::string_view kChecksumPrefix = "x-amz-checksum-";

// The algorithm of an x-amz-checksum-* header; nullopt for the other headers
// of that family (-mode, -type) and for algorithms we do not compute.
std::optional<DigestAlgorithm> ChecksumAlgorithm(std::string_view name) {
  // The name must run past the prefix, so a bare "x-amz-checksum-" matches nothing. MD5 is not in
  // the list: it comes only from the ETag.
  if (name.size() <= kChecksumPrefix.size() ||
      !EqualsNoCaseAscii(name.substr(0, kChecksumPrefix.size()), kChecksumPrefix))
    return std::nullopt;
  const std::string_view which = name.substr(kChecksumPrefix.size());
  for (auto algorithm : {DigestAlgorithm::Crc32, DigestAlgorithm::Crc32c, DigestAlgorithm::Crc64Nvme,
                         DigestAlgorithm::Sha1, DigestAlgorithm::Sha256}) {
    if (EqualsNoCaseAscii(which, DigestName(algorithm))) return algorithm;
  }
  return std::nullopt;
}

// MD5 is shown as hex, as an ETag carries it; the others are shown as base64, as their headers
// carry them.
std::string DigestText(DigestAlgorithm algorithm, std::string_view bytes) {
  return algorithm == DigestAlgorithm::Md5 ? plat::crypto::ToHex(bytes) : ToBase64(bytes);
}

}  // namespace

std::string_view DigestName(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md5:
      return "MD5";
    case DigestAlgorithm::Crc32:
      return "CRC32";
    case DigestAlgorithm::Crc32c:
      return "CRC32C";
    case DigestAlgorithm::Crc64Nvme:
      return "CRC64NVME";
    case DigestAlgorithm::Sha1:
      return "SHA1";
    case DigestAlgorithm::Sha256:
      return "SHA256";
  }
  return "?";
}

// Quotes are dropped, then the first 32 characters must be hex. Exactly 32 gives Md5, while a
// suffix of '-' and 1 to 5 digits with no leading zero gives Multipart, as in "…-12". Anything
// else keeps the default kind.
ClassifiedETag ClassifyETag(std::string_view value) {
  value = Trim(value);
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
    value = value.substr(1, value.size() - 2);
  ClassifiedETag tag;
  if (value.size() < 32) return tag;
  const auto md5 = FromHex(value.substr(0, 32));
  if (!md5) return tag;
  if (value.size() == 32) {
    tag.kind = ETagKind::Md5;
    tag.md5 = *md5;
    return tag;
  }
  const std::string_view parts = value.substr(32);
  if (parts.size() >= 2 && parts.size() <= 6 && parts[0] == '-' && parts[1] != '0' &&
      parts.substr(1).find_first_not_of("0123456789") == std::string_view::npos) {
    tag.kind = ETagKind::Multipart;
  }
  return tag;
}

IntegrityPlan PlanIntegrity(const HeaderList& headers) {
  IntegrityPlan plan;
  std::string_view etag, encryption;
  bool hasETag = false, compositeType = false, compositeSeen = false;
  for (const auto& [name, value] : headers) {
    // Only the first ETag header counts.
    if (EqualsNoCaseAscii(name, "ETag") && !hasETag) {
      hasETag = true;
      etag = value;
    } else if (EqualsNoCaseAscii(name, "x-amz-server-side-encryption")) {
      // Only values starting "aws:kms" mark the object as encrypted; any other algorithm leaves
      // its MD5 ETag usable.
      if (EqualsNoCaseAscii(Trim(value).substr(0, 7), "aws:kms")) encryption = value;
    } else if (EqualsNoCaseAscii(name, "x-amz-server-side-encryption-customer-algorithm")) {
      encryption = "a customer key";
    } else if (EqualsNoCaseAscii(name, "x-amz-checksum-type")) {
      // When several type headers arrive, the last one decides.
      compositeType = EqualsNoCaseAscii(Trim(value), "COMPOSITE");
    }
  }
  for (const auto& [name, value] : headers) {
    const auto algorithm = ChecksumAlgorithm(name);
    if (!algorithm) continue;
    const std::string_view text = Trim(value);
    // A composite type, or a value with '-' such as "xyz==-3", covers the parts, not the object:
    // it is skipped but remembered for the message.
    if (compositeType || text.find('-') != std::string_view::npos) {
      compositeSeen = true;
      continue;
    }
    ExpectedDigest expected{*algorithm, {}, std::string(text)};
    // A value that is not base64 of the right length keeps an empty digest, so Finish, whose
    // computed digest is never empty, raises CorruptDownload instead of passing it over.
    if (auto bytes = FromBase64(text); bytes && bytes->size() == DigestSize(*algorithm))
      expected.digest = *bytes;
    plan.expected.push_back(std::move(expected));
  }
  const ClassifiedETag tag = ClassifyETag(etag);
  // The ETag is an MD5 of the body only when no KMS or customer-key encryption was named.
  if (tag.kind == ETagKind::Md5 && encryption.empty())
    plan.expected.push_back({DigestAlgorithm::Md5, tag.md5, plat::crypto::ToHex(tag.md5)});
  // Any expected digest makes the body checkable, and `uncheckable` stays empty.
  if (!plan.expected.empty()) return plan;

  // For example, a multipart ETag with a composite checksum gives "multipart ETag "…-3" and only a
  // composite checksum (of the parts)".
  const std::string quoted = "ETag " + std::string(Trim(etag));
  if (!hasETag)
    plan.uncheckable = "no ETag";
  else if (tag.kind == ETagKind::Multipart)
    plan.uncheckable = "multipart " + quoted;
  else if (tag.kind == ETagKind::Md5)
    plan.uncheckable = quoted + " of an object encrypted with " + std::string(Trim(encryption));
  else
    plan.uncheckable = quoted + ", which is no MD5";
  plan.uncheckable += compositeSeen ? " and only a composite checksum (of the parts)" : " and no checksum";
  return plan;
}

namespace {

// Only -mode is excluded, so x-amz-checksum-type travels with the kept checksums and still marks
// them composite when resumed.
bool IsWholeObjectChecksum(std::string_view name) {
  return name.size() > kChecksumPrefix.size() &&
         EqualsNoCaseAscii(name.substr(0, kChecksumPrefix.size()), kChecksumPrefix) &&
         !EqualsNoCaseAscii(name, "x-amz-checksum-mode");
}

}  // namespace

HeaderList WholeObjectChecksums(const HeaderList& headers) {
  HeaderList found;
  for (const auto& header : headers)
    if (IsWholeObjectChecksum(header.first)) found.push_back(header);
  return found;
}

IntegrityPlan PlanResumedIntegrity(const HeaderList& partHeaders, const HeaderList& wholeChecksums) {
  // Without kept checksums, the part's own headers are planned as they came.
  if (wholeChecksums.empty()) return PlanIntegrity(partHeaders);
  HeaderList headers;
  // The part's checksum headers are dropped and the kept ones appended; its ETag stays, and the
  // resume's If-Match makes it the kept one.
  for (const auto& header : partHeaders)
    if (!IsWholeObjectChecksum(header.first)) headers.push_back(header);
  headers.insert(headers.end(), wholeChecksums.begin(), wholeChecksums.end());
  return PlanIntegrity(headers);
}

CorruptDownload::CorruptDownload(std::string algorithm, std::string expected, std::string received)
    : plat::Exception("The downloaded body does not match its " + algorithm + ": expected " + expected +
                      ", received " + received),
      algorithm_(std::move(algorithm)),
      expected_(std::move(expected)),
      received_(std::move(received)) {}

CorruptDownload::CorruptDownload(std::string message, std::string algorithm)
    : plat::Exception(std::move(message)), algorithm_(std::move(algorithm)) {}

struct IntegrityCheck::RunningDigest {
  DigestAlgorithm algorithm;
  std::optional<plat::crypto::Hasher> hasher;
  // CRC32 and CRC32C keep their value in the low 32 bits, and the value is narrowed back on every
  // update.
  std::uint64_t crc = 0;  // the running CRC, of whichever width
  std::string digest;     // when finished

  explicit RunningDigest(DigestAlgorithm a) : algorithm(a) {
    using H = plat::crypto::Hasher::Algorithm;
    if (a == DigestAlgorithm::Md5) hasher.emplace(H::Md5);
    if (a == DigestAlgorithm::Sha1) hasher.emplace(H::Sha1);
    if (a == DigestAlgorithm::Sha256) hasher.emplace(H::Sha256);
  }

  void Update(const char* data, std::size_t size) {
    if (hasher)
      hasher->Update(data, size);
    else if (algorithm == DigestAlgorithm::Crc32)
      crc = plat::crypto::Crc32(static_cast<std::uint32_t>(crc), data, size);
    else if (algorithm == DigestAlgorithm::Crc32c)
      crc = plat::crypto::Crc32c(static_cast<std::uint32_t>(crc), data, size);
    else
      crc = plat::crypto::Crc64Nvme(crc, data, size);
  }

  const std::string& Final() {
    // The digest is cached: Finish and a later Digest call get the same bytes, and the hasher is
    // finalised once.
    if (!digest.empty()) return digest;
    if (hasher) {
      digest = hasher->Final();
    } else {  // big-endian, as S3 encodes it
      // Emits the most significant byte first: CRC32's 4 bytes use shifts 24, 16, 8 and 0.
      for (int shift = static_cast<int>(DigestSize(algorithm)) * 8 - 8; shift >= 0; shift -= 8)
        digest += static_cast<char>(crc >> shift);
    }
    return digest;
  }
};

// Expected digests of the same algorithm share one running digest.
IntegrityCheck::IntegrityCheck(IntegrityPlan plan) : plan_(std::move(plan)) {
  for (const auto& e : plan_.expected) {
    bool have = false;
    for (const auto& r : running_) have = have || r.algorithm == e.algorithm;
    if (!have) running_.emplace_back(e.algorithm);
  }
}
IntegrityCheck::IntegrityCheck(IntegrityCheck&&) noexcept = default;
IntegrityCheck& IntegrityCheck::operator=(IntegrityCheck&&) noexcept = default;
IntegrityCheck::~IntegrityCheck() = default;

// Adds a digest that is computed but never compared by Finish. It sees only bytes passed to Update
// after this call, so it belongs before the first one.
void IntegrityCheck::Require(DigestAlgorithm algorithm) {
  for (const auto& r : running_) {
    if (r.algorithm == algorithm) return;
  }
  running_.emplace_back(algorithm);
}

// Gives empty when the algorithm was neither planned nor required.
std::string IntegrityCheck::Digest(DigestAlgorithm algorithm) {
  for (auto& r : running_) {
    if (r.algorithm == algorithm) return r.Final();
  }
  return {};
}

void IntegrityCheck::Update(const char* data, std::size_t size) {
  for (auto& r : running_) r.Update(data, size);
}

std::vector<std::string> IntegrityCheck::Finish() {
  std::vector<std::string> matched;
  for (const auto& e : plan_.expected) {
    for (auto& r : running_) {
      if (r.algorithm != e.algorithm) continue;
      const std::string& got = r.Final();
      const std::string name(DigestName(e.algorithm));
      // Expected digests are compared in plan order: checksum headers in header order, then the
      // ETag's MD5.
      if (got != e.digest) throw CorruptDownload(name, e.text, DigestText(e.algorithm, got));
      matched.push_back(name);
    }
  }
  // A name appears once for each matching expected digest, so an algorithm given twice is listed
  // twice.
  return matched;
}

}  // namespace korvan::storage
