/*
 * Turns a name into its window message number, shared by every process using that name.
 */
#include "platform/Messages.h"

#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

namespace plat {

std::uint32_t RegisterWindowMessage(std::string_view name) {
  return ::RegisterWindowMessageW(Widen(name).c_str());
}

}  // namespace plat
