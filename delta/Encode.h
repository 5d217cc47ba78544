#pragma once
// Making a delta: the new file compressed with the old one as its reference,
// so that what the two share costs almost nothing.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

namespace korvan::delta {

struct EncodeSettings {
  int Level = 19;
  // Stop once the delta grows past this many bytes: it is not worth storing.
  std::uint64_t Limit = UINT64_MAX;
};

// The delta that turns `base` into `target`, handed to `sink` in pieces as it
// is made. False when it grew past the limit (what was handed is then of no
// use). Raises plat::Exception when the library fails.
bool Encode(std::string_view base, std::string_view target,
            const std::function<void(const char* data, std::size_t size)>& sink,
            const EncodeSettings& settings = {});

}  // namespace korvan::delta
