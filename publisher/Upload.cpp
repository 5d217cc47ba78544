/*
 * Uploads a local file to the bucket, either as one PUT or as a resumable multipart upload, and
 * tells how a stored object differs from a file's digest. Each request goes through WithRetries,
 * which resends only failures that MayPass judges passing, with a pause that grows fourfold.
 * Multipart::Run first matches a saved UploadRecord against the parts the storage lists, starts a
 * new upload when none is usable, sends the missing parts on worker threads, then completes it. A
 * failure that may pass keeps the record and the parts for a later run; any other aborts the
 * upload and removes the record.
 */
#include "publisher/Upload.h"

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

#include "launcher/storage/Base64.h"
#include "platform/Crypto.h"
#include "publisher/LocalFile.h"

namespace korvan::publisher {
namespace {

using plat::http::HeaderList;

bool MayPass(const std::exception& failure) {
  // A storage answer decides by Transient; any other plat::Exception means no answer came and may
  // pass; every other exception never does.
  if (const auto* storage = dynamic_cast<const StorageError*>(&failure)) return storage->Transient();
  // No answer at all: the link failed.
  return dynamic_cast<const plat::Exception*>(&failure) != nullptr;
}

// Runs `request` until it succeeds, sending it again after a failure that may
// pass, with a growing pause; the last failure leaves.
template <class Request>
auto WithRetries(const UploadSettings& settings, const std::string& what, const std::atomic<bool>* stop,
                 Request request) {
  // Example: FirstBackOff 1 s and Attempts 3 give a 1 s pause, then a 4 s pause, and the third
  // failure is thrown.
  auto pause = settings.FirstBackOff;
  for (int attempt = 1;; ++attempt) {
    try {
      return request();
    } catch (const std::exception& failure) {
      // A stop flag set by another worker ends the retries at once, so a cancelled part is not
      // sent again.
      if (attempt >= settings.Attempts || !MayPass(failure) || (stop && *stop)) throw;
      if (settings.Note) settings.Note(what + " failed (" + failure.what() + "); sending it again");
      std::this_thread::sleep_for(pause);
      pause *= 4;
    }
  }
}

HeaderList ObjectHeaders(const FileDigest& digest, const UploadSettings& settings) {
  HeaderList headers{{"Content-Type", "application/octet-stream"}};
  // Metadata given in the settings replaces the default SHA-256 entry rather than adding to it.
  if (settings.Metadata.empty()) {
    headers.push_back({std::string(kShaMetadata), digest.Sha256Hex()});
  } else {
    headers.insert(headers.end(), settings.Metadata.begin(), settings.Metadata.end());
  }
  return headers;
}

void PutWhole(Bucket& bucket, const std::string& key, const std::filesystem::path& file,
              const FileDigest& digest, const UploadSettings& settings) {
  HeaderList headers = ObjectHeaders(digest, settings);
  // Both digests go with the single PUT, so the storage can refuse a body that arrived damaged.
  headers.push_back({"Content-MD5", storage::ToBase64(digest.Md5)});
  headers.push_back({"x-amz-checksum-sha256", storage::ToBase64(digest.Sha256)});
  WithRetries(settings, "The upload of " + key, nullptr, [&] {
    // The body is made inside the request, so each retry reads the file again from offset 0.
    return bucket.Put(key, headers, FileRangeBody(file, 0, digest.Size, settings.Progress),
                      digest.Sha256Hex());
  });
}

class Multipart {
 public:
  Multipart(Bucket& bucket, const std::string& key, const std::filesystem::path& file,
            const FileDigest& digest, UploadRecords& records, const UploadSettings& settings)
      : bucket_(bucket), key_(key), file_(file), digest_(digest), records_(records), settings_(settings) {}

