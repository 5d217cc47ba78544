// The keys a signing build compiles in, given instead by the test that starts
// this program (KORVAN_TEST_TRUSTED_KEYS, base64 keys separated by commas),
// since the test makes its key pair when it runs. Linked ahead of the
// library, it stands in for launcher/storage/TrustedKeys.cpp in this program alone.
#include <cstdlib>
#include <sstream>

#include "launcher/storage/TrustedKeys.h"

namespace korvan::storage {

std::vector<std::string> TrustedKeys() {
  std::vector<std::string> keys;
  const char* given = std::getenv("KORVAN_TEST_TRUSTED_KEYS");
  std::istringstream list(given ? given : "");
  for (std::string key; std::getline(list, key, ',');) {
    if (!key.empty()) keys.push_back(key);
  }
  return keys;
}

}  // namespace korvan::storage
