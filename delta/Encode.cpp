#include "delta/Encode.h"

#include <zstd.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/Error.h"

namespace korvan::delta {
namespace {

struct FreeCCtx {
  void operator()(ZSTD_CCtx* c) const { ZSTD_freeCCtx(c); }
};

void Check(std::size_t code, const char* what) {
  if (ZSTD_isError(code))
    throw plat::Exception(std::string("Cannot make a delta (") + what + "): " + ZSTD_getErrorName(code));
}

unsigned HighBit(std::uint64_t v) {
  unsigned bit = 0;
  while (v >>= 1) ++bit;
  return bit;
}

}  // namespace

bool Encode(std::string_view base, std::string_view target,
            const std::function<void(const char* data, std::size_t size)>& sink,
            const EncodeSettings& settings) {
  std::unique_ptr<ZSTD_CCtx, FreeCCtx> cctx(ZSTD_createCCtx());
  if (!cctx) throw plat::Exception("Cannot make a delta: out of memory");
  ZSTD_CCtx* c = cctx.get();
  // The window spans the larger of the two files, so that any part of the new
  // one can refer to the same part of the old one; long-distance matching
  // finds those far references cheaply.
  const std::uint64_t larger = std::max<std::uint64_t>(std::max(base.size(), target.size()), 1);
  const int windowLog = static_cast<int>(std::clamp(HighBit(larger) + 1, 10u, 31u));
  Check(ZSTD_CCtx_setParameter(c, ZSTD_c_compressionLevel, settings.Level), "level");
  Check(ZSTD_CCtx_setParameter(c, ZSTD_c_windowLog, windowLog), "window");
  Check(ZSTD_CCtx_setParameter(c, ZSTD_c_enableLongDistanceMatching, 1), "long matching");
  // The decoder sizes its output from the frame, and a damaged delta is
  // caught by its own checksum before the digest of the result is.
  Check(ZSTD_CCtx_setParameter(c, ZSTD_c_contentSizeFlag, 1), "content size");
  Check(ZSTD_CCtx_setParameter(c, ZSTD_c_checksumFlag, 1), "checksum");
  // Through one worker thread, as the zstd tool compresses by default: its
  // jobs find far matches into the reference that the same settings on the
  // calling thread miss (a delta almost half the size, measured).
  // A library built without threads refuses it: the delta is then made here,
  // larger but as sound.
  ZSTD_CCtx_setParameter(c, ZSTD_c_nbWorkers, 1);
  Check(ZSTD_CCtx_setPledgedSrcSize(c, target.size()), "size");
  Check(ZSTD_CCtx_refPrefix(c, base.data(), base.size()), "reference");

  std::vector<char> chunk(ZSTD_CStreamOutSize());
  ZSTD_inBuffer in{target.data(), target.size(), 0};
  std::uint64_t made = 0;
  for (;;) {
    ZSTD_outBuffer out{chunk.data(), chunk.size(), 0};
    const std::size_t left = ZSTD_compressStream2(c, &out, &in, ZSTD_e_end);
    Check(left, "compress");
    made += out.pos;
    if (made > settings.Limit) return false;
    if (out.pos > 0) sink(chunk.data(), out.pos);
    if (left == 0) return true;
  }
}

}  // namespace korvan::delta