  void Run() {
    // Resume runs first: it resets record_ and, when a saved upload is usable, adopts its
    // UploadId, so Start only runs without one.
    std::vector<UploadedPart> done = Resume();
    if (record_.UploadId.empty()) Start();
    std::map<int, UploadedPart> parts;
    for (UploadedPart& p : done) parts[p.Number] = std::move(p);
    std::vector<int> missing;
    for (std::size_t i = 0; i < digest_.Parts(); ++i) {
      const int number = static_cast<int>(i) + 1;
      if (parts.count(number)) {
        // Parts already in the bucket count in full toward progress from the start.
        reach_[number] = digest_.PartLength(i);
      } else {
        missing.push_back(number);
      }
    }
    Report();
    try {
      SendParts(missing, parts);
      std::vector<UploadedPart> list;
      // The map keeps the numbers ascending, so the completion lists the parts in order.
      for (auto& [number, part] : parts) list.push_back(part);
      WithRetries(settings_, "The completion of " + key_, nullptr,
                  [&] { bucket_.CompleteUpload(key_, record_.UploadId, list); });
    } catch (const std::exception& failure) {
      if (!MayPass(failure)) {
        // Nothing of it can be used again: leave no half-made upload behind.
        try {
          // Abort failures are ignored; the record is removed and the original failure rethrown
          // either way.
          bucket_.AbortUpload(key_, record_.UploadId);
        } catch (const std::exception&) {
        }
        records_.Remove(record_.Bucket, key_);
        throw;
      }
      // The record stays saved, so the next run's Resume finds this upload and its parts.
      throw plat::Exception(std::string(failure.what()) +
                            "; the parts sent so far are kept: run the same command again to continue");
    }
    records_.Remove(record_.Bucket, key_);
  }

 private:
  // The parts an earlier run sent of this same file, as the storage lists them.
  std::vector<UploadedPart> Resume() {
    const std::string bucketName = bucket_.Address().Describe();
    const auto record = records_.Find(bucketName, key_);
    // A fresh record with no UploadId, for this file's size, part size and digest.
    record_ = {bucketName, key_, "", digest_.PartSize, digest_.Size, digest_.Sha256Hex(), {}};
    if (!record) return {};
    // A record for another file size, part size or digest is of no use: its upload is aborted and
    // forgotten.
    if (record->Size != digest_.Size || record->PartSize != digest_.PartSize ||
        record->Sha256Hex != digest_.Sha256Hex()) {
      // The file is another now: its upload is of no use.
      try {
        bucket_.AbortUpload(key_, record->UploadId);
      } catch (const std::exception&) {
      }
      records_.Remove(bucketName, key_);
      return {};
    }
    std::vector<UploadedPart> listed;
    try {
      listed = bucket_.ListParts(key_, record->UploadId);
    } catch (const StorageError& failure) {
      // When the storage no longer knows the upload id, the record is dropped and a new upload
      // starts.
      if (failure.Code() != "NoSuchUpload") throw;
      records_.Remove(bucketName, key_);
      return {};
    }
    record_ = *record;
    std::vector<UploadedPart> usable;
    for (const UploadedPart& p : listed) {
      const auto index = static_cast<std::size_t>(p.Number - 1);
      // A listed part is kept only if its number is in range and its size and checksum are this
      // file's; number 0 wraps to a huge index and fails the range test. All others are sent
      // again.
      if (p.Number >= 1 && index < digest_.Parts() && p.Size == digest_.PartLength(index) &&
          p.ChecksumSha256 == storage::ToBase64(digest_.PartSha256[index]))
        usable.push_back(p);
    }
    if (settings_.Note)
      settings_.Note("Continuing the upload of " + key_ + ": " + std::to_string(usable.size()) + " of " +
                     std::to_string(digest_.Parts()) + " parts are there already");
    return usable;
  }

  void Start() {
    HeaderList headers = ObjectHeaders(digest_, settings_);
    headers.push_back({"x-amz-checksum-algorithm", "SHA256"});
    record_.UploadId = WithRetries(settings_, "The start of the upload of " + key_, nullptr,
                                   [&] { return bucket_.CreateUpload(key_, headers); });
    // The record is saved only once an upload id exists, so an interrupted start leaves nothing to
    // resume.
    records_.Save(record_);
  }

