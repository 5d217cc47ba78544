#include "publisher/History.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <set>

#include "delta/Encode.h"
#include "delta/Rules.h"
#include "launcher/storage/Delta.h"
#include "platform/Crypto.h"
#include "platform/MappedFile.h"
#include "platform/PathText.h"
#include "publisher/FileDigest.h"
#include "publisher/LocalFile.h"
#include "publisher/Upload.h"

namespace korvan::publisher {
namespace {

bool IsSha256Hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// The platform layer names files as Windows does.
std::string PlatformPath(const std::filesystem::path& host) {
  return plat::fs::SystemPathOfHost(Utf8Of(std::filesystem::absolute(host)));
}

// A folder of the state's for this run's old versions and deltas, gone with it.
struct ScratchFolder {
  explicit ScratchFolder(const std::filesystem::path& under) {
    std::mt19937_64 random(std::random_device{}());
    Path = under / ("history-" + std::to_string(random()));
    // Made here and now, so that nothing inside it was laid by anyone else.
    MakeOwnFolder(under);
    if (!std::filesystem::create_directory(Path))
      throw plat::Exception("\"" + Utf8Of(Path) + "\" was there already: it is not used");
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(Path, ignored);
  }
  std::filesystem::path Path;
};

std::ofstream OpenToWrite(const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw plat::Exception("\"" + Utf8Of(file) + "\" cannot be written");
  return out;
}

void Finish(std::ofstream& out, const std::filesystem::path& file) {
  out.close();
  if (out.fail()) throw plat::Exception("\"" + Utf8Of(file) + "\" could not be written whole");
}

}  // namespace

bool IsArchiveKey(std::string_view key) {
  return key.size() >= 4 && plat::path::EqualsNoCaseAscii(key.substr(key.size() - 4), ".zip");
}

HistoryPlan PlanHistory(const std::vector<ListedObject>& listing, std::string_view key,
                        std::string_view newest, std::size_t keep) {
  const std::string prefix = storage::HistoryPrefix(key);
  std::vector<KeptVersion> versions;
  for (const ListedObject& o : listing) {
    if (o.Key.size() <= prefix.size() || o.Key.compare(0, prefix.size(), prefix) != 0) continue;
    const std::string sha = o.Key.substr(prefix.size());
    if (IsSha256Hex(sha)) versions.push_back({sha, o.Key, o.Size, o.LastModified});
  }
  // ISO 8601 times of one store sort as text; equal times fall back on the key so
  // that two runs agree.
  std::sort(versions.begin(), versions.end(), [&](const KeptVersion& a, const KeptVersion& b) {
    const bool aNewest = a.Sha256Hex == newest, bNewest = b.Sha256Hex == newest;
    if (aNewest != bNewest) return aNewest;
    if (a.LastModified != b.LastModified) return a.LastModified > b.LastModified;
    return a.Key < b.Key;
  });
  HistoryPlan plan;
  for (KeptVersion& v : versions) (plan.Keep.size() < keep ? plan.Keep : plan.Drop).push_back(std::move(v));
  return plan;
}

std::vector<DeltaOutcome> KeepHistory(Bucket& bucket, UploadRecords& records, const HistoryJob& job) {
  auto note = [&](const std::string& text) {
    if (job.Note) job.Note(text);
  };
  const std::string& key = job.Key;
  std::vector<DeltaOutcome> outcomes;
  // Each delta there leads to the object being replaced, an older file once it
  // is: it is made anew below or it goes.
  std::set<std::string> toDelete;
  for (const ListedObject& d : bucket.List(storage::DeltaPrefix(key))) toDelete.insert(d.Key);
  std::set<std::string> written;
  try {
    if (job.Keep > 0) {
      std::string copied;
      const std::string& oldSha = job.Replaced.MetaSha256;
      if (!IsSha256Hex(oldSha)) {
        note("\"" + key +
             "\" carries no x-amz-meta-sha256 that names its bytes: the version it replaces is not kept");
      } else if (oldSha == job.Sha256Hex) {
        // Its metadata names the new bytes but it holds others: no version of its name to keep.
      } else if (job.Replaced.Size > kSingleCopyLimit) {
        note("\"" + key +
             "\" holds more than one copy request can copy: the version it replaces is not kept");
      } else {
        // Only the object the HEAD saw: an object put there meanwhile is not that version.
        bucket.Copy(key, storage::HistoryKey(key, oldSha), job.Replaced.ETag);
        copied = oldSha;
      }
      const HistoryPlan plan = PlanHistory(bucket.List(storage::HistoryPrefix(key)), key, copied, job.Keep);
      for (const KeptVersion& v : plan.Drop) {
        const std::string deltaKey = storage::DeltaKey(key, v.Sha256Hex);
        bucket.Delete(deltaKey);
        toDelete.erase(deltaKey);
        bucket.Delete(v.Key);
      }
      const bool archive = IsArchiveKey(key);
      if (delta::Patchable(job.Size, archive)) {
        ScratchFolder scratch(job.Scratch);
        const std::filesystem::path baseFile = scratch.Path / "base", deltaFile = scratch.Path / "delta";
        for (const KeptVersion& v : plan.Keep) {
          const std::string deltaKey = storage::DeltaKey(key, v.Sha256Hex);
          DeltaOutcome outcome{v.Sha256Hex, 0, ""};
          if (v.Sha256Hex == job.Sha256Hex) {
            outcome.Skipped = "the same bytes as the new file";
          } else if (!delta::Patchable(v.Size, archive)) {
            // An installation holding it never asks for a delta.
            outcome.Skipped = "too small or too large to patch";
          } else {
            std::unique_lock<std::mutex> oneAtATime;
            if (job.OneAtATime) oneAtATime = std::unique_lock<std::mutex>(*job.OneAtATime);
            {
              std::ofstream out = OpenToWrite(baseFile);
              bucket.Get(v.Key, [&](const char* data, std::size_t size) {
                out.write(data, static_cast<std::streamsize>(size));
              });
              Finish(out, baseFile);
            }
            const plat::fs::MappedFile base = plat::fs::MappedFile::OpenRead(PlatformPath(baseFile));
            const plat::fs::MappedFile target = plat::fs::MappedFile::OpenRead(PlatformPath(job.File));
            const std::string_view baseBytes(base.Data(), base.Size()),
                targetBytes(target.Data(), target.Size());
            if (plat::crypto::ToHex(plat::crypto::Sha256(baseBytes)) != v.Sha256Hex) {
              // A delta from other bytes would rebuild nothing of use.
              outcome.Skipped = "the kept version is not the bytes its name says";
            } else if (plat::crypto::ToHex(plat::crypto::Sha256(targetBytes)) != job.Sha256Hex) {
              throw plat::Exception("\"" + Utf8Of(job.File) +
                                    "\" changed since it was read: no delta was made");
            } else {
              std::ofstream out = OpenToWrite(deltaFile);
              const bool fits = delta::Encode(baseBytes, targetBytes,
                                              [&](const char* data, std::size_t size) {
                                                out.write(data, static_cast<std::streamsize>(size));
                                              },
                                              {19, delta::WorthStoring(job.Size)});
              Finish(out, deltaFile);
              if (!fits) outcome.Skipped = "not worth storing";
            }
          }
          if (!outcome.Skipped.empty()) {
            toDelete.insert(deltaKey);
            outcomes.push_back(std::move(outcome));
            continue;
          }
          const FileDigest digest = DigestFile(deltaFile);
          UploadSettings settings;
          settings.Note = job.Note;
          settings.Metadata = storage::DeltaMetadata(job.ObjectMetadata, job.Size, job.Sha256Hex);
          written.insert(deltaKey);
          UploadFile(bucket, deltaKey, deltaFile, digest, records, settings);
          if (const std::string wrong = DifferenceFrom(bucket.Head(deltaKey), digest); !wrong.empty())
            throw plat::Exception("What the bucket holds under \"" + deltaKey + "\" is not the delta sent (" +
                                  wrong + ")");
          toDelete.erase(deltaKey);
          outcome.Bytes = digest.Size;
          outcomes.push_back(std::move(outcome));
        }
      }
    }
    for (const std::string& deltaKey : toDelete) bucket.Delete(deltaKey);
  } catch (...) {
    // The object is not replaced after all: deltas of this run lead to a file
    // the key will not hold. Those of before lead to what it still holds.
    for (const std::string& deltaKey : written) {
      try {
        bucket.Delete(deltaKey);
      } catch (const std::exception&) {
      }
    }
    throw;
  }
  return outcomes;
}

}  // namespace korvan::publisher
