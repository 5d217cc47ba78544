#pragma once
// Putting one file into the bucket under a key, whole and checked: one PUT up
// to 16 MiB, a multipart upload above, each request carrying the digests the
// storage checks the bytes against. A multipart upload that stops half-way
// leaves a record, and the next upload of the same file to the same key
// continues it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include "publisher/Bucket.h"
#include "publisher/FileDigest.h"
#include "publisher/UploadRecord.h"

namespace korvan::publisher {

struct UploadSettings {
  int PartsInFlight = 4;
  int Attempts = 3;  // a failed request is sent twice more
  std::chrono::milliseconds FirstBackOff{500};
  // Told how many bytes of the file went up so far (parts in flight count as
  // far as they got); from several threads, never at once.
  std::function<void(std::uint64_t)> Progress;
  // Told of a retry or a resumed upload, in a sentence.
  std::function<void(const std::string&)> Note;
  // The object's metadata (x-amz-meta-*), a signature's with a signing key;
  // empty: the file's SHA-256 alone.
  plat::http::HeaderList Metadata;
};

// The object's metadata that the publisher sets: the file's SHA-256, which
// `list` shows and a later put compares with.
inline constexpr std::string_view kShaMetadata = "x-amz-meta-sha256";

// Raises StorageError or plat::Exception when the object could not be stored;
// a multipart upload is then aborted, unless the failure may pass (the link,
// the service) and its record lets a later run continue it.
void UploadFile(Bucket& bucket, const std::string& key, const std::filesystem::path& file,
                const FileDigest& digest, UploadRecords& records, const UploadSettings& settings);

// "" when the stored object is the file: its size, and the checksum the
// storage computed as the bytes arrived (of a multipart upload, that of its
// parts, or the whole object's once a copy made it one piece). Else what differs.
std::string DifferenceFrom(const ObjectInfo& stored, const FileDigest& digest);

}  // namespace korvan::publisher
