#pragma once
// Stand-ins for what the update run talks to. Each writes what it was asked
// to a shared journal, in order, so that one list tells the whole run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/storage/Integrity.h"
#include "launcher/storage/SignedObject.h"
#include "launcher/update/Controller.h"
#include "launcher/update/Installation.h"
#include "launcher/update/Progress.h"
#include "launcher/update/Storage.h"
#include "platform/Error.h"
#include "shared/TextRules.h"

namespace korvan::update::testing {

using Journal = std::vector<std::string>;

// Calls that the window side sees must come on the thread that runs the
// update; each stand-in counts those that did not.
struct ThreadWatch {
  std::thread::id run = std::this_thread::get_id();
  std::atomic<int> strays{0};
  void Check() {
    if (std::this_thread::get_id() != run) ++strays;
  }
};
inline ThreadWatch& Watch() {
  static ThreadWatch watch;
  return watch;
}

class FakeController : public Controller {
 public:
  explicit FakeController(Journal& journal) : journal_(journal) {}

  std::optional<std::string> connectError, loginError, foldersError, closeError;
  std::map<std::string, std::int32_t> logins;
  std::vector<std::string> folders;
  std::vector<DownloadRow> rows;

  void Connect() override {
    Watch().Check();
    journal_.push_back("connect");
    if (connectError) throw plat::Exception(*connectError);
  }
  std::int32_t LoginIdOf(const std::string& passCode) override {
    Watch().Check();
    journal_.push_back("login " + passCode);
    if (loginError) throw plat::Exception(*loginError);
    const auto it = logins.find(passCode);
    return it == logins.end() ? 0 : it->second;
  }
  std::vector<std::string> Folders() override {
    Watch().Check();
    journal_.push_back("folders");
    if (foldersError) throw plat::Exception(*foldersError);
    return folders;
  }
  std::vector<DownloadRow> DownloadsAfter(std::int32_t mark, std::int32_t loginId) override {
    Watch().Check();
    journal_.push_back("downloads " + std::to_string(mark) + " " + std::to_string(loginId));
    std::vector<DownloadRow> after;
    for (const DownloadRow& row : rows)
      if (row.Id > mark) after.push_back(row);
    return after;
  }
  void Close() override {
    Watch().Check();
    journal_.push_back("close");
    if (closeError) throw plat::Exception(*closeError);
  }

 private:
  Journal& journal_;
};

// What the bucket answers for one key.
struct Answer {
  int status = 200;
  std::string reason = "OK";
  std::string body;
  // When set, the connection drops after half of the body with this text.
  std::optional<std::string> dropped;
  // The whole body arrives but its digest differs from the one announced.
  bool corrupt = false;
  // How many fetches `dropped` cuts short; the later ones arrive whole.
  int drops = 1 << 30;
  std::string etag = "\"e1\"";
  // The object's size as the answer announces it, when not the body's.
  std::optional<long long> total = std::nullopt;
  // As a fetch that asks for signatures gives it: when the object was
  // published, or why its signature is refused.
  std::string published = {};
  std::optional<std::string> untrusted = std::nullopt;
};

inline Answer Found(std::string body) { return {200, "OK", std::move(body), std::nullopt}; }

// A refusal with the storage's error document.
inline Answer Refused(int status, std::string reason, const std::string& code) {
  return {status, std::move(reason),
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + code + "</Code></Error>",
          std::nullopt};
}

inline Answer DroppedMidway(std::string body, std::string error) {
  return {200, "OK", std::move(body), std::move(error)};
}

class FakeStorage : public Storage {
 public:
  explicit FakeStorage(Journal&) {}

