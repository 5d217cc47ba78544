#include "storage/GetObject.h"

#include <optional>

#include "KorvanConfig.h"
#include "storage/KeyEncoding.h"
#include "storage/SigV4.h"

namespace korvan::storage {
namespace {

constexpr std::string_view kDefaultRegion = "us-east-1";
constexpr std::string_view kService = "s3";

}  // namespace

TAmazonConnectionInfo CompiledInConnectionInfo() {
  TAmazonConnectionInfo info;
  info.AccountName = std::string(korvan::config::StorageAccessKey);
  info.AccountKey = std::string(korvan::config::StorageSecretKey);
  return info;
}

std::string SigningRegion(const TAmazonConnectionInfo& info) {
  return info.UseDefaultEndpoints ? std::string(kDefaultRegion) : info.Region;
}

std::string RequestHost(const TAmazonConnectionInfo& info, const std::string& bucket) {
  const std::string region = SigningRegion(info);
  const std::string regional =
      region == kDefaultRegion ? info.StorageEndpoint : "s3." + region + ".amazonaws.com";
  return bucket + "." + regional;
}

bool GetObject(const TAmazonConnectionInfo& info, const std::string& bucket, const std::string& key,
               const BodySink& target, TCloudResponseInfo& response) {
  return GetObject(info, bucket, key, target, response, TFetchOptions{});
}

bool GetObject(const TAmazonConnectionInfo& info, const std::string& bucket, const std::string& key,
               const BodySink& target, TCloudResponseInfo& response, const TFetchOptions& options) {
  if (bucket.empty()) return false;
  plat::http::Session session;
  return GetObject(session, info, bucket, key, target, response, options);
}

bool GetObject(plat::http::Session& session, const TAmazonConnectionInfo& info, const std::string& bucket,
               const std::string& key, const BodySink& target, TCloudResponseInfo& response,
               const TFetchOptions& options) {
  if (bucket.empty()) return false;

  const std::string host = RequestHost(info, bucket);
  const std::string region = SigningRegion(info);
  const std::string amzDate =
      sigv4::AmzDate(options.Clock ? options.Clock() : std::chrono::system_clock::now());
  const std::string date = amzDate.substr(0, 8);
  const std::string payloadHash(sigv4::kEmptyPayloadHash);

  // S3 sends an object's additional checksums only when asked.
  const sigv4::THeaders signedHeaders = {{"host", host},
                                         {"x-amz-checksum-mode", "ENABLED"},
                                         {"x-amz-content-sha256", payloadHash},
                                         {"x-amz-date", amzDate}};
  const std::string scope = sigv4::CredentialScope(date, region, kService);
  const std::string canonical =
      sigv4::CanonicalRequest("GET", sigv4::CanonicalUri(key), "", signedHeaders, payloadHash);
  const std::string signature = sigv4::Signature(sigv4::SigningKey(info.AccountKey, date, region, kService),
                                                 sigv4::StringToSign(amzDate, scope, canonical));

  plat::http::TRequest request;
  request.url = info.Protocol + "://" + host + "/" + EncodeKeyForUrl(key);
  // The Host header comes from the URL.
  request.headers = {
      {"x-amz-checksum-mode", "ENABLED"},
      {"x-amz-date", amzDate},
      {"x-amz-content-sha256", payloadHash},
      {"Authorization",
       sigv4::AuthorizationHeader(info.AccountName, scope, sigv4::SignedHeaders(signedHeaders), signature)},
  };
  request.idleTimeout = options.IdleTimeout;
  request.control = options.Control;

  // Only a 200 body is the object; an error document is not checked.
  std::optional<TIntegrityCheck> check;
  auto head = [&](const plat::http::TResponse& h) {
    if (h.statusCode == 200 && options.VerifyBody) check.emplace(PlanIntegrity(h.headers));
  };
  auto body = [&](const char* data, std::size_t size) {
    if (check) check->Update(data, size);
    target(data, size);
  };
  plat::http::TResponse received = session.Get(request, body, head);
  response.StatusCode = received.statusCode;
  response.StatusMessage = received.reasonPhrase;
  response.Headers.clear();
  for (const auto& [name, value] : received.headers) response.Headers.push_back(name + "=" + value);
  response.Verified.clear();
  response.NotCheckable.clear();
  if (check) {
    response.NotCheckable = check->Uncheckable();
    response.Verified = check->Finish();
  }
  return received.statusCode == 200;
}

}  // namespace korvan::storage
