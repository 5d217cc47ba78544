/*
 * Rebuilds a file from a zstd frame compressed against the installed file as its prefix, writing
 * straight into memory the caller supplies and hashing it on the way. Feed keeps the first bytes
 * in header until the frame header is whole. Start then asks Output once for the declared size and
 * replays the kept bytes through Run, which later Feed calls reach directly. Finish, after the
 * last Feed, checks that the frame ended with every declared byte written.
 */
#include "delta/Decode.h"

#define ZSTD_STATIC_LINKING_ONLY  // for the stable output buffer
#include <zstd.h>

#include <string>

#include "delta/Rules.h"
#include "platform/Crypto.h"

namespace korvan::delta {

struct Decoder::State {
  std::string_view base;
  Output output;
  ZSTD_DCtx* dctx = nullptr;
  std::string header;  // the frame's first bytes, until they tell its size
  char* out = nullptr;
  // The size the frame declares, which is also the output buffer's capacity, so Run never writes
  // past it.
  std::uint64_t size = 0;
  std::size_t pos = 0;
  bool started = false;
  bool ended = false;
  plat::crypto::Hasher digest{plat::crypto::Hasher::Algorithm::Sha256};

  ~State() { ZSTD_freeDCtx(dctx); }

  void Check(std::size_t code, const char* what) const {
    if (ZSTD_isError(code))
      throw DeltaError(std::string("The delta ") + what + ": " + ZSTD_getErrorName(code));
  }

  // Called on each Feed until started: a first Feed of 3 bytes is too short for a header, so need
  // is above zero and the bytes wait in header.
  void Start() {
    ZSTD_frameHeader frame;
    const std::size_t need = ZSTD_getFrameHeader(&frame, header.data(), header.size());
    if (ZSTD_isError(need)) throw DeltaError("The delta is not one: " + std::string(ZSTD_getErrorName(need)));
    if (need > 0) return;  // more bytes before the header is whole
    if (frame.frameType != ZSTD_frame || frame.frameContentSize == ZSTD_CONTENTSIZE_UNKNOWN)
      throw DeltaError("The delta does not say the size of what it rebuilds");
    if (frame.frameContentSize > kLargest)
      throw DeltaError("The delta rebuilds " + std::to_string(frame.frameContentSize) +
                       " bytes, more than any file that is patched");
    size = frame.frameContentSize;
    out = output(size);
    // A zero-byte file may be given a null buffer; any other size needs room.
    if (size > 0 && !out) throw DeltaError("No room was given for the rebuilt file");
    started = true;
    std::string first;
    first.swap(header);
    Run(first.data(), first.size());
  }

  void Run(const char* data, std::size_t length) {
    ZSTD_inBuffer in{data, length, 0};
    while (in.pos < in.size) {
      if (ended) throw DeltaError("The delta goes on past its end");
      ZSTD_outBuffer o{out, static_cast<std::size_t>(size), pos};
      const std::size_t left = ZSTD_decompressStream(dctx, &o, &in);
      Check(left, "cannot be applied");
      if (o.pos > pos) digest.Update(out + pos, o.pos - pos);
      // Taken before pos moves: no progress, input left, frame unfinished and output full.
      const bool stuck = o.pos == pos && in.pos < in.size && left != 0 && o.pos == o.size;
      pos = o.pos;
      // Any input still left after this raises on the next turn of the loop.
      if (left == 0) ended = true;
      // Output full and more input that is not the end: the frame lied about its size.
      if (stuck) throw DeltaError("The delta rebuilds more than it said");
    }
  }
};

Decoder::Decoder(std::string_view base, Output output) : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.base = base;
  s.output = std::move(output);
  s.dctx = ZSTD_createDCtx();
  if (!s.dctx) throw DeltaError("The delta cannot be applied: out of memory");
  // The output is written in place and read back for matches: no window of
  // the decoder's own, whatever the file's size.
  s.Check(ZSTD_DCtx_setParameter(s.dctx, ZSTD_d_stableOutBuffer, 1), "cannot be applied");
  s.Check(ZSTD_DCtx_setParameter(s.dctx, ZSTD_d_windowLogMax, 31), "cannot be applied");
  // zstd refers to base without copying it, so base must stay readable and unchanged until Finish.
  s.Check(ZSTD_DCtx_refPrefix(s.dctx, base.data(), base.size()), "cannot be applied");
}

Decoder::~Decoder() = default;

void Decoder::Feed(const char* data, std::size_t size) {
  State& s = *state_;
  if (size == 0) return;
  if (s.started) return s.Run(data, size);
  s.header.append(data, size);
  s.Start();
}

Rebuilt Decoder::Finish() {
  State& s = *state_;
  // Example: a frame declaring 1000 bytes that stopped at 900 raises "rebuilt 900 bytes of 1000".
  if (!s.started || !s.ended) throw DeltaError("The delta was cut short");
  if (s.pos != s.size)
    throw DeltaError("The delta rebuilt " + std::to_string(s.pos) + " bytes of " + std::to_string(s.size));
  return {s.size, plat::crypto::ToHex(s.digest.Final())};
}

}  // namespace korvan::delta