  std::map<std::string, Answer> objects;  // a key not here answers 404 NoSuchKey
  // The first fetch of a key answers only once these keys have been fetched
  // this often (a hanging key: has begun to hang this often): so a test knows
  // which later rows were fetched ahead, or are under way.
  std::map<std::string, std::map<std::string, int>> after;
  // Keys whose fetch never answers: it waits until the run stops it.
  std::set<std::string> hanging;
  // Keys whose fetch waits until Ungate (or a stop).
  std::set<std::string> gated;
  void Ungate(const std::string& key) {
    std::lock_guard<std::mutex> hold(lock_);
    gated.erase(key);
    changed_.notify_all();
  }
  // What a key answers once a fetch of it was cut short: the object changed.
  std::map<std::string, Answer> replacedAfterCut;
  bool announce = true;  // tell the length before the body, as Content-Length does

  // Each fetch as "<key> from <offset>", offset 0 unless it asked to resume.
  std::vector<std::string> asked;

  FetchResult Fetch(const std::string& key, const ResumeFrom& from, const AnswerSink& sink,
                    FetchControl& control) override {
    auto stopped = std::make_shared<std::atomic<bool>>(false);
    control.OnStop([this, stopped] {
      *stopped = true;
      changed_.notify_all();
    });
    struct Forget {
      FetchControl& control;
      ~Forget() { control.OnStop({}); }
    } forget{control};
    bool firstOfKey;
    {
      std::unique_lock<std::mutex> lock(lock_);
      firstOfKey = started_[key]++ == 0;
      auto wait = [&](auto ready) {
        // Woken by each fetch that ends and by a stop; the poll only covers
        // a stop that comes between the check and the wait.
        while (!*stopped && !ready()) changed_.wait_for(lock, std::chrono::milliseconds(5));
        if (*stopped) {
          stoppedKeys.push_back(key);
          throw plat::Exception("stopped");
        }
      };
      if (hanging.count(key)) {
        changed_.notify_all();
        wait([] { return false; });
      }
      wait([&] { return gated.count(key) == 0; });
      if (firstOfKey && after.count(key))
        wait([&] {
          for (const auto& [other, times] : after.at(key))
            if ((hanging.count(other) ? started_[other] : done_[other]) < times) return false;
          return true;
        });
    }
    Answer answer;
    bool drop;
    {
      std::lock_guard<std::mutex> hold(lock_);
      asked.push_back(key + " from " + std::to_string(from.Offset));
      const auto it = objects.find(key);
      answer = it != objects.end() ? it->second : Refused(404, "Not Found", "NoSuchKey");
      drop = answer.dropped && (it->second.drops-- > 0);
      if (drop && replacedAfterCut.count(key)) objects[key] = replacedAfterCut.at(key);
    }
    // The rest only when the kept bytes are of this object, as If-Match asks;
    // their digest is taken with the rest.
    std::size_t offset = 0;
    if (answer.status == 200 && from.Offset > 0 && from.ETag == answer.etag &&
        from.Offset < answer.body.size()) {
      std::string kept;
      from.ReadKept([&kept](const char* data, std::size_t size) { kept.append(data, size); });
      if (kept != answer.body.substr(0, from.Offset)) answer.corrupt = true;
      offset = from.Offset;
    }
    BodyStart start;
    start.StatusCode = answer.status;
    start.Length = announce ? static_cast<long long>(answer.body.size() - offset) : -1;
    start.Offset = offset;
    start.Total = answer.total.value_or(static_cast<long long>(answer.body.size()));
    start.ETag = answer.etag;
    if (answer.status == 200) start.Published = answer.published;
    answer.body.erase(0, offset);
    // In two pieces, as a network hands it over.
    const std::size_t half = answer.body.size() / 2;
    auto finish = [&] {
      std::lock_guard<std::mutex> hold(lock_);
      fetched.push_back(key);
      ++done_[key];
      changed_.notify_all();
    };
    // Never an empty piece, as no network hands one over.
    auto give = [&sink](const char* data, std::size_t size) {
      if (size > 0) sink.Body(data, size);
    };
    try {
      sink.Head(start);
      give(answer.body.data(), half);
      if (drop) throw plat::Exception(*answer.dropped);
      give(answer.body.data() + half, answer.body.size() - half);
      if (answer.corrupt) throw storage::CorruptDownload("MD5", "expected-md5", "received-md5");
      if (answer.untrusted)
        throw storage::UntrustedDownload(storage::SignatureVerdict::UnknownKey, key, *answer.untrusted);
    } catch (...) {
      finish();
      throw;
    }
    finish();
    FetchResult result;
    result.StatusCode = answer.status;
    result.StatusMessage = answer.reason;
    result.ErrorHead = answer.body;
    result.Published = answer.published;
    return result;
  }

