#pragma once
// AWS Signature Version 4, one small pure function per step, so that each step
// can be checked against the published examples. The time is always an
// argument: nothing here reads the clock.
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/Http.h"

namespace korvan::storage::sigv4 {

inline constexpr std::string_view kAlgorithm = "AWS4-HMAC-SHA256";
// SHA-256 of an empty body, lower-case hex.
inline constexpr std::string_view kEmptyPayloadHash =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

using plat::http::HeaderList;
// Query parameters as plain name and value, not yet percent-encoded; a valueless one ("uploads")
// has an empty value.
using QueryList = std::vector<std::pair<std::string, std::string>>;

// "20130524T000000Z": ISO 8601 basic form, UTC.
std::string AmzDate(std::chrono::system_clock::time_point time);

// The canonical URI of an object key as S3 computes it from the path it
// receives: the key's bytes with every byte except A-Z a-z 0-9 - _ . ~ and "/"
// written as %XX (upper-case hex), after a leading "/".
std::string CanonicalUri(std::string_view key);

// Every byte except A-Z a-z 0-9 - _ . ~ as %XX (upper-case hex).
std::string UriEncode(std::string_view text);

// "name=value&..." with names and values URI-encoded, sorted by name then
// value; "=" also after a valueless name.
std::string CanonicalQuery(const QueryList& query);

// "host;x-amz-content-sha256;x-amz-date": lower-cased names, sorted.
std::string SignedHeaders(const HeaderList& headers);

// Method, URI, query, "name:value" lines (names lower-cased and sorted, values
// trimmed, inner runs of blanks folded), a blank line, signed headers, payload hash.
std::string CanonicalRequest(std::string_view method, std::string_view canonicalUri,
                             std::string_view canonicalQuery, const HeaderList& headers,
                             std::string_view payloadHash);

// "20130524/us-east-1/s3/aws4_request".
std::string CredentialScope(std::string_view date, std::string_view region, std::string_view service);

std::string StringToSign(std::string_view amzDate, std::string_view scope, std::string_view canonicalRequest);

// HMAC chain "AWS4"+secret → date → region → service → "aws4_request"; raw bytes.
std::string SigningKey(std::string_view secretKey, std::string_view date, std::string_view region,
                       std::string_view service);

// Lower-case hex HMAC of the string to sign.
std::string Signature(std::string_view signingKey, std::string_view stringToSign);

std::string AuthorizationHeader(std::string_view accessKey, std::string_view scope,
                                std::string_view signedHeaders, std::string_view signature);

struct Credentials {
  std::string KeyId;
  std::string Secret;
  // Of temporary credentials; sent, and signed, as x-amz-security-token.
  std::string SessionToken;
};

struct RequestToSign {
  std::string Method;
  std::string Host;
  std::string Key;  // the object key, unencoded; "" for the bucket
  QueryList Query;
  // Sent as given and signed besides host and the x-amz- headers this adds.
  HeaderList Headers;
  // Hex SHA-256 of the body, or "UNSIGNED-PAYLOAD".
  std::string PayloadHash = std::string(kEmptyPayloadHash);
  std::string Region;
  std::string Service = "s3";
  std::chrono::system_clock::time_point Time;
};

// The headers to send besides Host, in this order: x-amz-date,
// x-amz-content-sha256, x-amz-security-token (with a session token),
// Authorization, then the request's own headers as given.
HeaderList SignRequest(const RequestToSign& request, const Credentials& credentials);

}  // namespace korvan::storage::sigv4
