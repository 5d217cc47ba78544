#pragma once
// The road of a publication, in this order: check everything before touching
// anything; put each file into the bucket with its digests; check what the
// bucket holds against the file; only then insert the rows that send it to
// installations. Killed at any point, no row names an object that is not the
// file; run again, it goes on from where it stopped.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "publisher/Bucket.h"
#include "publisher/FileDigest.h"
#include "publisher/History.h"
#include "publisher/Registry.h"
#include "publisher/Signing.h"
#include "publisher/Upload.h"
#include "publisher/UploadRecord.h"

namespace korvan::publisher {

// One file and the installation path it is published to.
struct PublishItem {
  std::filesystem::path File;
  std::string Path;  // the row's NomeArquivo, UTF-8
  std::string Key;   // its file-name part
};

struct PublishRequest {
  std::vector<PublishItem> Items;
  std::int32_t LoginId = 0;
  bool DryRun = false;
  bool Force = false;           // a row even when one names these same bytes already
  bool AllowSharedKey = false;  // a key that rows of other paths use too
  // With a key (read and checked with the rest), every object stored is
  // signed, published at `Published` (storage::UtcStamp).
  std::optional<std::filesystem::path> SigningKeyFile;
  std::string Published;
  // Versions kept of a key whose object is replaced, each with a delta to the
  // new file; 0 keeps none and makes none.
  std::size_t KeepVersions = 3;
};

struct ItemOutcome {
  const PublishItem* Item = nullptr;
  // "published" (uploaded, row added), "registered" (the bucket held the
  // file already, row added), "already published" (nothing to do), "signed"
  // (published already, the object signed where it is), "dry run".
  std::string Status;
  std::int32_t Row = 0;  // the row added, or the one that names it already
  std::uint64_t Size = 0;
  std::string Sha256Hex;
  bool WouldUpload = false;          // of a dry run
  bool WouldSign = false;            // of a dry run: the object there, not signed by the key
  std::string SignedBy;              // the key id of the signature stored, when one was given
  std::vector<DeltaOutcome> Deltas;  // from the versions kept of what it replaced
};

struct PublishEvents {
  std::function<void(const ItemOutcome&)> Done;
  std::function<void(const std::string&)> Note;  // retries, resumes, warnings
  // Bytes read or sent of all items so far, and their total.
  std::function<void(std::uint64_t done, std::uint64_t total)> Progress;
};

class Publisher {
 public:
  Publisher(Bucket& bucket, Registry& registry, UploadRecords& records, PublishEvents events);
  ~Publisher();
  Publisher(const Publisher&) = delete;
  Publisher& operator=(const Publisher&) = delete;

  // Everything that would stop the publication, each in a sentence that
  // names it; empty when it may go. Warnings go to Note. Reads only.
  std::vector<std::string> Check(const PublishRequest& request);
  // Check first. Raises for the first item that could not be published;
  // the rows of the items stored before it are inserted all the same.
  void Publish(const PublishRequest& request);

 private:
  struct Work;
  void StoreOne(Work& work, std::size_t index);
  // Inserts the rows of the items stored so far in order, once there are
  // enough of them to be worth a request, or all of them when `last`.
  void Register(Work& work, bool last);
  // The rows, the login and the keys they use.
  std::vector<std::string> CheckController(const PublishRequest& request);
  void StartDigests(const PublishRequest& request);
  void StopDigests();

  Bucket& bucket_;
  Registry& registry_;
  UploadRecords& records_;
  PublishEvents events_;
  std::vector<DownloadRow> rows_;
  std::optional<SigningKey> signing_;
  // Each item's digests, computed in order by one thread from the check on.
  std::vector<std::shared_future<FileDigest>> digests_;
  std::thread digester_;
  std::atomic<bool> stopDigests_{false};
  std::mutex largeUpload_;
  std::mutex makingDelta_;
};

// The key a row's path gives: its file-name part.
std::string KeyOfPath(std::string_view path);

}  // namespace korvan::publisher