  // Keys whose fetch ended, whole or not, in any order; and those stopped
  // while waiting.
  std::vector<std::string> fetched, stoppedKeys;
  std::vector<std::string> Fetched() {
    std::lock_guard<std::mutex> hold(lock_);
    std::vector<std::string> keys = fetched;
    std::sort(keys.begin(), keys.end());
    return keys;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  std::map<std::string, int> started_, done_;
};

// The installation's files as a map of path to content, folders as a set.
class FakeInstallation : public Installation {
 public:
  explicit FakeInstallation(Journal& journal) : journal_(journal) {}

  std::int32_t mark = 0;
  std::optional<std::string> markError;
  std::set<std::string> folders;
  std::map<std::string, std::string> files;
  std::set<std::string> fullDisks;  // folders where every write fails
  // Bytes the disk may still take, scratch files and unpacked files alike;
  // none: no limit. A write past it fails as a full disk's does.
  std::optional<std::size_t> room;
  // Targets whose scratch file has no record name (a short name): never resumed.
  std::set<std::string> unrecorded;
  // Runs at the start of each unpack: a test holds the unpack there.
  std::function<void()> unpacking = [] {};

  std::int32_t ReadMark() override {
    if (markError) throw plat::Exception(*markError);
    return mark;
  }
  void WriteMark(std::int32_t id) override {
    Watch().Check();
    journal_.push_back("mark " + std::to_string(id));
    mark = id;
  }
  void MakeFolder(const std::string& path) override {
    Watch().Check();
    journal_.push_back("make folder " + path);
    folders.insert(path);
  }
  // Records as "<key> <etag> <bytes>" under "<target>.<row>.~kr".
  ScratchFile OpenScratch(const std::string& target, std::int32_t rowId, const std::string& key) override {
    Watch().Check();
    const std::string path = target + "." + std::to_string(rowId) + ".~kz";
    const std::string record = target + "." + std::to_string(rowId) + ".~kr";
    if (!folders.count(Folder(target)))
      throw plat::Exception("Cannot create file \"" + path + "\". No such folder");
    std::lock_guard<std::mutex> hold(lock_);
    if (files.count(record) && files.count(path)) {
      char k[64], e[64];
      unsigned long long bytes = 0;
      if (std::sscanf(files[record].c_str(), "%63s %63s %llu", k, e, &bytes) == 3 && k == key &&
          files[path].size() >= bytes) {
        files[path].resize(bytes);
        return {path, record, std::make_unique<Output>(*this, path), {key, e, bytes, {}}};
      }
    }
    files.erase(record);
    files[path].clear();
    return {
        path, unrecorded.count(target) ? std::string() : record, std::make_unique<Output>(*this, path), {}};
  }
  // Called from the workers: not a step the window sees.
  bool KeepScratch(ScratchFile& scratch, const state::ResumeRecord& kept) override {
    std::lock_guard<std::mutex> hold(lock_);
    if (scratch.Record.empty()) return false;
    ++records;
    if (kept.Bytes == 0) {
      files.erase(scratch.Record);
      return false;
    }
    files[scratch.Record] = kept.Key + " " + kept.ETag + " " + std::to_string(kept.Bytes);
    for (const auto& [name, value] : kept.Checksums) files[scratch.Record] += " " + name + "=" + value;
    return true;
  }
  int records = 0;
  void ClearScratch(const std::string& target, std::int32_t rowId) override {
    Watch().Check();
    std::lock_guard<std::mutex> hold(lock_);
    const std::string path = target + "." + std::to_string(rowId) + ".~kz";
    const std::string record = target + "." + std::to_string(rowId) + ".~kr";
    if (files.count(record) && files.count(path)) return;  // vouched for: resumed later
    files.erase(path);
    files.erase(record);
  }
  // When the signed file at each path, and the latest object of each key, was published.
  std::map<std::string, std::string> published, keyPublished;
  // The record cannot be written.
  bool recordFails = false;
  std::string PublishedAt(const std::string& target) override {
    Watch().Check();
    const auto it = published.find(target);
    return it == published.end() ? std::string() : it->second;
  }
  std::string KeyPublishedAt(const std::string& key) override {
    Watch().Check();
    const auto it = keyPublished.find(key);
    return it == keyPublished.end() ? std::string() : it->second;
  }
  void RecordPublished(const std::vector<std::string>& targets, const std::string& key,
                       const std::string& when) override {
    Watch().Check();
    if (recordFails) throw plat::Exception("Cannot write Publicacoes.Txt");
    std::string names;
    for (const std::string& target : targets) {
      names += target + " ";
      published[target] = when;
    }
    if (!key.empty()) {
      names += "key:" + key + " ";
      keyPublished[key] = when;
    }
    journal_.push_back("published " + names + when);
  }
  void Replace(const std::string& from, const std::string& to) override {
    Watch().Check();
    std::lock_guard<std::mutex> hold(lock_);
    files[to] = files.at(from);
    files.erase(from);
  }
  bool Delete(const std::string& path) override {
    Watch().Check();
    std::lock_guard<std::mutex> hold(lock_);
    return files.erase(path) > 0;
  }
  // An archive is unpacked into "<folder>\unpacked <name>", as many bytes as
  // it holds; one whose content begins with "broken" is not an archive. Each
  // line "folder <name>" of it makes that folder beside it, as a real unpack
  // makes the folders of its entries. An archive listed in `entries` holds
  // those files instead (path and content).
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> entries;
  std::vector<std::string> ArchiveTargets(const std::string& archive) override {
    Watch().Check();
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = files.find(archive);
    if (it == files.end()) throw plat::Exception("Cannot open file \"" + archive + "\". Not found");
    if (it->second.rfind("broken", 0) == 0) throw plat::Exception("Error reading zip file");
    std::vector<std::string> targets;
    if (const auto listed = entries.find(archive); listed != entries.end()) {
      for (const auto& entry : listed->second) targets.push_back(entry.first);
    } else {
      targets.push_back(Folder(archive) + "\\unpacked " + FileNamePart(archive));
    }
    return targets;
  }
  void Unpack(const std::string& archive, const std::vector<std::string>& leave) override {
    Watch().Check();
    unpacking();
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = files.find(archive);
    if (it == files.end()) throw plat::Exception("Cannot open file \"" + archive + "\". Not found");
    const std::string content = it->second;
    if (content.rfind("broken", 0) == 0) throw plat::Exception("Error reading zip file");
    for (std::size_t at = 0; (at = content.find("folder ", at)) != std::string::npos;) {
      const std::size_t end = content.find('\n', at);
      folders.insert(Folder(archive) + "\\" + content.substr(at + 7, end - at - 7));
      at = end;
    }
    if (room && Used() + content.size() > *room) throw UnpackInterrupted("Stream write error");
    auto left = [&](const std::string& path) {
      return std::find(leave.begin(), leave.end(), path) != leave.end();
    };
    if (const auto listed = entries.find(archive); listed != entries.end()) {
      for (const auto& [path, data] : listed->second)
        if (!left(path)) files[path] = data;
      return;
    }
    const std::string target = Folder(archive) + "\\unpacked " + FileNamePart(archive);
    if (!left(target)) files[target] = content;
  }

