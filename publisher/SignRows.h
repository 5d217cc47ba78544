#pragma once
// Signing what rows already name: each distinct object that this key has not
// signed is read whole (hashed as it arrives, never held), checked against
// what the storage states of it, then signed where it is. Only an object that
// the vendor has vouched for otherwise is signed: one the old key signed (a
// rotation, its publication time kept), or one whose bytes are those the build
// made (adopting signing); never on the bucket's word alone.
#include <cstdint>
#include <functional>
#include <map>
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
  // The public key (base64 SPKI) whose signature of an object, for its key
  // and bytes, lets the new key sign it too, at the same publication time.
  std::optional<std::string> OldKey;
  // Key -> SHA-256 (hex) of the objects the build made (ExpectedList.h): an
  // object of these bytes under this key is signed, published now.
  std::optional<std::map<std::string, std::string>> Expected;
  std::string Published;  // storage::UtcStamp, one for the whole run
};

struct SignOutcome {
  std::string Key;
  std::vector<std::int32_t> Rows;  // that name it
  // "signed", "already signed", "would sign" (dry run), "failed".
  std::string Status;
  std::uint64_t Size = 0;
  std::string Sha256Hex;  // what was signed, or "" when unknown
  std::string Published;  // of the signature it carries now (or would carry)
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
// installation, with Login) that OldKey signed or Expected names with their
// bytes; any other fails. `done` is told of each object in key order.
std::vector<SignOutcome> SignRows(Bucket& bucket, Registry& registry, const SigningKey& signing,
                                  const SignRequest& request,
                                  const std::function<void(const SignOutcome&)>& done);

}  // namespace korvan::publisher
