#include "platform/Error.h"

#include <cerrno>
#include <cstring>

namespace plat {

std::string SystemErrorText(std::uint32_t code) {
  char buf[256];
  // GNU strerror_r returns the text, which may not be in buf.
  const char* text = strerror_r(static_cast<int>(code), buf, sizeof buf);
  return text ? text : "Unknown error";
}

bool IsOutOfResources(std::uint32_t code) {
  switch (static_cast<int>(code)) {
    case ENOSPC:
    case EDQUOT:
    case EMFILE:
    case ENFILE:
    case ENOMEM:
    case EFBIG:
      return true;
    default:
      return false;
  }
}

}  // namespace plat