  // The most bytes the scratch files held at once.
  std::size_t mostInScratch = 0;
  // Scratch files open now, and the most that were at once.
  int openNow = 0, mostOpen = 0;

  std::size_t SizeOf(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = files.find(path);
    return it == files.end() ? 0 : it->second.size();
  }

  std::vector<std::string> ScratchFilesLeft() const {
    std::vector<std::string> left;
    for (const auto& [path, content] : files)
      if (IsScratch(path)) left.push_back(path);
    return left;
  }

 private:
  static bool IsScratch(const std::string& path) {
    return path.size() > 4 &&
           (path.substr(path.size() - 4) == ".~kz" || path.substr(path.size() - 4) == ".~kr");
  }

  static std::string Folder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

  // Under lock_.
  std::size_t Used() const {
    std::size_t used = 0;
    for (const auto& [path, content] : files) used += content.size();
    return used;
  }

  class Output : public OutputFile {
   public:
    // Made under the owner's lock.
    Output(FakeInstallation& owner, std::string path) : owner_(owner), path_(std::move(path)) {
      owner_.mostOpen = std::max(owner_.mostOpen, ++owner_.openNow);
    }
    ~Output() override { Close(); }
    void Write(const char* data, std::size_t size) override {
      std::lock_guard<std::mutex> hold(owner_.lock_);
      if (!open_) throw plat::Exception("write after close");
      if (owner_.fullDisks.count(Folder(path_)) || (owner_.room && owner_.Used() + size > *owner_.room))
        throw plat::Exception("Stream write error");
      owner_.files[path_].append(data, size);
      std::size_t inScratch = 0;
      for (const auto& [path, content] : owner_.files)
        if (IsScratch(path)) inScratch += content.size();
      owner_.mostInScratch = std::max(owner_.mostInScratch, inScratch);
    }
    void Flush() override {}
    void Truncate(std::uint64_t size) override {
      std::lock_guard<std::mutex> hold(owner_.lock_);
      owner_.files[path_].resize(size);
    }
    void ReadBack(std::uint64_t size, const BodySink& into) override {
      std::string kept;
      {
        std::lock_guard<std::mutex> hold(owner_.lock_);
        kept = owner_.files[path_].substr(0, size);
      }
      into(kept.data(), kept.size());
    }
    void Close() override {
      std::lock_guard<std::mutex> hold(owner_.lock_);
      if (std::exchange(open_, false)) --owner_.openNow;
    }

