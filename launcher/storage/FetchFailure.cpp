#include "launcher/storage/FetchFailure.h"

#include <algorithm>
#include <array>

#include "launcher/storage/XmlText.h"

namespace korvan::storage {

std::string_view ErrorCode(std::string_view errorBody) {
  const auto codes = Elements(errorBody, "Code");
  return codes.empty() ? std::string_view() : codes.front();
}

bool WorthRetrying(int statusCode, std::string_view errorBody) {
  if (statusCode >= 500 || statusCode == 408 || statusCode == 429) return true;
  // Redirects are not followed: a bucket that answers from another region, or
  // is moving, sends one for every object alike.
  if (statusCode >= 300 && statusCode < 400) return true;
  // Refusals of the request as a whole: every object would get the same.
  static constexpr std::array<std::string_view, 11> kRequestRefused = {
      "RequestTimeTooSkewed", "SignatureDoesNotMatch", "InvalidAccessKeyId", "AuthorizationHeaderMalformed",
      "RequestExpired",       "ExpiredToken",          "NoSuchBucket",       "SlowDown",
      "PermanentRedirect",    "TemporaryRedirect",     "RequestTimeout"};
  const std::string_view code = ErrorCode(errorBody);
  return std::find(kRequestRefused.begin(), kRequestRefused.end(), code) != kRequestRefused.end();
}

}  // namespace korvan::storage
