#pragma once
// The publisher's side of the storage bucket: signed requests that write
// (single uploads, multipart uploads) and read what was stored (HEAD, the
// parts of an upload). Every call is signed on its own with the signer the
// launcher fetches with; calls from several threads share one session.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "launcher/storage/SigV4.h"
#include "platform/Error.h"
#include "platform/Http.h"

namespace korvan::publisher {

// Where the bucket is reached.
struct BucketAddress {
  std::string Bucket;
  std::string Region;
  // "https://zeridizer.s3.sa-east-1.amazonaws.com" for the bucket's own host;
  // with an endpoint of an S3-compatible store, its URL, and PathStyle.
  std::string Scheme = "https";
  std::string Host;  // host[:port]
  bool PathStyle = false;

  // The bucket's virtual host in its region.
  static BucketAddress Regional(std::string bucket, std::string region);
  // "http[s]://host[:port]" of an S3-compatible store, the bucket in the path.
  // Raises plat::Exception for a URL that is not of that form.
  static BucketAddress AtEndpoint(std::string bucket, std::string region, std::string_view url);
  std::string Describe() const;
  // Whether the host is this computer's own address: 127.0.0.0/8, ::1 or
  // localhost, which plain http may reach without crossing a network.
  bool Loopback() const;
};

// A refusal by the storage, in words that say what to do about it.
class StorageError : public plat::Exception {
 public:
  StorageError(int status, std::string code, std::string message);
  int Status() const { return status_; }
  const std::string& Code() const { return code_; }
  // Worth trying the same request again (the service failed or was busy).
  bool Transient() const;

 private:
  int status_;
  std::string code_;
};

// What a HEAD says of a stored object.
struct ObjectInfo {
  bool Exists = false;
  std::uint64_t Size = 0;
  std::string ETag;
  std::string LastModified;
  std::string ChecksumSha256;  // base64, "…-N" for a composite one; "" when none
  std::string ChecksumType;    // FULL_OBJECT or COMPOSITE
  std::string MetaSha256;      // the whole file's SHA-256 as the publisher recorded it (hex)
  std::string ContentType;
  plat::http::HeaderList Headers;  // all of the answer's, the signature's metadata among them
};

// Above this size S3 cannot copy an object in one request.
inline constexpr std::uint64_t kSingleCopyLimit = 5ull << 30;

// One object of a listing.
struct ListedObject {
  std::string Key;
  std::uint64_t Size = 0;
  std::string LastModified;  // ISO 8601, as the listing gives it
};

struct UploadedPart {
  int Number = 0;
  std::string ETag;
  std::string ChecksumSha256;  // base64
  std::uint64_t Size = 0;
};

// The body of a multipart upload's completion: each part's number, ETag and checksum.
std::string CompleteUploadXml(const std::vector<UploadedPart>& parts);

// A request body read from somewhere as it is sent.
using plat::http::RequestBody;

class Bucket {
 public:
  Bucket(BucketAddress address, storage::sigv4::Credentials credentials);

  const BucketAddress& Address() const { return address_; }

  // Raises StorageError when the bucket is missing or refuses these keys, this
  // clock or this token; keys that may write but not list pass.
  void CheckAccess();
  // HEAD with the checksums asked for; Exists false on 404.
  ObjectInfo Head(const std::string& key);
  // GET of the whole object with the checksums asked for, its bytes handed to
  // `sink` as they arrive and never held. Gives what the answer's headers say;
  // raises StorageError (NoSuchKey for a missing object).
  ObjectInfo Get(const std::string& key, const plat::http::BodySink& sink);
  // Copies the object onto itself with the metadata and settings of
  // `headers` in place of its own (REPLACE), only while its ETag is still
  // `etag`: StorageError PreconditionFailed (412) when it changed meanwhile.
  void CopyOnto(const std::string& key, const std::string& etag, const plat::http::HeaderList& headers);
  // Copies `source` to `key`, its metadata with it, only while the source's
  // ETag is still `etag` (StorageError PreconditionFailed otherwise); the
  // copy keeps the SHA-256 of its whole. Up to kSingleCopyLimit.
  void Copy(const std::string& source, const std::string& key, const std::string& etag);
  // Every object whose key starts with `prefix` (ListObjectsV2, all pages).
  std::vector<ListedObject> List(const std::string& prefix);
  // Gone, whether or not it was there.
  void Delete(const std::string& key);
  // One PUT of the whole object. `headers` carry its digests and metadata;
  // `payloadHash` is the body's SHA-256 in hex. Gives the ETag.
  std::string Put(const std::string& key, const plat::http::HeaderList& headers, RequestBody body,
                  const std::string& payloadHash, plat::http::CallControl* control = nullptr);

  std::string CreateUpload(const std::string& key, const plat::http::HeaderList& headers);
  // Gives the part's ETag.
  std::string UploadPart(const std::string& key, const std::string& uploadId, int number,
                         const plat::http::HeaderList& headers, RequestBody body,
                         const std::string& payloadHash, plat::http::CallControl* control = nullptr);
  // Every part uploaded so far, in order (all pages). Raises StorageError
  // NoSuchUpload for an upload that was completed or aborted.
  std::vector<UploadedPart> ListParts(const std::string& key, const std::string& uploadId);
  void CompleteUpload(const std::string& key, const std::string& uploadId,
                      const std::vector<UploadedPart>& parts);
  void AbortUpload(const std::string& key, const std::string& uploadId);
  // Upload ids under way for exactly this key.
  std::vector<std::string> UploadsOf(const std::string& key);

 private:
  struct Answer {
    int Status = 0;
    plat::http::HeaderList Headers;
    std::string Body;
  };
  Answer Call(const std::string& method, const std::string& key, const storage::sigv4::QueryList& query,
              const plat::http::HeaderList& headers, std::optional<RequestBody> body,
              const std::string& payloadHash, plat::http::CallControl* control = nullptr,
              const plat::http::BodySink* objectBody = nullptr);
  // Raises StorageError unless the status is `wanted`.
  static void Expect(const Answer& answer, int wanted);

  BucketAddress address_;
  storage::sigv4::Credentials credentials_;
  std::shared_ptr<plat::http::Session> session_;
};

}  // namespace korvan::publisher