   private:
    FakeInstallation& owner_;
    std::string path_;
    bool open_ = true;
  };

  Journal& journal_;
  std::mutex lock_;
};

// Progress lines and boxes as the journal shows them: "line <text>",
// "red <the marked line's whole text>", "box <text>", "row <path>",
// "quiet <error text>", "pause <ms>", "note <text>".
inline Progress RecordingProgress(Journal& journal, std::size_t& bytes) {
  auto last = std::make_shared<std::string>();
  Progress progress;
  progress.Line = [&journal, last](const std::string& text) {
    Watch().Check();
    journal.push_back("line " + text);
    *last = text;
  };
  progress.MarkRed = [&journal, last](const std::string& separator, const std::string& text) {
    Watch().Check();
    *last += separator + text;
    journal.push_back("red " + *last);
  };
  progress.Message = [&journal](const std::string& text) {
    Watch().Check();
    journal.push_back("box " + text);
  };
  progress.RowStarted = [&journal](const std::string& path) {
    Watch().Check();
    journal.push_back("row " + path);
  };
  progress.BytesReceived = [&bytes](std::size_t count) {
    Watch().Check();
    bytes += count;
  };
  progress.QuietFailure = [&journal](std::exception_ptr error) {
    Watch().Check();
    journal.push_back("quiet " + plat::ErrorText(error));
  };
  progress.Pause = [&journal](std::chrono::milliseconds ms) {
    journal.push_back("pause " + std::to_string(ms.count()));
  };
  progress.Note = [&journal](const std::string& text) {
    Watch().Check();
    journal.push_back("note " + text);
  };
  return progress;
}

}  // namespace korvan::update::testing
