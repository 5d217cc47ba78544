/*
 * Builds one entry for each row with an Id above `since` that belongs to the given login or to no
 * login, holding its key, what the bucket holds under that key and its problems. Rows are first
 * grouped by key, so each entry can name rows of other paths that share its key. Each distinct key
 * then gets a single HEAD, sent by up to eight threads. The results are merged into the entries
 * afterwards. If every HEAD fails, the first failure is raised instead of a listing.
 */
#include "publisher/Listing.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "platform/PathText.h"
#include "publisher/Publish.h"
#include "publisher/PublishPath.h"

namespace korvan::publisher {
namespace {

constexpr std::size_t kHeadsInFlight = 8;

}  // namespace

std::vector<ListedRow> ListRows(Bucket& bucket, Registry& registry, std::int32_t since,
                                std::optional<std::int32_t> login) {
  // Keys the bucket refuses would show every object as missing: say so instead.
  bucket.CheckAccess();
  const std::vector<DownloadRow> all = registry.Rows();
  const std::vector<std::int32_t> loginIds = registry.LoginIds();
  const std::set<std::int32_t> logins(loginIds.begin(), loginIds.end());
  std::map<std::string, std::vector<const DownloadRow*>> byKey;
  // Grouped from all rows, not only the listed ones, so a row at or below `since` that shares a
  // key is still reported.
  for (const DownloadRow& row : all) byKey[KeyOfPath(row.Path)].push_back(&row);

  std::vector<ListedRow> listed;
  for (const DownloadRow& row : all) {
    // A row with LoginId 0 is listed whatever login is asked for.
    if (row.Id <= since || (login && row.LoginId != 0 && row.LoginId != *login)) continue;
    ListedRow entry;
    entry.Row = row;
    entry.Key = KeyOfPath(row.Path);
    for (const std::string& problem : CheckPublishPath(row.Path).Problems)
      entry.Problems.push_back("the launcher would refuse the path: " + problem);
    for (const DownloadRow* other : byKey[entry.Key]) {
      // The row itself, and rows whose paths differ only in ASCII case, match here and raise no
      // problem.
      if (!plat::path::EqualsNoCaseAscii(other->Path, row.Path))
        entry.Problems.push_back("its key is also that of row " + std::to_string(other->Id) + " (" +
                                 other->Path + ")");
    }
    if (row.LoginId != 0 && !logins.count(row.LoginId))
      entry.Problems.push_back("login " + std::to_string(row.LoginId) + " does not exist");
    listed.push_back(std::move(entry));
  }

  // One HEAD per distinct key, several at once: each costs a round trip.
  std::vector<std::string> keys;
  for (const ListedRow& entry : listed) keys.push_back(entry.Key);
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  std::map<std::string, ObjectInfo> objects;
  std::map<std::string, std::string> failures;
  std::mutex lock;
  std::atomic<std::size_t> next{0};
  auto worker = [&] {
    // Each thread takes the next index from the shared counter until none are left. Results go
    // into the maps under `lock`, since std::map must not be written by two threads at once.
    for (std::size_t i; (i = next++) < keys.size();) {
      try {
        ObjectInfo info = bucket.Head(keys[i]);
        std::lock_guard<std::mutex> hold(lock);
        objects[keys[i]] = std::move(info);
      } catch (const std::exception& failure) {
        std::lock_guard<std::mutex> hold(lock);
        failures[keys[i]] = failure.what();
      }
    }
  };
  std::vector<std::thread> threads;
  // This starts min(keys, 8) threads, so none start when no row is listed. The check below then
  // needs its !failures.empty(), or 0 == 0 would throw.
  for (std::size_t t = 0; t < std::min(keys.size(), kHeadsInFlight); ++t) threads.emplace_back(worker);
  for (auto& t : threads) t.join();
  // A refusal of the keys is the same for every object: say it once, as a failure.
  if (!failures.empty() && failures.size() == keys.size()) throw plat::Exception(failures.begin()->second);

  for (ListedRow& entry : listed) {
    if (auto f = failures.find(entry.Key); f != failures.end()) {
      entry.Problems.push_back("the bucket could not be asked about it: " + f->second);
      continue;
    }
    // Every key without a failure has an entry in `objects`, so this index finds the stored
    // result.
    entry.Object = objects[entry.Key];
    // This problem goes first, ahead of the path and key problems found earlier.
    if (!entry.Object.Exists)
      entry.Problems.insert(entry.Problems.begin(), "the object is missing from the bucket");
  }
  return listed;
}

}  // namespace korvan::publisher
