// Alone in its file, so that a test build can give the keys of its own.
#include "launcher/storage/TrustedKeys.h"

#include "KorvanConfig.h"

namespace korvan::storage {

std::vector<std::string> TrustedKeys() {
  std::vector<std::string> keys;
  for (std::string_view key : {korvan::config::TrustedKey1, korvan::config::TrustedKey2}) {
    if (!key.empty()) keys.emplace_back(key);
  }
  return keys;
}

}  // namespace korvan::storage
