#include "publisher/Publish.h"

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <mutex>
#include <thread>

#include "launcher/storage/SignedObject.h"
#include "platform/PathText.h"
#include "publisher/FileDigest.h"
#include "publisher/LocalFile.h"
#include "publisher/PublishPath.h"
#include "shared/trust/ProgramKeys.h"

namespace korvan::publisher {
namespace {

// Files stored at once: small files are bound by round trips (three each:
// what the bucket holds, the upload, the check), not by the link. A large
// file's parts already fill the link: one multipart upload goes at a time.
constexpr std::size_t kFilesInFlight = 24;

bool SamePath(std::string_view a, std::string_view b) { return plat::path::EqualsNoCaseAscii(a, b); }

}  // namespace

std::string KeyOfPath(std::string_view path) {
  const auto cut = path.find_last_of('\\');
  return std::string(cut == std::string_view::npos ? path : path.substr(cut + 1));
}

Publisher::Publisher(Bucket& bucket, Registry& registry, UploadRecords& records, PublishEvents events)
    : bucket_(bucket), registry_(registry), records_(records), events_(std::move(events)) {}

Publisher::~Publisher() { StopDigests(); }

void Publisher::StartDigests(const PublishRequest& request) {
  StopDigests();
  std::vector<std::shared_ptr<std::promise<FileDigest>>> promises;
  digests_.clear();
  for (std::size_t i = 0; i < request.Items.size(); ++i) {
    promises.push_back(std::make_shared<std::promise<FileDigest>>());
    digests_.push_back(promises.back()->get_future().share());
  }
  stopDigests_ = false;
  // Reading every file for its digests is local work: it goes on while the
  // bucket and the controller are asked, which costs round trips.
  digester_ = std::thread([this, promises, files = request.Items] {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (stopDigests_) {
        promises[i]->set_exception(std::make_exception_ptr(plat::Exception("Stopped")));
        continue;
      }
      try {
        promises[i]->set_value(DigestFile(files[i].File));
      } catch (...) {
        promises[i]->set_exception(std::current_exception());
      }
    }
  });
}

void Publisher::StopDigests() {
  stopDigests_ = true;
  if (digester_.joinable()) digester_.join();
}

