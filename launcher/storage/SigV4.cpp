/*
 * Signs S3 requests with AWS Signature Version 4. SignRequest gathers host, date, payload hash,
 * token and the caller's headers and builds the canonical request from them. It hashes that into
 * the string to sign and signs it with a key derived from the secret, date, region and service.
 * Header canonicalisation (lower-case names, folded values, sorted) is shared by CanonicalRequest
 * and SignedHeaders, so the two list the same names in the same order. Path and query encoding
 * share one encoder that differs only in whether "/" passes through.
 */
#include "launcher/storage/SigV4.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "platform/Crypto.h"
#include "platform/PathText.h"

namespace korvan::storage::sigv4 {
namespace {

// Trimmed, with every run of blanks inside reduced to one.
std::string FoldValue(std::string_view v) {
  std::string out;
  bool blank = false;
  for (char c : v) {
    if (c == ' ' || c == '\t') {
      // A blank only sets a flag, and one space is written before the next non-blank, so leading
      // and trailing blanks vanish and inner runs fold: "  a \t b  " gives "a b".
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

HeaderList Canonical(const HeaderList& headers) {
  HeaderList out;
  out.reserve(headers.size());
  for (const auto& [name, value] : headers) out.emplace_back(plat::path::LowerAscii(name), FoldValue(value));
  // Stable, so headers of the same name keep the order they were given in; names compare as bytes
  // after lower-casing.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  return out;
}

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '~';
}

std::string Encode(std::string_view text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 3);
  for (unsigned char c : text) {
    // keepSlash is for the path: "a b/c" becomes "a%20b/c" there and "a%20b%2Fc" as a query part.
    if (Unreserved(c) || (keepSlash && c == '/')) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

}  // namespace

std::string AmzDate(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  auto seconds = floor<std::chrono::seconds>(time);
  // system_clock counts Unix time, so flooring to days gives the UTC calendar day and the
  // remainder gives the time of day.
  auto days = floor<std::chrono::days>(seconds);
  year_month_day ymd(days);
  hh_mm_ss hms(seconds - days);
  char text[32];
  std::snprintf(text, sizeof text, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return text;
}

// An empty key (the bucket) yields "/".
std::string CanonicalUri(std::string_view key) { return "/" + Encode(key, true); }

std::string UriEncode(std::string_view text) { return Encode(text, false); }

std::string CanonicalQuery(const QueryList& query) {
  QueryList encoded;
  encoded.reserve(query.size());
  for (const auto& [name, value] : query) encoded.emplace_back(UriEncode(name), UriEncode(value));
  // Sorted on the encoded bytes, as the service compares them.
  std::sort(encoded.begin(), encoded.end());
  std::string out;
  for (const auto& [name, value] : encoded) {
    if (!out.empty()) out += '&';
    out.append(name).append("=").append(value);
  }
  return out;
}

std::string SignedHeaders(const HeaderList& headers) {
  std::string out;
  for (const auto& [name, value] : Canonical(headers)) {
    if (!out.empty()) out += ';';
    out += name;
  }
  return out;
}

std::string CanonicalRequest(std::string_view method, std::string_view canonicalUri,
                             std::string_view canonicalQuery, const HeaderList& headers,
                             std::string_view payloadHash) {
  std::string out;
  out.append(method).append("\n").append(canonicalUri).append("\n").append(canonicalQuery).append("\n");
  for (const auto& [name, value] : Canonical(headers))
    out.append(name).append(":").append(value).append("\n");
  // This "\n" follows the last header's own newline, making the blank line that ends the header
  // block.
  out.append("\n").append(SignedHeaders(headers)).append("\n").append(payloadHash);
  return out;
}

std::string CredentialScope(std::string_view date, std::string_view region, std::string_view service) {
  std::string out;
  out.append(date).append("/").append(region).append("/").append(service).append("/aws4_request");
  return out;
}

std::string StringToSign(std::string_view amzDate, std::string_view scope,
                         std::string_view canonicalRequest) {
  std::string out;
  out.append(kAlgorithm).append("\n").append(amzDate).append("\n").append(scope).append("\n");
  // The canonical request enters only as its SHA-256 in hex, so its length does not change the
  // string to sign.
  out.append(plat::crypto::ToHex(plat::crypto::Sha256(canonicalRequest)));
  return out;
}

std::string SigningKey(std::string_view secretKey, std::string_view date, std::string_view region,
                       std::string_view service) {
  using plat::crypto::AsBytes;
  using plat::crypto::HmacSha256;
  // Each HMAC's raw bytes key the next; the date here is the eight-digit day, not the full stamp.
  std::string key = AsBytes(HmacSha256("AWS4" + std::string(secretKey), date));
  key = AsBytes(HmacSha256(key, region));
  key = AsBytes(HmacSha256(key, service));
  return AsBytes(HmacSha256(key, "aws4_request"));
}

std::string Signature(std::string_view signingKey, std::string_view stringToSign) {
  return plat::crypto::ToHex(plat::crypto::HmacSha256(signingKey, stringToSign));
}

std::string AuthorizationHeader(std::string_view accessKey, std::string_view scope,
                                std::string_view signedHeaders, std::string_view signature) {
  std::string out(kAlgorithm);
  out.append(" Credential=").append(accessKey).append("/").append(scope);
  out.append(", SignedHeaders=").append(signedHeaders);
  out.append(", Signature=").append(signature);
  return out;
}

HeaderList SignRequest(const RequestToSign& request, const Credentials& credentials) {
  const std::string amzDate = AmzDate(request.Time);
  // The first eight characters of the stamp are its yyyymmdd day, used for both the scope and the
  // signing key.
  const std::string date = amzDate.substr(0, 8);
  HeaderList sent = {{"x-amz-date", amzDate}, {"x-amz-content-sha256", request.PayloadHash}};
  if (!credentials.SessionToken.empty()) sent.push_back({"x-amz-security-token", credentials.SessionToken});

  // Host is signed but not returned, since the caller sends it; the order here is free because
  // Canonical sorts.
  HeaderList toSign = {{"host", request.Host}};
  toSign.insert(toSign.end(), sent.begin(), sent.end());
  toSign.insert(toSign.end(), request.Headers.begin(), request.Headers.end());
  const std::string scope = CredentialScope(date, request.Region, request.Service);
  const std::string canonical = CanonicalRequest(request.Method, CanonicalUri(request.Key),
                                                 CanonicalQuery(request.Query), toSign, request.PayloadHash);
  const std::string signature =
      Signature(SigningKey(credentials.Secret, date, request.Region, request.Service),
                StringToSign(amzDate, scope, canonical));

  // SignedHeaders is taken from the same list that was signed, so Authorization names exactly what
  // the canonical request covered.
  sent.push_back(
      {"Authorization", AuthorizationHeader(credentials.KeyId, scope, SignedHeaders(toSign), signature)});
  sent.insert(sent.end(), request.Headers.begin(), request.Headers.end());
  return sent;
}

}  // namespace korvan::storage::sigv4
