#pragma once
// Which files travel as deltas. Both ends apply the same rules: the publisher
// makes no delta the launcher would not ask for, and the launcher asks for
// none the publisher would not make.
#include <cstdint>

namespace korvan::delta {

// Below this, a whole file costs about what a delta's request does.
inline constexpr std::uint64_t kSmallest = 256ull << 10;
// Above this, a file is never patched: the window a delta needs grows with it.
inline constexpr std::uint64_t kLargest = 1ull << 30;

// A file of `size` bytes may be patched; an archive never is (it is unpacked,
// and its compressed bytes change throughout with any change inside).
inline bool Patchable(std::uint64_t size, bool archive) {
  return !archive && size >= kSmallest && size <= kLargest;
}

// A delta is stored only when it saves at least half of the whole file.
inline std::uint64_t WorthStoring(std::uint64_t targetSize) { return targetSize / 2; }

}  // namespace korvan::delta