  void SendParts(const std::vector<int>& missing, std::map<int, UploadedPart>& parts) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> stop{false};
    std::mutex lock;
    std::exception_ptr failure;
    std::vector<std::unique_ptr<plat::http::CallControl>> controls;
    // Between 1 and the smaller of PartsInFlight and the missing count: 4 in flight with 2 missing
    // gives 2 threads; none missing gives 1 that returns at once.
    const int workers = std::max(1, std::min<int>(settings_.PartsInFlight, static_cast<int>(missing.size())));
    for (int w = 0; w < workers; ++w) controls.push_back(std::make_unique<plat::http::CallControl>());
    auto work = [&](plat::http::CallControl& control) {
      for (;;) {
        // The atomic counter gives each missing part to exactly one worker.
        const std::size_t at = next++;
        if (at >= missing.size() || stop) return;
        const int number = missing[at];
        try {
          UploadedPart part = SendPart(number, control, &stop);
          std::lock_guard<std::mutex> hold(lock);
          // The record and the shared parts map are updated under the same lock, one part at a
          // time.
          records_.AddPart(record_, number);
          parts[number] = std::move(part);
        } catch (...) {
          std::lock_guard<std::mutex> hold(lock);
          if (!failure) failure = std::current_exception();
          stop = true;
          // The other parts in flight are of no use once one failed for good.
          for (auto& c : controls) c->Cancel();
          return;
        }
      }
    };
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
      threads.emplace_back(work, std::ref(*controls[static_cast<std::size_t>(w)]));
    for (auto& t : threads) t.join();
    // Only the first failure is rethrown, after every thread has been joined.
    if (failure) std::rethrow_exception(failure);
  }

  UploadedPart SendPart(int number, plat::http::CallControl& control, const std::atomic<bool>* stop) {
    const auto index = static_cast<std::size_t>(number - 1);
    const std::string checksum = storage::ToBase64(digest_.PartSha256[index]);
    const HeaderList headers{{"x-amz-checksum-sha256", checksum}};
    const std::uint64_t offset = digest_.PartOffset(index), length = digest_.PartLength(index);
    UploadedPart part{number, "", checksum, length};
    part.ETag = WithRetries(settings_, "Part " + std::to_string(number) + " of " + key_, stop, [&] {
      // Runs on worker threads, hence progressLock_ around reach_ and Report.
      auto body = FileRangeBody(file_, offset, length, [this, number](std::uint64_t reached) {
        std::lock_guard<std::mutex> hold(progressLock_);
        reach_[number] = reached;
        Report();
      });
      // The worker's own control is passed, so Cancel from another thread can end this request.
      return bucket_.UploadPart(key_, record_.UploadId, number, headers, std::move(body),
                                plat::crypto::ToHex(digest_.PartSha256[index]), &control);
    });
    return part;
  }

  // Called with progressLock_ held, or before the parts go.
  void Report() {
    if (!settings_.Progress) return;
    std::uint64_t total = 0;
    // The total is the sum of the latest position reached in each part.
    for (const auto& [number, reached] : reach_) total += reached;
    settings_.Progress(total);
  }

  Bucket& bucket_;
  // These are references: a Multipart must not outlive its arguments, which UploadFile guarantees
  // by building and running it in one expression.
  const std::string& key_;
  const std::filesystem::path& file_;
  const FileDigest& digest_;
  UploadRecords& records_;
  const UploadSettings& settings_;
  UploadRecord record_;
  std::mutex progressLock_;
  std::map<int, std::uint64_t> reach_;
};

}  // namespace

void UploadFile(Bucket& bucket, const std::string& key, const std::filesystem::path& file,
                const FileDigest& digest, UploadRecords& records, const UploadSettings& settings) {
  // A digest without parts goes up in one PUT, with no record kept.
  if (!digest.Multipart()) {
    PutWhole(bucket, key, file, digest, settings);
    return;
  }
  Multipart(bucket, key, file, digest, records, settings).Run();
}

std::string DifferenceFrom(const ObjectInfo& stored, const FileDigest& digest) {
  if (!stored.Exists) return "the object is not in the bucket";
  if (stored.Size != digest.Size)
    return "the object holds " + std::to_string(stored.Size) + " bytes, the file " +
           std::to_string(digest.Size);
  const std::string expected = digest.StoredChecksum();
  if (stored.ChecksumSha256.empty()) return "the storage keeps no SHA-256 checksum of the object";
  // A multipart object that was copied onto itself (to be signed) is one
  // piece now, with the whole object's SHA-256.
  if (stored.ChecksumSha256 != expected && stored.ChecksumSha256 != storage::ToBase64(digest.Sha256))
    return "the object's SHA-256 checksum is " + stored.ChecksumSha256 + ", the file's " + expected;
  return {};
}

}  // namespace korvan::publisher
