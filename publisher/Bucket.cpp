/*
 * Reads and writes an object store through signed HTTP requests. BucketAddress says where the
 * bucket is, either named in the host or in the path for an explicit endpoint. Bucket::Call turns
 * each operation into one request signed with storage::sigv4 and collects the answer. Each
 * operation then checks the status with Expect, which turns a refusal into a StorageError whose
 * text comes from Explain and whose Transient says whether a retry may help. Listings follow
 * continuation markers page by page, and a multipart upload runs CreateUpload, UploadPart,
 * optionally ListParts, then CompleteUpload or AbortUpload.
 */
#include "publisher/Bucket.h"

#include <algorithm>
#include <set>

#include "launcher/storage/FetchFailure.h"
#include "launcher/storage/KeyEncoding.h"
#include "launcher/storage/XmlText.h"
#include "platform/Crypto.h"
#include "platform/PathText.h"

namespace korvan::publisher {
namespace {

using plat::http::HeaderList;
using storage::Elements;
using storage::ElementText;

// What the person at the keyboard should do about a refusal.
std::string Explain(int status, const std::string& code, const std::string& message) {
  // Known codes get advice on what to check. Any other answer reads, for example, "the storage
  // answered 503 SlowDown: " followed by the storage's message.
  std::string what;
  if (code == "InvalidAccessKeyId" || code == "SignatureDoesNotMatch")
    what = "the storage refused the keys (" + code +
           "): check AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY, or the profile they come from";
  else if (code == "InvalidToken" || code == "ExpiredToken")
    what = "the storage refused the session token (" + code + "): check AWS_SESSION_TOKEN";
  else if (code == "RequestTimeTooSkewed")
    what =
        "this computer's clock is off by more than 15 minutes, the storage says (RequestTimeTooSkewed): "
        "set the clock right and run again";
  else if (code == "NoSuchBucket")
    what = "the bucket does not exist (NoSuchBucket)";
  else if (code == "AccessDenied")
    what = "the storage refused access (AccessDenied): the keys may not write to this bucket";
  else if (code == "AuthorizationHeaderMalformed")
    what = "the storage refused the request's region (AuthorizationHeaderMalformed): check AWS_REGION";
  else
    what = "the storage answered " + std::to_string(status) + (code.empty() ? "" : " " + code);
  // The skew text already says what to do, so the storage's message is left off for it.
  if (!message.empty() && code != "RequestTimeTooSkewed") what += ": " + message;
  return what;
}

// InfoOf is used only on successful answers, so Exists is set here. A negative size from
// DecimalValue is stored as 0.
ObjectInfo InfoOf(const HeaderList& headers) {
  ObjectInfo info;
  info.Exists = true;
  const long long size = plat::http::DecimalValue(plat::http::HeaderValue(headers, "Content-Length"));
  info.Size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
  info.ETag = plat::http::HeaderValue(headers, "ETag");
  info.LastModified = plat::http::HeaderValue(headers, "Last-Modified");
  info.ChecksumSha256 = plat::http::HeaderValue(headers, "x-amz-checksum-sha256");
  info.ChecksumType = plat::http::HeaderValue(headers, "x-amz-checksum-type");
  info.MetaSha256 = plat::http::HeaderValue(headers, "x-amz-meta-sha256");
  info.ContentType = plat::http::HeaderValue(headers, "Content-Type");
  info.Headers = headers;
  return info;
}

}  // namespace

// The bucket is named in the host. For example, bucket "pub" in region "eu-west-1" gives
// "pub.s3.eu-west-1.amazonaws.com".
BucketAddress BucketAddress::Regional(std::string bucket, std::string region) {
  BucketAddress a;
  a.Host = bucket + ".s3." + region + ".amazonaws.com";
  a.Bucket = std::move(bucket);
  a.Region = std::move(region);
  return a;
}

BucketAddress BucketAddress::AtEndpoint(std::string bucket, std::string region, std::string_view url) {
  BucketAddress a;
  const auto scheme = url.find("://");
  if (scheme == std::string_view::npos ||
      (url.substr(0, scheme) != "http" && url.substr(0, scheme) != "https"))
    throw plat::Exception("--endpoint must be http://HOST[:PORT] or https://HOST[:PORT], not \"" +
                          std::string(url) + "\"");
  a.Scheme = std::string(url.substr(0, scheme));
  std::string_view host = url.substr(scheme + 3);
  if (!host.empty() && host.back() == '/') host.remove_suffix(1);
  // This rejects any path, query, fragment, user part or space after the host.
  if (host.empty() || host.find_first_of("/?#@ ") != std::string_view::npos)
    throw plat::Exception("--endpoint must name a host and nothing after it, not \"" + std::string(url) +
                          "\"");
  // The HTTP layers leave the scheme's own port out of the Host header they
  // send, and the signature covers that header: sign what is sent.
  const std::string_view defaultPort = a.Scheme == "http" ? ":80" : ":443";
  // The length test keeps a host that is only ":443" from being emptied.
  if (host.size() > defaultPort.size() && host.substr(host.size() - defaultPort.size()) == defaultPort)
    host.remove_suffix(defaultPort.size());
  a.Host = std::string(host);
  a.PathStyle = true;
  a.Bucket = std::move(bucket);
  a.Region = std::move(region);
  return a;
}

std::string BucketAddress::Describe() const {
  return "bucket " + Bucket + " (" + Scheme + "://" + Host + (PathStyle ? "/" + Bucket : "") + ", " + Region +
         ")";
}

namespace {

// Text as an XML element holds it.
std::string XmlEscaped(std::string_view text) {
  // Only &, < and > are replaced; quotes are left as they are, since the text is element content,
  // not an attribute.
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

// Parts are written in the vector's order, and a checksum element appears only for a part that has
// one.
std::string CompleteUploadXml(const std::vector<UploadedPart>& parts) {
  // The ETags and checksums are the storage's words: escaped, they cannot
  // name parts of their own.
  std::string xml = "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">";
  for (const UploadedPart& p : parts) {
    xml += "<Part><PartNumber>" + std::to_string(p.Number) + "</PartNumber><ETag>" + XmlEscaped(p.ETag) +
           "</ETag>";
    if (!p.ChecksumSha256.empty())
      xml += "<ChecksumSHA256>" + XmlEscaped(p.ChecksumSha256) + "</ChecksumSHA256>";
    xml += "</Part>";
  }
  return xml + "</CompleteMultipartUpload>";
}

bool BucketAddress::Loopback() const {
  std::string_view host = Host;
  if (!host.empty() && host.front() == '[') {
    const auto close = host.find(']');
    return close != std::string_view::npos && host.substr(1, close - 1) == "::1";
  }
  if (const auto colon = host.rfind(':'); colon != std::string_view::npos) host = host.substr(0, colon);
  if (plat::path::EqualsNoCaseAscii(host, "localhost")) return true;
  // Four decimal octets, the first 127.
  int octets = 0, value = -1;
  // The extra pass at i == size closes the last octet. value -1 means no digit yet, so an empty
  // octet such as in "127..0.1" fails. The value < 1000 test stops a long digit run before
  // overflow, sending it to the failing branch.
  for (std::size_t i = 0; i <= host.size(); ++i) {
    if (i == host.size() || host[i] == '.') {
      if (value < 0 || value > 255 || (octets == 0 && value != 127)) return false;
      ++octets;
      value = -1;
    } else if (host[i] >= '0' && host[i] <= '9' && value < 1000) {
      value = (value < 0 ? 0 : value * 10) + (host[i] - '0');
    } else {
      return false;
    }
  }
  return octets == 4;
}

// The message comes from Explain; the status and code are kept for Transient.
StorageError::StorageError(int status, std::string code, std::string message)
    : plat::Exception(Explain(status, code, message)), status_(status), code_(std::move(code)) {}

bool StorageError::Transient() const {
  // Server errors, 408, 429, and the two throttling codes count as retryable whatever the status.
  return status_ >= 500 || status_ == 408 || status_ == 429 || code_ == "RequestTimeout" ||
         code_ == "SlowDown";
}

Bucket::Bucket(BucketAddress address, storage::sigv4::Credentials credentials)
    : address_(std::move(address)),
      credentials_(std::move(credentials)),
      session_(std::make_shared<plat::http::Session>()) {}

// Call signs and sends one request. In path style, the signed key is prefixed with the bucket, and
// the URL encodes bucket and key separately. An empty key addresses the bucket itself: "/bucket"
// in path style, "/" otherwise.
Bucket::Answer Bucket::Call(const std::string& method, const std::string& key,
                            const storage::sigv4::QueryList& query, const HeaderList& headers,
                            std::optional<RequestBody> body, const std::string& payloadHash,
                            plat::http::CallControl* control, const plat::http::BodySink* objectBody) {
  storage::sigv4::RequestToSign toSign;
  toSign.Method = method;
  toSign.Host = address_.Host;
  toSign.Key = address_.PathStyle ? address_.Bucket + (key.empty() ? "" : "/" + key) : key;
  toSign.Query = query;
  toSign.Headers = headers;
  toSign.PayloadHash = payloadHash;
  toSign.Region = address_.Region;
  // The signature carries the local clock, which is why a wrong clock draws RequestTimeTooSkewed.
  toSign.Time = std::chrono::system_clock::now();

  plat::http::Request request;
  request.url =
      address_.Scheme + "://" + address_.Host + "/" +
      (address_.PathStyle ? storage::EncodeKeyForUrl(address_.Bucket) + (key.empty() ? "" : "/") : "") +
      storage::EncodeKeyForUrl(key);
  // The URL carries the same canonical query text that is signed.
  if (!query.empty()) request.url += "?" + storage::sigv4::CanonicalQuery(query);
  request.headers = storage::sigv4::SignRequest(toSign, credentials_);
  request.method = method;
  request.body = std::move(body);
  request.control = control;

  Answer answer;
  bool toSink = false;
  const plat::http::Response response = session_->Send(
      request,
      [&](const char* data, std::size_t size) {
        // toSink comes from the response head: only a 200 with a sink sends the body to
        // objectBody. Any other body, such as an error document, goes to answer.Body, which is
        // appended to only while it holds under 1 MiB.
        if (toSink) {
          (*objectBody)(data, size);
        } else if (answer.Body.size() < (1u << 20)) {
          // An answer's document is small; an object's body goes to its sink.
          answer.Body.append(data, size);
        }
      },
      [&](const plat::http::Response& head) { toSink = objectBody && head.statusCode == 200; });
  answer.Status = response.statusCode;
  answer.Headers = response.headers;
  return answer;
}

// Expect throws for any other status, with the code and Message taken from the answer's document.
// These are empty when the answer has none, as with a HEAD.
void Bucket::Expect(const Answer& answer, int wanted) {
  if (answer.Status == wanted) return;
  throw StorageError(answer.Status, std::string(storage::ErrorCode(answer.Body)),
                     ElementText(answer.Body, "Message"));
}

void Bucket::CheckAccess() {
  const Answer bucket =
      Call("HEAD", "", {}, {}, std::nullopt, std::string(storage::sigv4::kEmptyPayloadHash));
  // A 200 passes and a 404 means no such bucket; any other status leads to the one-byte probe
  // below.
  if (bucket.Status == 200) return;
  if (bucket.Status == 404) throw StorageError(404, "NoSuchBucket", "");
  // Keys allowed to write but not to list are refused a HEAD of the bucket,
  // and that answer has no document: a byte of an object says whether the
  // refusal is of the keys themselves.
  const Answer probe = Call("GET", ".korvan-publish-access-check", {}, {{"Range", "bytes=0-0"}}, std::nullopt,
                            std::string(storage::sigv4::kEmptyPayloadHash));
  static const std::set<std::string> kRefusals = {
      "InvalidAccessKeyId",  "SignatureDoesNotMatch", "RequestTimeTooSkewed",         "InvalidToken",
      "ExpiredToken",        "NoSuchBucket",          "AuthorizationHeaderMalformed", "PermanentRedirect",
      "TokenRefreshRequired"};
  const std::string code(storage::ErrorCode(probe.Body));
  // Only codes in kRefusals fail the check. Any other answer to the probe, such as the key not
  // existing, lets it pass.
  if (kRefusals.count(code)) throw StorageError(probe.Status, code, ElementText(probe.Body, "Message"));
}

ObjectInfo Bucket::Head(const std::string& key) {
  const Answer answer = Call("HEAD", key, {}, {{"x-amz-checksum-mode", "ENABLED"}}, std::nullopt,
                             std::string(storage::sigv4::kEmptyPayloadHash));
  ObjectInfo info;
  // A 404 returns a default ObjectInfo; only InfoOf sets Exists.
  if (answer.Status == 404) return info;
  if (answer.Status == 403 || answer.Status == 400) {
    // A HEAD's refusal has no document to say why: ask for one byte, whose
    // refusal does (the keys, the clock, the token).
    const Answer why = Call("GET", key, {}, {{"Range", "bytes=0-0"}}, std::nullopt,
                            std::string(storage::sigv4::kEmptyPayloadHash));
    // A 200 or 206 to the GET gives no reason, so Expect below throws with the HEAD's empty
    // document.
    if (why.Status != 200 && why.Status != 206) Expect(why, 200);
  }
  Expect(answer, 200);
  return InfoOf(answer.Headers);
}

// The body goes to the sink only on a 200. Any other status leaves its error document in
// answer.Body for Expect.
ObjectInfo Bucket::Get(const std::string& key, const plat::http::BodySink& sink) {
  const Answer answer = Call("GET", key, {}, {{"x-amz-checksum-mode", "ENABLED"}}, std::nullopt,
                             std::string(storage::sigv4::kEmptyPayloadHash), nullptr, &sink);
  Expect(answer, 200);
  return InfoOf(answer.Headers);
}

// CopyOnto copies the object onto itself to replace its metadata with the given headers. The
// if-match makes the copy fail if the object changed since that ETag was read.
void Bucket::CopyOnto(const std::string& key, const std::string& etag, const HeaderList& headers) {
  HeaderList all = headers;
  all.push_back({"x-amz-copy-source", storage::EncodeKeyForUrl(address_.Bucket + "/" + key)});
  all.push_back({"x-amz-copy-source-if-match", etag});
  all.push_back({"x-amz-metadata-directive", "REPLACE"});
  const Answer answer =
      Call("PUT", key, {}, all, RequestBody::FromBytes(""), std::string(storage::sigv4::kEmptyPayloadHash));
  Expect(answer, 200);
  // As with a completion, S3 may answer 200 and put its error in the body.
  if (answer.Body.find("<Error>") != std::string::npos)
    throw StorageError(500, std::string(storage::ErrorCode(answer.Body)),
                       ElementText(answer.Body, "Message"));
}

// This is a server-side copy from source to key, made only if the source still has the given ETag,
// and it asks for a SHA-256 checksum on the copy.
void Bucket::Copy(const std::string& source, const std::string& key, const std::string& etag) {
  const HeaderList headers = {{"x-amz-copy-source", storage::EncodeKeyForUrl(address_.Bucket + "/" + source)},
                              {"x-amz-copy-source-if-match", etag},
                              {"x-amz-checksum-algorithm", "SHA256"}};
  const Answer answer = Call("PUT", key, {}, headers, RequestBody::FromBytes(""),
                             std::string(storage::sigv4::kEmptyPayloadHash));
  Expect(answer, 200);
  if (answer.Body.find("<Error>") != std::string::npos)
    throw StorageError(500, std::string(storage::ErrorCode(answer.Body)),
                       ElementText(answer.Body, "Message"));
}

// List reads pages until IsTruncated is not "true". It also stops on an empty or repeated token,
// so a store that repeats a token cannot loop it forever.
std::vector<ListedObject> Bucket::List(const std::string& prefix) {
  std::vector<ListedObject> found;
  std::string token;
  for (;;) {
    storage::sigv4::QueryList query{{"list-type", "2"}, {"prefix", prefix}};
    if (!token.empty()) query.push_back({"continuation-token", token});
    const Answer answer =
        Call("GET", "", query, {}, std::nullopt, std::string(storage::sigv4::kEmptyPayloadHash));
    Expect(answer, 200);
    for (std::string_view entry : Elements(answer.Body, "Contents")) {
      ListedObject o;
      o.Key = ElementText(entry, "Key");
      const long long size = plat::http::DecimalValue(ElementText(entry, "Size"));
      o.Size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
      o.LastModified = ElementText(entry, "LastModified");
      // A store that ignores the prefix would hand over keys of others.
      if (o.Key.compare(0, prefix.size(), prefix) == 0) found.push_back(std::move(o));
    }
    if (ElementText(answer.Body, "IsTruncated") != "true") break;
    const std::string next = ElementText(answer.Body, "NextContinuationToken");
    if (next.empty() || next == token) break;
    token = next;
  }
  return found;
}

void Bucket::Delete(const std::string& key) {
  const Answer answer =
      Call("DELETE", key, {}, {}, std::nullopt, std::string(storage::sigv4::kEmptyPayloadHash));
  // 200, 204 and 404 all count as deleted, so deleting a missing key is not an error.
  if (answer.Status == 200 || answer.Status == 404) return;
  Expect(answer, 204);
}

// Put returns the ETag header as the storage sent it.
std::string Bucket::Put(const std::string& key, const HeaderList& headers, RequestBody body,
                        const std::string& payloadHash, plat::http::CallControl* control) {
  const Answer answer = Call("PUT", key, {}, headers, std::move(body), payloadHash, control);
  Expect(answer, 200);
  return plat::http::HeaderValue(answer.Headers, "ETag");
}

std::string Bucket::CreateUpload(const std::string& key, const HeaderList& headers) {
  // POST with ?uploads starts a multipart upload; its UploadId is needed by every later part,
  // list, completion and abort.
  const Answer answer = Call("POST", key, {{"uploads", ""}}, headers, RequestBody::FromBytes(""),
                             std::string(storage::sigv4::kEmptyPayloadHash));
  Expect(answer, 200);
  std::string id = ElementText(answer.Body, "UploadId");
  if (id.empty())
    throw plat::Exception("the storage started an upload of \"" + key + "\" but gave no upload id");
  return id;
}

std::string Bucket::UploadPart(const std::string& key, const std::string& uploadId, int number,
                               const HeaderList& headers, RequestBody body, const std::string& payloadHash,
                               plat::http::CallControl* control) {
  // The returned ETag, with the part number, is what CompleteUpload later names.
  const Answer answer = Call("PUT", key, {{"partNumber", std::to_string(number)}, {"uploadId", uploadId}},
                             headers, std::move(body), payloadHash, control);
  Expect(answer, 200);
  return plat::http::HeaderValue(answer.Headers, "ETag");
}

std::vector<UploadedPart> Bucket::ListParts(const std::string& key, const std::string& uploadId) {
  std::vector<UploadedPart> parts;
  std::string marker;
  for (;;) {
    storage::sigv4::QueryList query{{"uploadId", uploadId}};
    if (!marker.empty()) query.push_back({"part-number-marker", marker});
    const Answer answer =
        Call("GET", key, query, {}, std::nullopt, std::string(storage::sigv4::kEmptyPayloadHash));
    Expect(answer, 200);
    for (std::string_view part : Elements(answer.Body, "Part")) {
      UploadedPart p;
      // atoi gives 0 for a missing or non-numeric PartNumber.
      p.Number = std::atoi(ElementText(part, "PartNumber").c_str());
      p.ETag = ElementText(part, "ETag");
      p.ChecksumSha256 = ElementText(part, "ChecksumSHA256");
      const long long size = plat::http::DecimalValue(ElementText(part, "Size"));
      p.Size = size < 0 ? 0 : static_cast<std::uint64_t>(size);
      parts.push_back(std::move(p));
    }
    if (ElementText(answer.Body, "IsTruncated") != "true") break;
    const std::string next = ElementText(answer.Body, "NextPartNumberMarker");
    if (next.empty() || next == marker) break;
    marker = next;
  }
  return parts;
}

void Bucket::CompleteUpload(const std::string& key, const std::string& uploadId,
                            const std::vector<UploadedPart>& parts) {
  const std::string xml = CompleteUploadXml(parts);
  // The hash of the exact XML bytes is signed, unlike the other calls here, which sign the
  // empty-payload hash.
  const std::string hash = plat::crypto::ToHex(plat::crypto::Sha256(xml));
  const Answer answer = Call("POST", key, {{"uploadId", uploadId}}, {{"Content-Type", "application/xml"}},
                             RequestBody::FromBytes(xml), hash);
  // S3 may answer 200 and put its error in the body, when it failed after the
  // status went out.
  Expect(answer, 200);
  // Either test catches an Error document. Status 500 makes the resulting StorageError Transient.
  if (!Elements(answer.Body, "Error").empty() || answer.Body.find("<Error>") != std::string::npos)
    throw StorageError(500, std::string(storage::ErrorCode(answer.Body)),
                       ElementText(answer.Body, "Message"));
}

void Bucket::AbortUpload(const std::string& key, const std::string& uploadId) {
  // An abort is expected to answer 204; any other status except 404 throws.
  const Answer answer = Call("DELETE", key, {{"uploadId", uploadId}}, {}, std::nullopt,
                             std::string(storage::sigv4::kEmptyPayloadHash));
  if (answer.Status == 404) return;  // gone already
  Expect(answer, 204);
}

std::vector<std::string> Bucket::UploadsOf(const std::string& key) {
  const Answer answer = Call("GET", "", {{"uploads", ""}, {"prefix", key}}, {}, std::nullopt,
                             std::string(storage::sigv4::kEmptyPayloadHash));
  Expect(answer, 200);
  std::vector<std::string> ids;
  for (std::string_view upload : Elements(answer.Body, "Upload")) {
    // The prefix also matches longer keys, so only uploads of exactly this key are kept.
    if (ElementText(upload, "Key") == key) ids.push_back(ElementText(upload, "UploadId"));
  }
  return ids;
}

}  // namespace korvan::publisher
