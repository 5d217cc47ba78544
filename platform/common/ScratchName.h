#pragma once
// Within the platform layer: fresh names for scratch files.
#include <functional>
#include <string>

namespace plat::fs::detail {

// A name "~kz" + 13 hex digits + ".~kz" that `taken` says is free, trying
// fresh ones until it finds one. A counter keeps the names of one process
// apart; a random part drawn once per process keeps processes apart.
std::string FreshScratchName(const std::function<bool(const std::string& name)>& taken);

}  // namespace plat::fs::detail
