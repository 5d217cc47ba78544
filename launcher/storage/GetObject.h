#pragma once
// The fetch of one object from the storage bucket: one signed GET.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/storage/Download.h"
#include "launcher/storage/Integrity.h"
#include "platform/Http.h"

namespace korvan::storage {

// The storage connection settings of the main window (AmazonConnectionInfo1).
struct AmazonConnectionInfo {
  std::string AccountName;  // access key identifier (20 characters)
  std::string AccountKey;   // secret access key (40 characters); signs, never sent
  // Transport: HTTPS on 443 with the certificate checked. "http" is kept for
  // tests of the plain-HTTP side of the storage stand-in.
  std::string Protocol = "https";
  std::string Region = "sa-east-1";
  // Serves as the regional host only for "us-east-1"; every other region
  // derives its host from the region.
  std::string StorageEndpoint = "s3.sa-east-1.amazonaws.com";
  bool UseDefaultEndpoints = false;  // true would sign for "us-east-1" whatever Region says
};

// The bucket that installations fetch their updates from.
inline constexpr std::string_view kUpdateBucket = "zeridizer";

// The settings with the compiled-in credentials, as the main window installs them.
AmazonConnectionInfo CompiledInConnectionInfo();

// The answer: its head as the run sees it (BodyStart), and what else it said.
struct CloudResponse : BodyStart {
  std::string StatusMessage;  // the reason phrase of the status line
  HeaderList Headers;         // as received, already when the head is told
  // For a 200 answer: the digests that were computed over the body and matched
  // ("MD5", "CRC32C", ...). Empty when none could be, and then NotCheckable
  // says why (a multipart ETag with no checksum, say): the body was taken on trust.
  std::vector<std::string> Verified;
  std::string NotCheckable;
};

// What tests may change, and how a run stops a fetch it no longer needs.
struct FetchOptions {
  std::function<std::chrono::system_clock::time_point()> Clock;  // empty: the system clock
  std::chrono::milliseconds IdleTimeout{60000};
  // Lets another thread stop the fetch (a run that no longer needs it).
  plat::http::CallControl* Control = nullptr;
  bool VerifyBody = true;  // off: no digest is computed (to measure what they cost)
  ResumeFrom Resume;
  // Told the final answer's head before its first body byte reaches the
  // target, and also when no body follows.
  std::function<void(const BodyStart& head)> Head;
  // Public keys (base64 SPKI) whose signature a 200 body must carry (see
  // SignedObject.h); none: no signature is asked for.
  std::vector<std::string> TrustedKeys;
};

// The host that requests for `bucket` go to: "zeridizer.s3.sa-east-1.amazonaws.com".
std::string RequestHost(const AmazonConnectionInfo& info, const std::string& bucket);
// The region the requests are signed for.
std::string SigningRegion(const AmazonConnectionInfo& info);

// Fetches `key` from `bucket`, streaming the body of whatever status arrives
// into `target`. True exactly on status 200, with `response` filled from the
// response. An empty bucket name gives false and sends nothing. When no
// complete response arrives (no connection, time-out, lost connection, a body
// shorter or longer than its Content-Length), raises plat::Exception with the
// HTTP layer's text. No retry.
// A 200 body is checked as it streams against the digests its headers give
// (see Integrity.h); the request asks for S3's additional checksums. When one
// differs, CorruptDownload is raised once the body is whole, after `response`
// is filled: the bytes already handed to `target` must be thrown away. With
// trusted keys, so is UntrustedDownload for a body that none of them signed.
// With options.Resume, the request asks for the rest (Range, If-Match, both
// signed). A 206 whose Content-Range starts there and whose ETag is the kept
// one counts as the object whole: its body, appended to the kept bytes, is
// the object, and it is checked with them (`response` says 200, Offset the
// resumed offset). A 200 that ignored the range is the whole object (Offset
// 0). A 412 (the object changed), a 416 or any other 206 (another start,
// another ETag, a span its Content-Length disagrees with) start over: the
// object is asked for whole, in a second request.
bool GetObject(const AmazonConnectionInfo& info, const std::string& bucket, const std::string& key,
               const BodySink& target, CloudResponse& response, const FetchOptions& options = {});
// The same on `session`, whose connections the run's fetches share: each call
// is signed on its own (its own x-amz-date), and calls from several threads at
// once are safe. The form above uses a session of its own per call.
bool GetObject(plat::http::Session& session, const AmazonConnectionInfo& info, const std::string& bucket,
               const std::string& key, const BodySink& target, CloudResponse& response,
               const FetchOptions& options = {});

}  // namespace korvan::storage
