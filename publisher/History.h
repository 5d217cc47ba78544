#pragma once
// The versions a key held before, kept beside it in the bucket, and a delta
// from each to the file about to replace them. All of it happens before the
// new object goes up: an installation asks for the delta named by the file it
// holds, and each delta there must lead to what the key holds next, or be gone.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Http.h"
#include "publisher/Bucket.h"
#include "publisher/UploadRecord.h"

namespace korvan::publisher {

struct KeptVersion {
  std::string Sha256Hex;
  std::string Key;  // under HistoryPrefix
  std::uint64_t Size = 0;
  std::string LastModified;
};

struct HistoryPlan {
  std::vector<KeptVersion> Keep;  // newest first
  std::vector<KeptVersion> Drop;
};

// Of a listing of HistoryPrefix(key): the versions, each named by a SHA-256
// (anything else there is not ours and stays), newest first by the time
// stored, `newest` (the one just copied, "" for none) ahead of all whatever
// the clock said; the first `keep` are kept.
HistoryPlan PlanHistory(const std::vector<ListedObject>& listing, std::string_view key,
                        std::string_view newest, std::size_t keep);

// A ZIP the launcher unpacks: never patched.
bool IsArchiveKey(std::string_view key);

// What became of the delta from one kept version.
struct DeltaOutcome {
  std::string From;         // the old version's SHA-256
  std::uint64_t Bytes = 0;  // as stored, when one was
  std::string Skipped;      // why none is stored ("" when one is)
};

struct HistoryJob {
  std::string Key;
  ObjectInfo Replaced;  // the object about to be replaced, as a HEAD saw it
  std::filesystem::path File;
  std::uint64_t Size = 0;
  std::string Sha256Hex;
  // Exactly the x-amz-meta-* the new object is stored with.
  plat::http::HeaderList ObjectMetadata;
  std::size_t Keep = 3;
  std::filesystem::path Scratch;  // where old versions and deltas are written for a while
  std::function<void(const std::string&)> Note;
  // Deltas are made one at a time: each maps two files and holds a large window.
  std::mutex* OneAtATime = nullptr;
};

// Copies the replaced object into the history, drops versions past
// `job.Keep` with their deltas, and stores a delta from each kept version to
// the new file where it is worth it; every other delta of the key goes.
// With Keep 0 no history is kept, but deltas of the key still go. Raises
// plat::Exception or StorageError; what it stored of this run then goes too.
std::vector<DeltaOutcome> KeepHistory(Bucket& bucket, UploadRecords& records, const HistoryJob& job);

}  // namespace korvan::publisher
