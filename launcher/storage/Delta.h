#pragma once
// Where deltas live in the bucket and what they say of the file they rebuild.
// The publisher keeps the versions it replaces under the history prefix and,
// for each, a delta to the newest object, named by the old version's SHA-256:
// an installation asks for the one named by the file it holds, and a delta
// always leads to what the key holds now (or is about to).
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Http.h"

namespace korvan::storage {

inline constexpr std::string_view kHistoryPrefix = ".korvan/history/";
inline constexpr std::string_view kDeltaPrefix = ".korvan/delta/";

// ".korvan/history/<key>/": the versions of `key` it replaced.
std::string HistoryPrefix(std::string_view key);
// ".korvan/delta/<key>/": the deltas of `key` from its older versions.
std::string DeltaPrefix(std::string_view key);
// A version or delta named by the SHA-256 (lower-case hex) of the old bytes.
std::string HistoryKey(std::string_view key, std::string_view sha256Hex);
std::string DeltaKey(std::string_view key, std::string_view baseSha256Hex);

// The delta's metadata: what it rebuilds, and, when the vendor signs, the
// statement of that file (the same x-amz-meta-published, -signature and
// -signing-key the object carries).
inline constexpr std::string_view kMetaTargetSha256 = "x-amz-meta-target-sha256";
inline constexpr std::string_view kMetaTargetSize = "x-amz-meta-target-size";

// `objectMetadata` (the new object's x-amz-meta-* headers, signed or not)
// as the delta's: its SHA-256 and size named as the target's.
plat::http::HeaderList DeltaMetadata(const plat::http::HeaderList& objectMetadata, std::uint64_t targetSize,
                                     std::string_view targetSha256Hex);

// The size of the file a delta's headers say it rebuilds; raises
// CorruptDownload when they do not say.
std::uint64_t RebuiltSize(const plat::http::HeaderList& deltaHeaders, std::string_view key);

// Whether the bytes a delta rebuilt (`size`, `sha256Hex`) are the file its
// headers name for `key`, and, with trusted keys, the one the vendor signed.
// Raises CorruptDownload (or UntrustedDownload) when not; returns when the
// vendor published it (UtcStamp; "" without trusted keys).
std::string CheckRebuilt(const plat::http::HeaderList& deltaHeaders, std::string_view key, std::uint64_t size,
                         std::string_view sha256Hex, const std::vector<std::string>& trustedKeys);

}  // namespace korvan::storage
