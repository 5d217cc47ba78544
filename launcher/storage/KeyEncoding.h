#pragma once
// How an object key goes into the request URL.
#include <string>
#include <string_view>

namespace korvan::storage {

// The key as it appears after the host's "/": its UTF-8 bytes, with blanks,
// control characters, bytes outside printable ASCII and "#" written as %XX,
// every other printable ASCII character ("/" included) as it is -- except the
// three that a server would read as something else than the key: "?" (starts
// a query), "%" (starts an escape) and "+" (may be read as a blank). Those are
// escaped too, so the server always looks up exactly the key given.
std::string EncodeKeyForUrl(std::string_view key);

}  // namespace korvan::storage
