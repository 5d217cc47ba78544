#pragma once
// Base64 of the storage's digest headers (Content-MD5, x-amz-checksum-*):
// the standard alphabet, padded.
#include <optional>
#include <string>
#include <string_view>

namespace korvan::storage {

// The bytes of a padded standard base64 text; nullopt for anything else.
std::optional<std::string> FromBase64(std::string_view text);
std::string ToBase64(std::string_view bytes);

}  // namespace korvan::storage
