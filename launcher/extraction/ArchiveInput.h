#pragma once
// Buffered, positioned reading of the archive file, and the per-entry data
// source on top of it (stored bytes or raw deflate through zlib).
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/FileSystem.h"

namespace korvan::extraction {

// Largest block moved at once between archive, inflater and target file.
inline constexpr std::size_t kBlockSize = 61440;

class ArchiveInput {
 public:
  explicit ArchiveInput(plat::fs::File file);
  std::uint64_t Size() const { return size_; }
  void Seek(std::uint64_t position) { position_ = position; }
  std::uint64_t Position() const { return position_; }
  // Fewer than `count` bytes only at the end of the file.
  std::size_t Read(void* buffer, std::size_t count);
  bool ReadExact(void* buffer, std::size_t count) { return Read(buffer, count) == count; }

 private:
  plat::fs::File file_;
  std::uint64_t size_;
  std::uint64_t position_ = 0;
  std::vector<unsigned char> buffer_;
  std::uint64_t bufferStart_ = 0;
  std::size_t bufferLength_ = 0;
};

// The bytes of one entry, from the archive position at construction onwards.
class EntryDecoder {
 public:
  // `declared` is the recorded compressed size: input is taken up to it first,
  // so the reading stays within the entry, and only beyond it when the data runs on.
  EntryDecoder(ArchiveInput& input, bool deflated, std::uint64_t declared);
  ~EntryDecoder();
  EntryDecoder(const EntryDecoder&) = delete;
  EntryDecoder& operator=(const EntryDecoder&) = delete;

  // Up to `count` bytes; fewer only when the data ends (the archive ran out, or
  // the deflate stream finished). Raises ExtractionError with zlib's text
  // ("data error", ...) when inflation fails.
  std::size_t Read(unsigned char* out, std::size_t count);
  // True when the data ends right after what Read has delivered: for deflate,
  // the stream's final block has been seen and nothing more comes out of it.
  bool AtEnd();
  // Compressed bytes taken from the archive so far.
  std::uint64_t Consumed() const;

 private:
  ArchiveInput& input_;
  bool deflated_;
  std::uint64_t declared_;
  std::uint64_t fed_ = 0;
  bool inputEnded_ = false;
  bool streamEnded_ = false;
  z_stream stream_{};
  std::vector<unsigned char> in_;
};

}  // namespace korvan::extraction
