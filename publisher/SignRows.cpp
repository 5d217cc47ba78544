#include "publisher/SignRows.h"

#include <algorithm>
#include <map>
#include <optional>

#include "launcher/storage/Base64.h"
#include "launcher/storage/SignedObject.h"
#include "platform/Crypto.h"
#include "publisher/FileDigest.h"
#include "publisher/Publish.h"
#include "shared/trust/ProgramKeys.h"

namespace korvan::publisher {
namespace {

// Far past any launcher: one this large is no launcher of ours.
constexpr std::size_t kLargestLauncher = std::size_t{512} << 20;

using plat::crypto::Hasher;

std::string Unquoted(std::string etag) {
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return etag;
}

// An object encrypted with a key of the service has an ETag that is no MD5 of its bytes.
bool EncryptedWithServiceKey(const ObjectInfo& object) {
  for (const auto& [name, value] : object.Headers) {
    std::string lower = name;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "x-amz-server-side-encryption") return value != "AES256";
  }
  return false;
}

// The digests of an object's bytes as they arrive: of the whole, and of the
// parts the publisher cuts a file of that size into, for the checksum and
// the ETag that its multipart upload leaves.
class StreamDigest {
 public:
  explicit StreamDigest(std::uint64_t partSize) : partSize_(partSize) {}

  void Add(const char* data, std::size_t size) {
    sha_.Update(data, size);
    md5_.Update(data, size);
    read_ += size;
    for (std::size_t at = 0; partSize_ != 0 && at < size;) {
      if (!partSha_) {
        partSha_.emplace(Hasher::Algorithm::Sha256);
        partMd5_.emplace(Hasher::Algorithm::Md5);
      }
      const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, partSize_ - inPart_));
      partSha_->Update(data + at, take);
      partMd5_->Update(data + at, take);
      at += take;
      inPart_ += take;
      if (inPart_ == partSize_) EndPart();
    }
  }
  void Finish() {
    if (partSha_) EndPart();
    sha256_ = sha_.Final();
    sha256Hex_ = plat::crypto::ToHex(sha256_);
    md5Hex_ = plat::crypto::ToHex(md5_.Final());
  }

  std::uint64_t Read() const { return read_; }
  const std::string& Sha256Hex() const { return sha256Hex_; }
  std::string Sha256Base64() const { return storage::ToBase64(sha256_); }
  const std::string& Md5Hex() const { return md5Hex_; }
  std::size_t Parts() const { return parts_; }
  // What a multipart upload in these parts leaves: the composite checksum, the ETag.
  std::string Composite() const {
    return storage::ToBase64(plat::crypto::AsBytes(plat::crypto::Sha256(partShas_))) + "-" +
           std::to_string(parts_);
  }
  std::string MultipartETag() const {
    return plat::crypto::ToHex(plat::crypto::Md5(partMd5s_)) + "-" + std::to_string(parts_);
  }

 private:
  void EndPart() {
    partShas_ += partSha_->Final();
    partMd5s_ += partMd5_->Final();
    partSha_.reset();
    partMd5_.reset();
    inPart_ = 0;
    ++parts_;
  }

  std::uint64_t partSize_;
  Hasher sha_{Hasher::Algorithm::Sha256}, md5_{Hasher::Algorithm::Md5};
  std::optional<Hasher> partSha_, partMd5_;
  std::uint64_t inPart_ = 0, read_ = 0;
  std::size_t parts_ = 0;
  std::string partShas_, partMd5s_, sha256_, sha256Hex_, md5Hex_;
};

// Whether an object whose bytes' SHA-256 is `sha256Hex` may be signed, and
// published when: at the time the old key's signature of it names, or now
// for bytes the build made; else why not.
struct Permission {
  std::string Published;
  std::string Refusal;
  // The old key's signature, kept beside the new one: installations that
  // trust only the old key still take the object.
  std::optional<storage::ObjectSignature> Kept;
};
Permission MayBeSigned(const ObjectInfo& object, const std::string& key, const std::string& sha256Hex,
                       const SignRequest& request) {
  std::vector<std::string> why;
  if (request.OldKey) {
    const storage::SignatureCheck old =
        storage::CheckSignature(object.Headers, key, object.Size, sha256Hex, {*request.OldKey});
    if (old.Verdict == storage::SignatureVerdict::Trusted)
      return {old.Published,
              {},
              storage::SignatureBy(object.Headers, {key, object.Size, sha256Hex, old.Published},
                                   *request.OldKey)};
    why.push_back("the old key " + storage::KeyId(*request.OldKey) + " did not sign it as it is (" + old.Why +
                  ")");
  }
  if (request.Expected) {
    const auto at = request.Expected->find(key);
    if (at == request.Expected->end()) {
      why.push_back("it is not in the expected list");
    } else if (sha256Hex.empty() || at->second == sha256Hex) {
      return {request.Published, {}, std::nullopt};
    } else {
      why.push_back("its SHA-256 is " + sha256Hex + ", and the expected list says " + at->second);
    }
  }
  std::string refusal = "not signed: ";
  for (std::size_t i = 0; i < why.size(); ++i) refusal += (i ? ", and " : "") + why[i];
  return {{}, refusal, std::nullopt};
}

}  // namespace

