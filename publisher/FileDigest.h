#pragma once
// What the publisher knows of a file before it sends a byte: its size and
// digests, and how it is cut into parts. One pass over the file gives them
// all; the storage checks each part, and the stored object is checked
// against them before a row may name it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvan::publisher {

// Up to this size an object goes up in one request.
inline constexpr std::uint64_t kSinglePutLimit = 16ull << 20;
inline constexpr std::uint64_t kPartSize = 8ull << 20;
inline constexpr std::uint64_t kMaxParts = 10000;

// 0 for a file sent in one request; else 8 MiB, or the least whole number of
// MiB that keeps the parts within 10,000.
std::uint64_t PartSizeFor(std::uint64_t size);

struct FileDigest {
  std::uint64_t Size = 0;
  std::string Md5;     // raw bytes
  std::string Sha256;  // raw bytes
  std::uint64_t PartSize = 0;
  std::vector<std::string> PartSha256;  // raw bytes, one per part

  bool Multipart() const { return PartSize != 0; }
  std::size_t Parts() const { return PartSha256.size(); }
  std::uint64_t PartOffset(std::size_t index) const { return index * PartSize; }
  std::uint64_t PartLength(std::size_t index) const;
  std::string Sha256Hex() const;
  // The checksum the storage keeps for the object: the base64 SHA-256 of a
  // single upload; of a multipart one, the SHA-256 of the parts' digests,
  // "-N".
  std::string StoredChecksum() const;
};

// Reads the file once. `progress` is told how many bytes were read so far.
FileDigest DigestFile(const std::filesystem::path& path,
                      const std::function<void(std::uint64_t)>& progress = {});

}  // namespace korvan::publisher
