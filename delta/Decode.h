#pragma once
// Applying a delta: the new file rebuilt from the delta's bytes, fed as they
// arrive, and the installed file, read in place. The output goes straight to
// where the caller keeps it (a mapped file), and the decoder holds no copy of
// either file, so that its own memory stays small whatever their size.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Error.h"

namespace korvan::delta {

// The delta cannot be applied: not a delta, one for other bytes, cut short,
// or for a file larger than any that is patched.
class DeltaError : public plat::Exception {
 public:
  using plat::Exception::Exception;
};

struct Rebuilt {
  std::uint64_t Size = 0;
  std::string Sha256Hex;  // lower-case, of the bytes written
};

class Decoder {
 public:
  // Asked once, when the delta has told the size of what it rebuilds: where
  // those `size` bytes go. May raise.
  using Output = std::function<char*(std::uint64_t size)>;

  Decoder(std::string_view base, Output output);
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;

  // The delta's next bytes; raises DeltaError.
  void Feed(const char* data, std::size_t size);
  // The delta has ended: the file is whole, or this raises DeltaError.
  Rebuilt Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace korvan::delta
