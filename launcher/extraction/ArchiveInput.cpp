/*
 * ArchiveInput keeps a logical position over the archive and serves reads from one buffered block,
 * refilling it only when the position leaves that block. EntryDecoder reads one entry from that
 * position on, passing stored bytes through or inflating raw deflate with zlib, and counts the
 * compressed bytes it took so they can be checked against the recorded size. Both share the
 * position, so it must not move while an entry is being decoded.
 */
#include "launcher/extraction/ArchiveInput.h"

#include <algorithm>
#include <cstring>

#include "launcher/extraction/ExtractionError.h"

namespace korvan::extraction {

ArchiveInput::ArchiveInput(plat::fs::File file)
    : file_(std::move(file)), size_(file_.Size()), buffer_(kBlockSize) {}

std::size_t ArchiveInput::Read(void* buffer, std::size_t count) {
  auto* out = static_cast<unsigned char*>(buffer);
  std::size_t done = 0;
  while (done < count && position_ < size_) {
    if (position_ >= bufferStart_ && position_ < bufferStart_ + bufferLength_) {
      const auto at = static_cast<std::size_t>(position_ - bufferStart_);
      const std::size_t n = std::min(count - done, bufferLength_ - at);
      std::memcpy(out + done, buffer_.data() + at, n);
      done += n;
      position_ += n;
      continue;
    }
    // Otherwise the buffer restarts at the position and is filled as far as the file gives, up to
    // one whole block.
    file_.Seek(position_);
    bufferStart_ = position_;
    bufferLength_ = 0;
    while (bufferLength_ < buffer_.size()) {
      const std::size_t n = file_.Read(buffer_.data() + bufferLength_, buffer_.size() - bufferLength_);
      if (n == 0) break;
      bufferLength_ += n;
    }
    if (bufferLength_ == 0) break;  // the file is shorter than it was at open
  }
  return done;
}

EntryDecoder::EntryDecoder(ArchiveInput& input, bool deflated, std::uint64_t declared)
    : input_(input), deflated_(deflated), declared_(declared) {
  if (!deflated_) return;
  in_.resize(kBlockSize);
  // Negative window bits: raw deflate data, no zlib or gzip wrapper.
  const int rc = inflateInit2(&stream_, -MAX_WBITS);
  if (rc != Z_OK) throw ExtractionError(ExtractionErrorCode::kInflate, zError(rc));
}

EntryDecoder::~EntryDecoder() {
  if (deflated_) inflateEnd(&stream_);
}

std::size_t EntryDecoder::Read(unsigned char* out, std::size_t count) {
  if (!deflated_) {
    const std::size_t n = input_.Read(out, count);
    fed_ += n;
    return n;
  }
  stream_.next_out = out;
  stream_.avail_out = static_cast<uInt>(count);
  while (stream_.avail_out > 0 && !streamEnded_) {
    if (stream_.avail_in == 0 && !inputEnded_) {
      // Reading past the entry would refill the archive buffer twice per entry.
      std::size_t take = in_.size();
      // Example: declared 100000 and 61440 fed so far gives take 38560; once fed reaches declared,
      // whole blocks are read again.
      if (fed_ < declared_) take = static_cast<std::size_t>(std::min<std::uint64_t>(take, declared_ - fed_));
      const std::size_t n = input_.Read(in_.data(), take);
      fed_ += n;
      inputEnded_ = n == 0;
      stream_.next_in = in_.data();
      stream_.avail_in = static_cast<uInt>(n);
    }
    const int rc = inflate(&stream_, Z_NO_FLUSH);
    if (rc == Z_STREAM_END) {
      streamEnded_ = true;
    } else if (rc == Z_BUF_ERROR) {
      // Without progress the loop fetches more input and tries again; only when the archive has
      // none left does it stop short.
      if (inputEnded_) break;  // the archive ran out in the middle of the stream
    } else if (rc != Z_OK) {
      throw ExtractionError(ExtractionErrorCode::kInflate, zError(rc == Z_NEED_DICT ? Z_DATA_ERROR : rc));
    }
  }
  return count - stream_.avail_out;
}

bool EntryDecoder::AtEnd() {
  if (!deflated_ || streamEnded_) return true;
  unsigned char probe;
  // A byte coming out here means the data runs past what was asked for, so the answer is false.
  return Read(&probe, 1) == 0 && streamEnded_;
}

// Input still held by zlib was not consumed: 5000 fed with 200 left in avail_in gives 4800.
std::uint64_t EntryDecoder::Consumed() const { return deflated_ ? fed_ - stream_.avail_in : fed_; }

}  // namespace korvan::extraction
