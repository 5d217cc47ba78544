#include "platform/common/ScratchName.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <random>

namespace plat::fs::detail {

std::string FreshScratchName(const std::function<bool(const std::string& name)>& taken) {
  static std::atomic<unsigned> counter{0};
  static const std::uint64_t process = [] {
    std::random_device rd;
    return (static_cast<std::uint64_t>(rd()) << 32 | rd()) & 0xFFFFFFFFFull;  // 36 bits
  }();
  for (;;) {
    char name[32];
    std::snprintf(name, sizeof name, "~kz%09llx%04x.~kz", static_cast<unsigned long long>(process),
                  counter++ & 0xFFFFu);
    if (!taken(name)) return name;
  }
}

}  // namespace plat::fs::detail
