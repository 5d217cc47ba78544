// Random (version 4) GUIDs from the kernel's random source.
#include "platform/Guid.h"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "platform/Error.h"

namespace plat {

std::string NewGuidText() {
  std::array<std::uint8_t, 16> b{};
  std::size_t got = 0;
  // getrandom may return fewer bytes than asked, so the loop fills the 16 bytes in steps and
  // retries on EINTR.
  while (got < b.size()) {
    ssize_t n = getrandom(b.data() + got, b.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      const auto code = static_cast<std::uint32_t>(errno);
      throw SystemError("A new GUID could not be made.", code, SystemErrorText(code));
    }
    got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
  b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // the standard variant
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "{";
  for (std::size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give 8-4-4-4-12 upper-case hex digits inside braces, 38
    // characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[b[i] >> 4];
    text += kDigits[b[i] & 0x0F];
  }
  return text + "}";
}

}  // namespace plat
