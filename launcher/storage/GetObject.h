#pragma once
// The fetch of one object from the storage bucket: one signed GET.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "platform/Http.h"
#include "storage/Integrity.h"

namespace korvan::storage {

// The storage connection settings of the main window (AmazonConnectionInfo1).
struct TAmazonConnectionInfo {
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

// The settings with the compiled-in credentials, as the main window installs them.
TAmazonConnectionInfo CompiledInConnectionInfo();

struct TCloudResponseInfo {
  int StatusCode = 0;
  std::string StatusMessage;         // the reason phrase of the status line
  std::vector<std::string> Headers;  // "name=value", both trimmed
  // For a 200 answer: the digests that were computed over the body and matched
  // ("MD5", "CRC32C", ...). Empty when none could be, and then NotCheckable
  // says why (a multipart ETag with no checksum, say): the body was taken on trust.
  std::vector<std::string> Verified;
  std::string NotCheckable;
};

// Receives the body in pieces, in order.
using BodySink = std::function<void(const char* data, std::size_t size)>;

// What tests may change, and how a run stops a fetch it no longer needs.
struct TFetchOptions {
  std::function<std::chrono::system_clock::time_point()> Clock;  // empty: the system clock
  std::chrono::milliseconds IdleTimeout{60000};
  // Lets another thread stop the fetch (a run that no longer needs it).
  plat::http::TControl* Control = nullptr;
  bool VerifyBody = true;  // off: no digest is computed (to measure what they cost)
};

// The host that requests for `bucket` go to: "zeridizer.s3.sa-east-1.amazonaws.com".
std::string RequestHost(const TAmazonConnectionInfo& info, const std::string& bucket);
// The region the requests are signed for.
std::string SigningRegion(const TAmazonConnectionInfo& info);

// Fetches `key` from `bucket`, streaming the body of whatever status arrives
// into `target`. True exactly on status 200, with `response` filled from the
// response. An empty bucket name gives false and sends nothing. When no
// complete response arrives (no connection, time-out, lost connection, a body
// shorter or longer than its Content-Length), raises plat::Exception with the
// HTTP layer's text. No retry.
// A 200 body is checked as it streams against the digests its headers give
// (see Integrity.h); the request asks for S3's additional checksums. When one
// differs, TCorruptDownload is raised once the body is whole, after `response`
// is filled: the bytes already handed to `target` must be thrown away.
bool GetObject(const TAmazonConnectionInfo& info, const std::string& bucket, const std::string& key,
               const BodySink& target, TCloudResponseInfo& response);
bool GetObject(const TAmazonConnectionInfo& info, const std::string& bucket, const std::string& key,
               const BodySink& target, TCloudResponseInfo& response, const TFetchOptions& options);
// The same on `session`, whose connections the run's fetches share: each call
// is signed on its own (its own x-amz-date), and calls from several threads at
// once are safe. The forms above use a session of their own per call.
bool GetObject(plat::http::Session& session, const TAmazonConnectionInfo& info, const std::string& bucket,
               const std::string& key, const BodySink& target, TCloudResponseInfo& response,
               const TFetchOptions& options = {});

}  // namespace korvan::storage
