#include "launcher/storage/GetObject.h"

#include <optional>

#include "KorvanConfig.h"
#include "launcher/storage/KeyEncoding.h"
#include "launcher/storage/SigV4.h"
#include "launcher/storage/SignedObject.h"
#include "platform/Crypto.h"

namespace korvan::storage {
namespace {

constexpr std::string_view kDefaultRegion = "us-east-1";
constexpr std::string_view kService = "s3";

}  // namespace

AmazonConnectionInfo CompiledInConnectionInfo() {
  AmazonConnectionInfo info;
  info.AccountName = std::string(korvan::config::StorageAccessKey);
  info.AccountKey = std::string(korvan::config::StorageSecretKey);
  return info;
}

std::string SigningRegion(const AmazonConnectionInfo& info) {
  return info.UseDefaultEndpoints ? std::string(kDefaultRegion) : info.Region;
}

std::string RequestHost(const AmazonConnectionInfo& info, const std::string& bucket) {
  const std::string region = SigningRegion(info);
  const std::string regional =
      region == kDefaultRegion ? info.StorageEndpoint : "s3." + region + ".amazonaws.com";
  return bucket + "." + regional;
}

bool GetObject(const AmazonConnectionInfo& info, const std::string& bucket, const std::string& key,
               const BodySink& target, CloudResponse& response, const FetchOptions& options) {
  if (bucket.empty()) return false;
  plat::http::Session session;
  return GetObject(session, info, bucket, key, target, response, options);
}

namespace {

// The answer to a range request cannot extend the kept bytes: ask for the whole object.
struct StartOver {};

using plat::http::DecimalValue;
using plat::http::HeaderValue;

struct ContentRangeSpan {
  long long first = -1, last = -1, total = -1;
};

// "bytes FIRST-LAST/TOTAL" of a span that runs to the object's end; all -1
// for what does not read.
ContentRangeSpan ContentRange(const std::string& value) {
  std::string_view v = value;
  if (v.substr(0, 6) != "bytes ") return {};
  v.remove_prefix(6);
  const auto dash = v.find('-'), slash = v.find('/');
  if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash) return {};
  const long long first = DecimalValue(v.substr(0, dash)),
                  last = DecimalValue(v.substr(dash + 1, slash - dash - 1));
  const long long total = DecimalValue(v.substr(slash + 1));
  if (first < 0 || last < first || total <= last || last != total - 1) return {};
  return {first, last, total};
}

bool FetchOnce(plat::http::Session& session, const AmazonConnectionInfo& info, const std::string& bucket,
               const std::string& key, const BodySink& target, CloudResponse& response,
               const FetchOptions& options, bool ranged) {
  const std::string host = RequestHost(info, bucket);

  // S3 sends an object's additional checksums only when asked.
  const ResumeFrom& resume = options.Resume;
  sigv4::RequestToSign toSign;
  toSign.Method = "GET";
  toSign.Host = host;
  toSign.Key = key;
  toSign.Region = SigningRegion(info);
  toSign.Service = std::string(kService);
  toSign.Time = options.Clock ? options.Clock() : std::chrono::system_clock::now();
  toSign.Headers = {{"x-amz-checksum-mode", "ENABLED"}};
  if (ranged) {
    toSign.Headers.push_back({"Range", "bytes=" + std::to_string(resume.Offset) + "-"});
    toSign.Headers.push_back({"If-Match", resume.ETag});
  }

  plat::http::Request request;
  request.url = info.Protocol + "://" + host + "/" + EncodeKeyForUrl(key);
  // The Host header comes from the URL.
  request.headers = sigv4::SignRequest(toSign, {info.AccountName, info.AccountKey, {}});
  request.idleTimeout = options.IdleTimeout;
  request.control = options.Control;

  // Only a 200 body, or a 206 that extends the kept bytes, is the object; an
  // error document is not checked.
  std::optional<IntegrityCheck> check;
  std::uint64_t hashed = 0;
  std::optional<std::uint64_t> signedSize;  // of a body whose head carried a trusted signature
  bool extends = false;
  response.Offset = 0;
  response.Total = -1;
  response.ETag.clear();
  auto head = [&](const plat::http::Response& h) {
    response.StatusCode = h.statusCode;
    response.ETag = HeaderValue(h, "ETag");
    response.Length = plat::http::ContentLength(h);
    response.Checksums.clear();
    if (ranged && h.statusCode != 200) {
      const ContentRangeSpan span = ContentRange(HeaderValue(h, "Content-Range"));
      // A 412 says the object changed; a 416 that the kept bytes are not a
      // start of it; a 206 of another part or another object, or one whose
      // length is not its span's, is no use.
      if (h.statusCode != 206 || span.first < 0 || static_cast<std::uint64_t>(span.first) != resume.Offset ||
          response.ETag != resume.ETag ||
          (response.Length >= 0 && response.Length != span.last - span.first + 1))
        throw StartOver{};
      extends = true;
      response.StatusCode = 200;
      response.Offset = static_cast<std::uint64_t>(span.first);
      response.Total = span.total;
      // A part carries no checksum of the whole: the first answer's are the
      // object's. Without them, those this answer gives, if any, are used.
      response.Checksums = resume.Checksums.empty() ? WholeObjectChecksums(h.headers) : resume.Checksums;
    } else if (h.statusCode == 200) {
      response.Total = response.Length;
      response.Checksums = WholeObjectChecksums(h.headers);
    }
    response.Headers = h.headers;
    const bool signatureAsked = !options.TrustedKeys.empty();
    response.Published.clear();
    if (response.StatusCode == 200 && signatureAsked) {
      // The statement travels in the head: who signed it, for which key and
      // size, and when, are known before a byte of the body is written, so a
      // refused object is never downloaded whole. The bytes are held to its
      // digest once they are all in.
      if (response.Total < 0)
        throw UntrustedDownload(SignatureVerdict::Missing, key,
                                "the answer gives no size for its signature to name");
      const SignatureCheck verdict =
          CheckSignature(h.headers, key, static_cast<std::uint64_t>(response.Total),
                         HeaderValue(h, kMetaSha256), options.TrustedKeys, toSign.Time);
      if (verdict.Verdict != SignatureVerdict::Trusted)
        throw UntrustedDownload(verdict.Verdict, key, verdict.Why);
      signedSize = static_cast<std::uint64_t>(response.Total);
      response.Published = verdict.Published;
    }
    if (options.Head) options.Head(response);
    if (response.StatusCode != 200 || (!options.VerifyBody && !signatureAsked)) return;
    check.emplace(!options.VerifyBody ? IntegrityPlan{}
                  : extends           ? PlanResumedIntegrity(h.headers, resume.Checksums)
                                      : PlanIntegrity(h.headers));
    // The signature names the object's SHA-256: one running digest serves
    // both when the headers promised that one too.
    if (signatureAsked) check->Require(DigestAlgorithm::Sha256);
    if (extends && resume.ReadKept)
      resume.ReadKept([&](const char* data, std::size_t size) {
        check->Update(data, size);
        hashed += size;
      });
  };
  auto body = [&](const char* data, std::size_t size) {
    // Never more than the signature names, whatever the connection says.
    if (signedSize && hashed + size > *signedSize)
      throw UntrustedDownload(
          SignatureVerdict::DigestMismatch, key,
          "the body runs past the " + std::to_string(*signedSize) + " bytes its signature names");
    if (check) {
      check->Update(data, size);
      hashed += size;
    }
    target(data, size);
  };
  plat::http::Response received = session.Get(request, body, head);
  response.StatusCode = extends ? 200 : received.statusCode;
  response.StatusMessage = received.reasonPhrase;
  response.Headers = received.headers;
  response.Verified.clear();
  response.NotCheckable.clear();
  if (check) {
    response.NotCheckable = options.VerifyBody ? check->Uncheckable() : std::string();
    response.Verified = check->Finish();
    if (signedSize) {
      // The head's signature holds for its size and digest: the bytes must be those.
      const std::string got = plat::crypto::ToHex(check->Digest(DigestAlgorithm::Sha256));
      const std::string want = HeaderValue(received.headers, kMetaSha256);
      if (hashed != *signedSize || got != want)
        throw UntrustedDownload(SignatureVerdict::DigestMismatch, key,
                                "the bytes' SHA-256 is " + got + ", the signed one " + want);
      response.Verified.push_back("signature");
      // The signature vouches for every byte: nothing was taken on trust.
      response.NotCheckable.clear();
    }
  }
  return response.StatusCode == 200;
}

}  // namespace

bool GetObject(plat::http::Session& session, const AmazonConnectionInfo& info, const std::string& bucket,
               const std::string& key, const BodySink& target, CloudResponse& response,
               const FetchOptions& options) {
  if (bucket.empty()) return false;
  const ResumeFrom& resume = options.Resume;
  if (resume.Offset > 0 && !resume.ETag.empty()) {
    try {
      return FetchOnce(session, info, bucket, key, target, response, options, true);
    } catch (const StartOver&) {
      // Nothing of that answer reached the target.
    }
  }
  return FetchOnce(session, info, bucket, key, target, response, options, false);
}

}  // namespace korvan::storage
