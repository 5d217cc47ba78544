#pragma once
// Registered window messages: the same name gives the same number in every
// process of the user's desktop.
#include <cstdint>
#include <string_view>

namespace plat {

// 0 when the registration failed.
std::uint32_t RegisterWindowMessage(std::string_view name);

}  // namespace plat
