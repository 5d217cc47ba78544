#pragma once
// Signing what rows already name: each distinct object that this key has not
// signed is read whole (hashed as it arrives, never held), checked against
// what the storage states of it, then signed where it is.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "publisher/Bucket.h"
#include "publisher/Registry.h"
#include "publisher/Signing.h"

namespace korvan::publisher {

struct SignRequest {
  std::int32_t Since = 0;
  std::optional<std::int32_t> Login;
  bool DryRun = false;
  std::string Published;  // storage::UtcStamp, one for the whole run
};

struct SignOutcome {
  std::string Key;
  std::vector<std::int32_t> Rows;  // that name it
  // "signed", "already signed", "would sign" (dry run), "failed".
  std::string Status;
  std::uint64_t Size = 0;
  std::string Sha256Hex;  // what was signed, or "" when unknown
  std::string Published;  // of the signature it carries now
  std::string Problem;    // of a failed one
};

// What reading an object whole found: its bytes' SHA-256 and what the answer
// said of it, or, in Problem, why those bytes cannot be taken for the object.
struct ObjectReading {
  ObjectInfo Object;
  std::uint64_t Read = 0;
  std::string Sha256Hex;
  std::string Problem;
};
// `head` is what a HEAD said of it just before: its size tells how the
// publisher would have cut it into parts.
ObjectReading ReadAndCheck(Bucket& bucket, const std::string& key, const ObjectInfo& head);

// Signs the objects of the rows after `Since` (of that login and of every
// installation, with Login). `done` is told of each object in key order.
std::vector<SignOutcome> SignRows(Bucket& bucket, Registry& registry, const SigningKey& signing,
                                  const SignRequest& request,
                                  const std::function<void(const SignOutcome&)>& done);

}  // namespace korvan::publisher