ObjectReading ReadAndCheck(Bucket& bucket, const std::string& key, const ObjectInfo& head) {
  ObjectReading reading;
  const std::string etag = Unquoted(head.ETag);
  const auto dash = etag.find('-');
  // A multipart object's parts are cut as the publisher cuts a file of its size.
  StreamDigest digest(dash == std::string::npos && head.ChecksumSha256.find('-') == std::string::npos
                          ? 0
                          : std::max(PartSizeFor(head.Size), kPartSize));
  // A launcher is read whole: whether it trusts a key is in its bytes.
  const bool launcher = trust::IsLauncherKey(key);
  std::string program;
  reading.Object = bucket.Get(key, [&](const char* data, std::size_t size) {
    digest.Add(data, size);
    if (launcher && program.size() < kLargestLauncher) program.append(data, size);
  });
  digest.Finish();
  reading.Read = digest.Read();
  reading.Sha256Hex = digest.Sha256Hex();
  const ObjectInfo& got = reading.Object;
  const std::string gotETag = Unquoted(got.ETag);
  auto refuse = [&](const std::string& why) {
    reading.Problem = why;
    return reading;
  };
  if (got.ETag != head.ETag)
    return refuse("it changed while it was being read (ETag " + head.ETag + ", then " + got.ETag + ")");
  if (reading.Read != got.Size)
    return refuse(std::to_string(reading.Read) + " bytes came of the " + std::to_string(got.Size) +
                  " announced");
  if (!got.MetaSha256.empty() && got.MetaSha256 != reading.Sha256Hex)
    return refuse("its bytes' SHA-256 is " + reading.Sha256Hex + ", and its metadata says " + got.MetaSha256);
  if (!got.ChecksumSha256.empty()) {
    const bool composite = got.ChecksumSha256.find('-') != std::string::npos;
    const std::string expected = composite ? digest.Composite() : digest.Sha256Base64();
    if (got.ChecksumSha256 != expected)
      return refuse("the storage's SHA-256 checksum of it is " + got.ChecksumSha256 +
                    ", that of the bytes read " + expected +
                    (composite ? " (in the publisher's parts)" : ""));
  }
  if (launcher) {
    if (program.size() >= kLargestLauncher)
      return refuse("it is too large to be the launcher it is named as");
    if (const std::string why = trust::WhyNotSignLauncher(trust::KeysIn(program)); !why.empty())
      return refuse(why);
  }
  // Without a checksum the ETag is what vouches for the bytes, where it is their MD5.
  if (!EncryptedWithServiceKey(got)) {
    if (gotETag.find('-') == std::string::npos) {
      if (gotETag != digest.Md5Hex())
        return refuse("its ETag " + got.ETag + " is not the MD5 of the bytes read, " + digest.Md5Hex());
    } else if (gotETag.substr(gotETag.find('-') + 1) == std::to_string(digest.Parts()) &&
               gotETag != digest.MultipartETag() && got.ChecksumSha256.empty()) {
      return refuse("its ETag " + got.ETag + " is not that of the bytes read in the publisher's parts, " +
                    digest.MultipartETag());
    }
  }
  return reading;
}

std::vector<SignOutcome> SignRows(Bucket& bucket, Registry& registry, const SigningKey& signing,
                                  const SignRequest& request,
                                  const std::function<void(const SignOutcome&)>& done) {
  bucket.CheckAccess();
  std::map<std::string, std::vector<std::int32_t>> keys;
  for (const DownloadRow& row : registry.Rows()) {
    if (row.Id <= request.Since || (request.Login && row.LoginId != 0 && row.LoginId != *request.Login))
      continue;
    keys[KeyOfPath(row.Path)].push_back(row.Id);
  }
  std::vector<SignOutcome> outcomes;
  for (const auto& [key, rows] : keys) {
    SignOutcome o;
    o.Key = key;
    o.Rows = rows;
    try {
      const ObjectInfo head = bucket.Head(key);
      o.Size = head.Size;
      // An object this key signed needs no reading: the signature names its digest.
      const std::string claimed = head.MetaSha256;
      const std::string whole = FullObjectSha256Hex(head);
      const std::string sha = whole.empty() ? claimed : whole;
      if (!head.Exists) {
        o.Status = "failed";
        o.Problem = "the object is missing from the bucket";
      } else if (!sha.empty() && SignedBy(head, key, sha, signing)) {
        o.Status = "already signed";
        o.Sha256Hex = sha;
        if (auto c = ClaimedSignature(head)) o.Published = c->Published;
      } else if (head.Size > kSingleCopyLimit) {
        o.Status = "failed";
        o.Problem = std::to_string(head.Size) +
                    " bytes, more than the 5 GiB one copy request can rewrite: put the file again with "
                    "--sign-key";
      } else if (const Permission asHeld = MayBeSigned(head, key, sha, request); !asHeld.Refusal.empty()) {
        o.Status = "failed";
        o.Sha256Hex = sha;
        o.Problem = asHeld.Refusal;
      } else if (request.DryRun) {
        o.Status = "would sign";
        o.Sha256Hex = sha;
        o.Published = asHeld.Published;
      } else {
        const ObjectReading reading = ReadAndCheck(bucket, key, head);
        o.Sha256Hex = reading.Sha256Hex;
        // Decided again on what was read: the bytes themselves, and the
        // metadata that came with them, which the copy is made from.
        const Permission asRead = reading.Problem.empty()
                                      ? MayBeSigned(reading.Object, key, reading.Sha256Hex, request)
                                      : Permission{{}, "not signed: " + reading.Problem, std::nullopt};
        if (!asRead.Refusal.empty()) {
          o.Status = "failed";
          o.Problem = asRead.Refusal;
        } else {
          SignInPlace(bucket, key, reading.Object, reading.Sha256Hex, signing, asRead.Published, asRead.Kept);
          o.Status = "signed";
          o.Published = asRead.Published;
        }
      }
    } catch (const std::exception& failure) {
      o.Status = "failed";
      o.Problem = failure.what();
    }
    if (done) done(o);
    outcomes.push_back(std::move(o));
  }
  return outcomes;
}

}  // namespace korvan::publisher
