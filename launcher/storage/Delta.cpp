/*
 * Builds the storage keys of a file's past versions and of its deltas, and the metadata a delta
 * carries about the file it rebuilds. RebuiltSize reads the announced size of that file.
 * CheckRebuilt compares a rebuilt file's size and SHA-256 with the announcement. When signing keys
 * are given, CheckRebuilt also checks the signature as if the whole file had been downloaded.
 */
#include "launcher/storage/Delta.h"

#include "launcher/storage/Integrity.h"
#include "launcher/storage/SignedObject.h"
#include "platform/PathText.h"

namespace korvan::storage {

using plat::http::HeaderValue;

std::string HistoryPrefix(std::string_view key) {
  return std::string(kHistoryPrefix) + std::string(key) + "/";
}
std::string DeltaPrefix(std::string_view key) { return std::string(kDeltaPrefix) + std::string(key) + "/"; }

std::string HistoryKey(std::string_view key, std::string_view sha256Hex) {
  return HistoryPrefix(key) + std::string(sha256Hex);
}

// A delta is found by the digest of the version it applies to, so each base version has its own
// delta under the key's prefix.
std::string DeltaKey(std::string_view key, std::string_view baseSha256Hex) {
  return DeltaPrefix(key) + std::string(baseSha256Hex);
}

plat::http::HeaderList DeltaMetadata(const plat::http::HeaderList& objectMetadata, std::uint64_t targetSize,
                                     std::string_view targetSha256Hex) {
  // The target's digest and size come first, followed by the object's other metadata.
  plat::http::HeaderList out = {{std::string(kMetaTargetSha256), std::string(targetSha256Hex)},
                                {std::string(kMetaTargetSize), std::to_string(targetSize)}};
  // The object's own digest would read as the delta's: it goes as the target's above.
  for (const auto& [name, value] : objectMetadata)
    if (!plat::path::EqualsNoCaseAscii(name, kMetaSha256)) out.push_back({name, value});
  return out;
}

std::uint64_t RebuiltSize(const plat::http::HeaderList& deltaHeaders, std::string_view key) {
  const long long size = plat::http::DecimalValue(HeaderValue(deltaHeaders, kMetaTargetSize));
  if (size < 0 || HeaderValue(deltaHeaders, kMetaTargetSha256).empty())
    throw CorruptDownload("The delta for " + std::string(key) + " does not say what it rebuilds", "delta");
  return static_cast<std::uint64_t>(size);
}

std::string CheckRebuilt(const plat::http::HeaderList& deltaHeaders, std::string_view key, std::uint64_t size,
                         std::string_view sha256Hex, const std::vector<std::string>& trustedKeys) {
  const std::string sha = HeaderValue(deltaHeaders, kMetaTargetSha256),
                    sizeText = HeaderValue(deltaHeaders, kMetaTargetSize);
  if (sha.empty() || sizeText.empty())
    throw CorruptDownload("The delta for " + std::string(key) + " does not say what it rebuilds", "delta");
  // The comparison is of text, so a header of "0100" does not match a size of 100.
  if (sizeText != std::to_string(size)) throw CorruptDownload("size", sizeText, std::to_string(size));
  if (sha != sha256Hex) throw CorruptDownload("SHA256", sha, std::string(sha256Hex));
  // With no trusted keys the check ends after size and digest, and no publication time is
  // returned.
  if (trustedKeys.empty()) return {};
  // The statement is the target's: checked as if the target had come whole.
  plat::http::HeaderList statement = {{std::string(kMetaSha256), sha}};
  statement.insert(statement.end(), deltaHeaders.begin(), deltaHeaders.end());
  const SignatureCheck verdict = CheckSignature(statement, key, size, sha256Hex, trustedKeys);
  if (verdict.Verdict != SignatureVerdict::Trusted)
    throw UntrustedDownload(verdict.Verdict, std::string(key), verdict.Why);
  return verdict.Published;
}

}  // namespace korvan::storage