std::vector<std::string> Publisher::Check(const PublishRequest& request) {
  std::vector<std::string> problems;
  for (const PublishItem& item : request.Items) {
    const PathCheck path = CheckPublishPath(item.Path);
    for (const std::string& problem : path.Problems)
      problems.push_back("The path \"" + item.Path + "\": " + problem);
    try {
      OpenToRead(item.File);
    } catch (const std::exception& failure) {
      problems.push_back(failure.what());
    }
  }
  signing_.reset();
  if (request.SigningKeyFile) {
    try {
      signing_ = LoadSigningKey(*request.SigningKeyFile);
    } catch (const std::exception& failure) {
      problems.push_back(failure.what());
    }
  }
  if (request.SigningKeyFile) {
    for (const PublishItem& item : request.Items) {
      if (!trust::IsLauncherKey(item.Key)) continue;
      try {
        std::ifstream in = OpenToRead(item.File);
        const std::string program((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const std::string why = trust::WhyNotSignLauncher(trust::KeysIn(program));
        if (!why.empty()) problems.push_back("\"" + Utf8Of(item.File) + "\" is not signed: " + why);
      } catch (const std::exception& failure) {
        problems.push_back(failure.what());
      }
    }
  }
  if (problems.empty()) StartDigests(request);
  // The bucket and the controller are asked at once: each costs round trips.
  auto bucketProblem = std::async(std::launch::async, [this]() -> std::string {
    try {
      bucket_.CheckAccess();
      return {};
    } catch (const std::exception& failure) {
      return "The " + bucket_.Address().Describe() + ": " + failure.what();
    }
  });
  std::vector<std::string> controllerProblems = CheckController(request);
  if (std::string problem = bucketProblem.get(); !problem.empty()) problems.push_back(problem);
  problems.insert(problems.end(), controllerProblems.begin(), controllerProblems.end());
  return problems;
}

std::vector<std::string> Publisher::CheckController(const PublishRequest& request) {
  std::vector<std::string> problems;
  auto note = [&](const std::string& text) {
    if (events_.Note) events_.Note(text);
  };
  try {
    rows_ = registry_.Rows();
    if (request.LoginId != 0 && !registry_.LoginExists(request.LoginId))
      problems.push_back("No login has the Id " + std::to_string(request.LoginId) + " in the controller");
  } catch (const std::exception& failure) {
    problems.push_back("The controller (" + registry_.Describe() + ") did not answer: " + failure.what());
    return problems;
  }
  // An installation behind on a row of another path that shares the key
  // would get this file at that other path.
  std::map<std::string, std::string> batchPaths;
  for (const PublishItem& item : request.Items) {
    std::vector<std::string> others;
    for (const DownloadRow& row : rows_) {
      if (KeyOfPath(row.Path) == item.Key && !SamePath(row.Path, item.Path))
        others.push_back("row " + std::to_string(row.Id) + " (" + row.Path + ")");
    }
    if (auto [at, fresh] = batchPaths.emplace(item.Key, item.Path);
        !fresh && !SamePath(at->second, item.Path)) {
      // One object cannot hold two files at once.
      problems.push_back("\"" + item.Path + "\" and \"" + at->second +
                         "\" of this same publication share the key \"" + item.Key +
                         "\": publish them one at a time");
      continue;
    }
    if (others.empty()) continue;
    std::string list;
    for (const std::string& o : others) list += (list.empty() ? "" : ", ") + o;
    const std::string text = "The key \"" + item.Key + "\" of \"" + item.Path + "\" is also the key of " +
                             list +
                             ": an installation that has not fetched those yet would get this file there";
    if (request.AllowSharedKey) {
      note("Warning: " + text);
    } else {
      problems.push_back(text + " (--allow-shared-key publishes it all the same)");
    }
  }
  return problems;
}

struct Publisher::Work {
  explicit Work(const PublishRequest& request) : Request(request) {}
  const PublishRequest& Request;
  std::vector<ItemOutcome> Outcomes;
  std::vector<FileDigest> Digests;
  std::vector<std::uint64_t> Reached;
  std::uint64_t Total = 0;
  std::mutex Lock;
  std::vector<std::string> Failures;  // by item, "" when it went well
  std::atomic<bool> Stop{false};
  // Rows go in as the items before them are stored, in the order given, so
  // that the last insert is a short one. One insert at a time, in order.
  std::mutex Inserting;
  std::size_t NextRow = 0;  // the first item not yet registered
};

void Publisher::Publish(const PublishRequest& request) {
  Work work(request);
  const std::size_t count = request.Items.size();
  if (digests_.size() != count) StartDigests(request);
  work.Outcomes.resize(count);
  work.Digests.resize(count);
  work.Reached.assign(count, 0);
  work.Failures.assign(count, "");
  for (const PublishItem& item : request.Items) {
    std::error_code error;
    const auto size = std::filesystem::file_size(item.File, error);
    // Each byte is read once for its digests, then sent.
    if (!error) work.Total += 2 * size;
  }

  std::atomic<std::size_t> next{0};
  std::exception_ptr registerFailure;
  auto worker = [&] {
    for (;;) {
      const std::size_t index = next++;
      if (index >= count || work.Stop) return;
      try {
        StoreOne(work, index);
      } catch (const std::exception& failure) {
        std::lock_guard<std::mutex> hold(work.Lock);
        work.Failures[index] = Utf8Of(request.Items[index].File) + ": " + failure.what();
        work.Stop = true;
      }
      try {
        Register(work, false);
      } catch (...) {
        std::lock_guard<std::mutex> hold(work.Lock);
        if (!registerFailure) registerFailure = std::current_exception();
        work.Stop = true;
      }
    }
  };
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < std::min(count, kFilesInFlight); ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  if (registerFailure) std::rethrow_exception(registerFailure);
  Register(work, true);
  for (const std::string& failure : work.Failures) {
    if (!failure.empty()) throw plat::Exception(failure);
  }
}

void Publisher::Register(Work& work, bool last) {
  constexpr std::size_t kRowsPerInsert = 50;
  std::unique_lock<std::mutex> inserting(work.Inserting, std::defer_lock);
  if (last) {
    inserting.lock();
  } else if (!inserting.try_lock()) {
    return;  // the worker inserting now, or a later one, takes these too
  }
  std::vector<NewRow> rows;
  std::vector<std::size_t> rowItems, told;
  std::size_t upTo = 0;
  {
    std::lock_guard<std::mutex> hold(work.Lock);
    upTo = work.NextRow;
    // Rows only for what the bucket was seen to hold, in the order given.
    while (upTo < work.Outcomes.size() &&
           (!work.Outcomes[upTo].Status.empty() || !work.Failures[upTo].empty())) {
      const ItemOutcome& o = work.Outcomes[upTo];
      if (work.Failures[upTo].empty()) {
        told.push_back(upTo);
        if ((o.Status == "published" || o.Status == "registered") && !work.Request.DryRun) {
          rows.push_back({work.Request.LoginId, work.Request.Items[upTo].Path});
          rowItems.push_back(upTo);
        }
      }
      ++upTo;
    }
    if (!last && rows.size() < kRowsPerInsert && !(upTo == work.Outcomes.size() && upTo > work.NextRow))
      return;
  }
  std::vector<std::int32_t> ids;
  if (!rows.empty()) ids = registry_.Insert(rows);
  std::lock_guard<std::mutex> hold(work.Lock);
  for (std::size_t r = 0; r < ids.size(); ++r) work.Outcomes[rowItems[r]].Row = ids[r];
  work.NextRow = upTo;
  if (events_.Done) {
    for (std::size_t i : told) events_.Done(work.Outcomes[i]);
  }
}

void Publisher::StoreOne(Work& work, std::size_t index) {
  const PublishRequest& request = work.Request;
  const PublishItem& item = request.Items[index];
  auto progress = [&](std::uint64_t reached) {
    if (!events_.Progress) return;
    std::lock_guard<std::mutex> hold(work.Lock);
    work.Reached[index] = reached;
    std::uint64_t done = 0;
    for (std::uint64_t r : work.Reached) done += r;
    events_.Progress(done, work.Total);
  };
  FileDigest& digest = work.Digests[index];
  digest = digests_[index].get();
  const std::uint64_t read = digest.Size;
  progress(read);

  ItemOutcome outcome;
  outcome.Item = &item;
  outcome.Size = digest.Size;
  outcome.Sha256Hex = digest.Sha256Hex();

  const ObjectInfo stored = bucket_.Head(item.Key);
  const bool inBucket = DifferenceFrom(stored, digest).empty();
  // With a key, an object that it has not signed is not published yet.
  const bool signedAsAsked =
      !signing_ || (inBucket && SignedBy(stored, item.Key, outcome.Sha256Hex, *signing_));
  auto signInPlace = [&] {
    SignInPlace(bucket_, item.Key, stored, outcome.Sha256Hex, *signing_, request.Published);
    outcome.SignedBy = signing_->Id;
  };
  std::int32_t namedBy = 0;
  for (const DownloadRow& row : rows_) {
    if (SamePath(row.Path, item.Path) && row.LoginId == request.LoginId) namedBy = row.Id;
  }
  if (inBucket && namedBy != 0 && !request.Force && signedAsAsked) {
    outcome.Status = "already published";
    outcome.Row = namedBy;
    if (signing_) outcome.SignedBy = signing_->Id;
  } else if (request.DryRun) {
    outcome.Status = "dry run";
    outcome.WouldUpload = !inBucket;
    outcome.WouldSign = inBucket && !signedAsAsked;
  } else if (inBucket && namedBy != 0 && !request.Force) {
    signInPlace();
    outcome.Status = "signed";
    outcome.Row = namedBy;
  } else if (inBucket) {
    if (!signedAsAsked) signInPlace();
    outcome.Status = "registered";
  } else {
    UploadSettings settings;
    settings.Note = events_.Note;
    settings.Progress = [&](std::uint64_t sent) { progress(read + sent); };
    settings.Metadata =
        signing_ ? storage::SignPublication({item.Key, digest.Size, outcome.Sha256Hex, request.Published},
                                            signing_->PrivatePem)
                 : plat::http::HeaderList{{std::string(kShaMetadata), outcome.Sha256Hex}};
    if (stored.Exists) {
      // Deltas go first and lead to the new bytes. Should the upload below
      // fail, they lead to a file the key does not hold: an installation that
      // takes one checks what it rebuilt against the delta's own metadata, and
      // the row that would send it there is never added.
      HistoryJob job;
      job.Key = item.Key;
      job.Replaced = stored;
      job.File = item.File;
      job.Size = digest.Size;
      job.Sha256Hex = outcome.Sha256Hex;
      job.ObjectMetadata = settings.Metadata;
      job.Keep = request.KeepVersions;
      job.Scratch = records_.Folder();
      job.Note = events_.Note;
      job.OneAtATime = &makingDelta_;
      outcome.Deltas = KeepHistory(bucket_, records_, job);
    }
    std::unique_lock<std::mutex> oneLargeAtATime(largeUpload_, std::defer_lock);
    if (digest.Multipart()) oneLargeAtATime.lock();
    UploadFile(bucket_, item.Key, item.File, digest, records_, settings);
    if (oneLargeAtATime.owns_lock()) oneLargeAtATime.unlock();
    const ObjectInfo now = bucket_.Head(item.Key);
    std::string difference = DifferenceFrom(now, digest);
    if (difference.empty() && signing_ && !SignedBy(now, item.Key, outcome.Sha256Hex, *signing_))
      difference = "its metadata does not carry the signature sent";
    if (!difference.empty())
      throw plat::Exception("What the bucket holds under \"" + item.Key + "\" is not this file (" +
                            difference + "); the file may have changed while it was sent. No row was added");
    // A multipart object keeps only a checksum of its parts, so an
    // installation that checks the signature must hash every byte itself.
    // Copied onto itself in one piece, the storage computes the SHA-256 of
    // the whole, which the installation's fetch checks anyway: the signature
    // then costs it nothing, and the storage has vouched for the whole digest.
    if (signing_ && digest.Multipart() && digest.Size <= kSingleCopyLimit)
      SignInPlace(bucket_, item.Key, now, outcome.Sha256Hex, *signing_, request.Published);
    if (signing_) outcome.SignedBy = signing_->Id;
    outcome.Status = "published";
  }
  if ((outcome.Status == "published" || outcome.Status == "registered") && digest.Multipart()) {
    // The object is the file: what killed runs left of its upload (a record,
    // uploads never completed) is of no more use and costs storage.
    records_.Remove(bucket_.Address().Describe(), item.Key);
    for (const std::string& id : bucket_.UploadsOf(item.Key)) bucket_.AbortUpload(item.Key, id);
  }
  progress(2 * read);
  std::lock_guard<std::mutex> hold(work.Lock);
  work.Outcomes[index] = std::move(outcome);
}

}  // namespace korvan::publisher
