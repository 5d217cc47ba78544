#include "launcher/update/FetchAhead.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/Error.h"
#include "launcher/storage/Integrity.h"

namespace korvan::update {
namespace {

// Raised by a row's sink when its bytes would overrun the window: the fetch
// ends, and the row is fetched again in its turn.
struct Deferred {};

std::string ErrorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "(no text)";
  }
}

}  // namespace

struct FetchAhead::Slot {
  Slot(Row r, std::size_t i) : row(std::move(r)), index(i) {}

  Row row;
  std::size_t index;
  // Scratch and CannotStore are set on the run's thread before the fetch is
  // queued; Answer and Error by the worker, read once `state` is Done.
  FetchedRow result;
  FetchControl control;
  // Writes on the worker and the close of a stopped fetch on the run's thread.
  std::mutex fileLock;
  bool fileClosed = false;
  bool opened = false;  // run's thread only
  // Under fileLock: what the scratch file holds, and what of it is on record.
  std::uint64_t written = 0;
  std::string etag;            // of the object those bytes are of
  HeaderList checksums;        // that object's, as its first answer gave them
  bool resumable = false;      // that object is large enough to be resumed, and a record can be kept
  bool storing = false;        // this answer's body is the object's
  std::uint64_t recorded = 0;  // bytes the record beside the file vouches for; 0: none
  // The worker's, for the attempt under way.
  bool began = false;
  bool sinkFailed = false;
  std::uint64_t received = 0;

  // Under Shared::lock.
  enum class State { Waiting, Queued, Fetching, Done, Deferred } state = State::Waiting;
  bool head = false;          // its turn has come: it may overrun the window
  bool first = true;          // no body byte yet
  bool reserved = false;      // its announced length is counted, not its bytes
  bool committed = false;     // run's thread only
  std::uint64_t held = 0;     // what it counts against the window
  std::uint64_t arrived = 0;  // body bytes of this attempt, for the progress
  bool changed = false;       // arrived not yet reported
  std::chrono::steady_clock::time_point started, ended;
};

struct FetchAhead::Shared {
  std::mutex lock;
  std::condition_variable changed;  // to the run's thread
  std::condition_variable work;     // to the workers
  std::deque<std::shared_ptr<Slot>> queue;
  bool closing = false;
  bool paused = false;       // an unpack runs: nothing is written ahead
  std::size_t inFlight = 0;  // queued or being fetched
  std::size_t running = 0;   // worker threads alive
  std::size_t busy = 0;      // worker threads fetching
  std::uint64_t held = 0;    // bytes fetched and not committed
  std::uint64_t limit = 0;
  Installation* files = nullptr;
  AheadSettings settings;
  std::size_t unreported = 0;  // bytes not yet reported to the run's thread
  // Rows that gave way, their bytes still on disk and counted until the run's
  // thread removes their scratch file.
  std::vector<Slot*> gaveWay;
  // Rows with bytes, and rows whose fetch ended, not yet reported to the
  // run's thread: so that a report costs what changed, not every row.
  std::vector<Slot*> changedRows;
  std::vector<Slot*> ended;
};

FetchAhead::FetchAhead(Storage& storage, Installation& files, const Progress& progress,
                       AheadSettings settings, std::vector<Row> rows)
    : storage_(storage),
      files_(files),
      progress_(progress),
      settings_(settings),
      shared_(std::make_shared<Shared>()) {
  if (settings_.Rows == 0) settings_.Rows = 1;
  shared_->limit = settings_.Bytes;
  shared_->files = &files_;
  shared_->settings = settings_;
  slots_.reserve(rows.size());
  for (Row& row : rows) slots_.push_back(std::make_shared<Slot>(std::move(row), slots_.size()));
}

FetchAhead::~FetchAhead() { Finish(); }

// A row's body on its worker: counted against the window, then written.
void FetchAhead::Take(Shared& sh, Slot& s, const char* data, std::size_t size) {
  {
    std::unique_lock<std::mutex> hold(sh.lock);
    sh.work.wait(hold, [&] { return !sh.paused || sh.closing; });
    if (s.first) {
      s.first = false;
      const long long announced = s.control.Announced();
      if (announced >= 0) {
        const auto length = static_cast<std::uint64_t>(announced);
        if (!s.head && sh.held + length > sh.limit) throw Deferred{};
        s.reserved = true;
        s.held += length;
        sh.held += length;
      }
    }
    if (!s.reserved) {
      if (!s.head && sh.held + size > sh.limit) throw Deferred{};
      s.held += size;
      sh.held += size;
    }
    sh.unreported += size;
    s.arrived += size;
    if (!std::exchange(s.changed, true)) sh.changedRows.push_back(&s);
    sh.changed.notify_all();
  }
  std::lock_guard<std::mutex> hold(s.fileLock);
  if (s.fileClosed) throw plat::Exception("The fetch was stopped");
  if (!s.began) Begin(sh, s);
  s.began = true;
  s.received += size;
  // An error document is not the object: the file keeps what it holds.
  if (!s.storing || !s.result.Scratch.File) return;
  try {
    s.result.Scratch.File->Write(data, size);
    s.written += size;
    if (s.resumable && s.written - s.recorded >= sh.settings.Checkpoint) Keep(sh, s, s.written);
  } catch (...) {
    s.sinkFailed = true;
    throw;
  }
}

// The first body byte of an answer, under the file's lock: the file goes on
// from where the body begins.
void FetchAhead::Begin(Shared& sh, Slot& s) {
  const BodyStart start = s.control.Started();
  s.storing = start.StatusCode == 200;
  if (!s.storing || !s.result.Scratch.File) return;
  if (start.Offset != s.written) {
    if (start.Offset != 0) throw plat::Exception("The storage resumed at an offset that was not asked for");
    // The object changed or the range was ignored: it comes whole.
    s.result.Scratch.File->Truncate(0);
    s.written = 0;
  }
  if (start.Offset == 0 && s.recorded > 0) Keep(sh, s, 0);
  s.etag = start.ETag;
  s.checksums = start.Checksums;
  s.resumable = start.Total > static_cast<long long>(sh.settings.ResumeAbove) && !start.ETag.empty() &&
                !s.result.Scratch.Record.empty();
}

// Under the file's lock: the first `durable` bytes are made durable and put
// on record; 0 removes the record.
void FetchAhead::Keep(Shared& sh, Slot& s, std::uint64_t durable) {
  const bool recorded = sh.files->KeepScratch(s.result.Scratch, {s.row.Key, s.etag, durable, s.checksums});
  s.recorded = recorded ? durable : 0;
  // A record that cannot be written is not tried again at every checkpoint:
  // these bytes go with the row.
  if (durable > 0 && !recorded) s.resumable = false;
}

// Under the file's lock, once a 200 has ended: the file holds the object
// exactly as the answer announced it, the kept bytes and the body together.
void FetchAhead::CheckWhole(Slot& s) {
  const BodyStart start = s.control.Started();
  if (start.Total >= 0 && s.written != static_cast<std::uint64_t>(start.Total))
    throw storage::CorruptDownload("size", std::to_string(start.Total), std::to_string(s.written));
}

// A body the network cut short, as opposed to one refused, stopped, found
// corrupt, or that could not be written.
bool FetchAhead::CutShort(Slot& s, const std::exception_ptr& error) {
  if (!s.began || !s.storing || s.sinkFailed || s.control.Stopped()) return false;
  try {
    std::rethrow_exception(error);
  } catch (const storage::CorruptDownload&) {
    return false;
  } catch (const Deferred&) {
    return false;
  } catch (...) {
  }
  const long long length = s.control.Announced();
  return length < 0 || s.received < static_cast<std::uint64_t>(length);
}

void FetchAhead::FetchOne(Shared& sh, Storage& storage, Slot& s) {
  FetchResult answer;
  std::exception_ptr error;
  bool deferred = false, corrupt = false;
  const AheadSettings& set = sh.settings;
  for (int attempt = 0;; ++attempt) {
    ResumeFrom from;
    {
      std::lock_guard<std::mutex> hold(s.fileLock);
      if (s.result.Scratch.File && s.resumable && s.written > 0) {
        from.Offset = s.written;
        from.ETag = s.etag;
        from.Checksums = s.checksums;
        from.ReadKept = [&s](const BodySink& into) {
          std::lock_guard<std::mutex> hold(s.fileLock);
          if (s.fileClosed) throw plat::Exception("The fetch was stopped");
          s.result.Scratch.File->ReadBack(s.written, into);
        };
      }
    }
    s.began = s.sinkFailed = false;
    s.received = 0;
    {
      std::lock_guard<std::mutex> hold(sh.lock);
      s.arrived = 0;  // an attempt again shows what it brings, not what the last one brought
    }
    error = nullptr;
    try {
      answer = storage.Fetch(
          s.row.Key, from, [&sh, &s](const char* data, std::size_t size) { Take(sh, s, data, size); },
          s.control);
      {
        std::lock_guard<std::mutex> hold(s.fileLock);
        if (s.fileClosed) throw plat::Exception("The fetch was stopped");
        // An answer with no body sets where the file starts all the same:
        // kept bytes of an object since emptied must not pass for it.
        if (!s.began) Begin(sh, s);
        s.began = true;
        if (s.storing && s.result.Scratch.File) {
          CheckWhole(s);
          // On stable storage before it may replace its target.
          s.result.Scratch.File->Flush();
        }
      }
      break;
    } catch (const Deferred&) {
      deferred = true;
      break;
    } catch (const storage::CorruptDownload&) {
      error = std::current_exception();
      corrupt = true;
      break;
    } catch (...) {
      error = std::current_exception();
    }
    const bool again = CutShort(s, error) && attempt < set.Retries;
    {
      // What arrived is put on record: the next attempt, or the next run, goes on from there.
      std::lock_guard<std::mutex> hold(s.fileLock);
      if (!s.fileClosed && s.resumable && s.written > s.recorded) {
        try {
          Keep(sh, s, s.written);
        } catch (...) {
        }
      }
    }
    if (!again) break;
    std::unique_lock<std::mutex> lock(sh.lock);
    // Its bytes leave the window; the next answer counts afresh.
    sh.held -= s.held;
    s.held = 0;
    s.first = true;
    s.reserved = false;
    sh.work.wait_for(lock, set.Backoff * (attempt + 1), [&] { return sh.closing; });
    if (sh.closing) break;
  }
  if (corrupt) {
    // Bytes that are not the object's are not worth keeping.
    std::lock_guard<std::mutex> hold(s.fileLock);
    if (!s.fileClosed && s.recorded > 0) {
      try {
        Keep(sh, s, 0);
      } catch (...) {
      }
    }
  }
  {
    std::lock_guard<std::mutex> hold(s.fileLock);
    s.result.Resumable = !corrupt && s.recorded > 0;
  }
  std::lock_guard<std::mutex> hold(sh.lock);
  if (deferred) {
    s.state = Slot::State::Deferred;
    sh.gaveWay.push_back(&s);
  } else {
    s.result.Answer = std::move(answer);
    s.result.Error = error;
    s.state = Slot::State::Done;
    s.ended = std::chrono::steady_clock::now();
    sh.ended.push_back(&s);
  }
  --sh.inFlight;
  sh.changed.notify_all();
}

// A worker holds the shared state and the rows it fetches, so that one left
// behind at the end of a run touches nothing that has gone.
void FetchAhead::Work(std::shared_ptr<Shared> sh, Storage& storage) {
  std::unique_lock<std::mutex> lock(sh->lock);
  for (;;) {
    sh->work.wait(lock, [&] { return sh->closing || !sh->queue.empty(); });
    if (sh->closing) break;
    std::shared_ptr<Slot> s = std::move(sh->queue.front());
    sh->queue.pop_front();
    s->state = Slot::State::Fetching;
    s->started = std::chrono::steady_clock::now();
    ++sh->busy;
    lock.unlock();
    FetchOne(*sh, storage, *s);
    lock.lock();
    --sh->busy;
  }
  --sh->running;
  sh->changed.notify_all();
}

void FetchAhead::Open(Slot& s) {
  s.result = FetchedRow{};
  s.fileClosed = false;
  s.opened = true;
  try {
    s.result.Scratch = files_.OpenScratch(s.row.Path, s.row.Id, s.row.Key);
  } catch (const std::exception&) {
    // A status other than 200 is still reported: the fetch goes out all the same.
    s.result.CannotStore = std::current_exception();
  }
  std::lock_guard<std::mutex> hold(s.fileLock);
  const state::ResumeRecord& kept = s.result.Scratch.Kept;
  s.written = s.recorded = kept.Bytes;
  s.etag = kept.ETag;
  s.checksums = kept.Checksums;
  s.resumable = s.written > 0;
}

void FetchAhead::Queue(const std::shared_ptr<Slot>& s, bool first) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  s->state = Slot::State::Queued;
  s->first = true;
  s->reserved = false;
  s->arrived = 0;
  if (first)
    shared_->queue.push_front(s);
  else
    shared_->queue.push_back(s);
  if (shared_->running - shared_->busy < shared_->queue.size() && shared_->running < settings_.Rows) {
    workers_.emplace_back(Work, shared_, std::ref(storage_));
    ++shared_->running;
  }
  // All: a worker backing off before a retry waits on it too.
  shared_->work.notify_all();
}

bool FetchAhead::CanLaunchLocked() const {
  if (nextToLaunch_ >= slots_.size() || shared_->inFlight >= settings_.Rows) return false;
  if (slots_[nextToLaunch_]->head) return true;
  return shared_->held < shared_->limit && nextToLaunch_ - committed_ < settings_.Files;
}

void FetchAhead::Launch() {
  for (;;) {
    std::shared_ptr<Slot> s;
    {
      std::lock_guard<std::mutex> hold(shared_->lock);
      if (!CanLaunchLocked()) return;
      s = slots_[nextToLaunch_++];
      ++shared_->inFlight;
    }
    Open(*s);
    if (s->result.CannotStore && !s->head) {
      // Its folder may yet be made by an archive unpacked before its turn:
      // it is opened, and fetched, again then.
      s->result = FetchedRow{};
      s->opened = false;
      std::lock_guard<std::mutex> hold(shared_->lock);
      s->state = Slot::State::Deferred;
      --shared_->inFlight;
      continue;
    }
    Queue(s, s->head);
  }
}

void FetchAhead::ClearGaveWay() {
  std::vector<Slot*> rows;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    rows.swap(shared_->gaveWay);
  }
  for (Slot* s : rows) {
    // It gave way before its first byte was written: it is fetched again in
    // its turn, from what was kept, if anything.
    if (s->result.Scratch.File) {
      s->result.Scratch.File->Close();
      if (s->recorded == 0) files_.Delete(s->result.Scratch.Path);
    }
    s->result = FetchedRow{};
    s->opened = false;
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->held -= s->held;
    s->held = 0;
  }
}

void FetchAhead::Relaunch(std::size_t index) {
  const std::shared_ptr<Slot>& p = slots_[index];
  Slot& s = *p;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    ++shared_->inFlight;
  }
  Open(s);
  s.control.Announce(BodyStart{});
  Queue(p, true);
}

FetchedRow& FetchAhead::Await(std::size_t index) {
  Slot& s = *slots_.at(index);
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    s.head = true;
  }
  for (;;) {
    Launch();
    std::unique_lock<std::mutex> lock(shared_->lock);
    if (shared_->unreported > 0 || !shared_->ended.empty()) {
      Report(lock);
      continue;
    }
    if (!shared_->gaveWay.empty()) {
      lock.unlock();
      ClearGaveWay();
      continue;
    }
    if (s.state == Slot::State::Done) break;
    if (s.state == Slot::State::Deferred) {
      // Its turn has come: it goes first, whatever the window holds.
      lock.unlock();
      Relaunch(index);
      continue;
    }
    if (CanLaunchLocked()) continue;
    shared_->changed.wait(lock);
  }
  return s.result;
}

// What arrived since the last report, row by row, and the fetches that ended.
void FetchAhead::Report(std::unique_lock<std::mutex>& lock) {
  struct Sample {
    std::size_t index;
    std::uint64_t received;
    long long length;
  };
  std::vector<Sample> samples;
  for (Slot* s : std::exchange(shared_->changedRows, {})) {
    s->changed = false;
    samples.push_back({s->index, s->arrived, s->control.Announced()});
  }
  struct Ended {
    Slot* slot;
    std::uint64_t received;
    long long length;
    std::chrono::milliseconds took;
    bool whole;
  };
  std::vector<Ended> ended;
  for (Slot* s : std::exchange(shared_->ended, {})) {
    const bool whole = !s->result.Error && s->result.Answer.StatusCode == 200;
    ended.push_back({s, s->arrived, s->control.Announced(),
                     std::chrono::duration_cast<std::chrono::milliseconds>(s->ended - s->started), whole});
  }
  const std::size_t count = std::exchange(shared_->unreported, 0);
  lock.unlock();
  if (count > 0) progress_.BytesReceived(count);
  for (const Sample& x : samples) progress_.RowBytes(x.index, x.received, x.length);
  for (const Ended& e : ended) {
    progress_.RowBytes(e.slot->index, e.received, e.length);
    if (!e.whole) continue;
    if (e.slot->result.CannotStore)
      progress_.Note("The download of " + e.slot->row.Path +
                     " arrived but could not be stored: " + ErrorText(e.slot->result.CannotStore));
    else
      progress_.RowFetched(e.slot->row.Path, e.received, e.took);
  }
}

void FetchAhead::Committed(std::size_t index) {
  Slot& s = *slots_.at(index);
  std::lock_guard<std::mutex> hold(shared_->lock);
  if (!s.committed) ++committed_;
  s.committed = true;
  shared_->held -= s.held;
  s.held = 0;
}

void FetchAhead::Finish() noexcept {
  if (finished_) return;
  finished_ = true;
  bool leftBehind = false;
  std::vector<Slot*> underWay;
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->closing = true;
    shared_->queue.clear();
    shared_->work.notify_all();
    for (const auto& s : slots_)
      if (s->state == Slot::State::Fetching) underWay.push_back(s.get());
  }
  for (Slot* s : underWay) s->control.Stop();
  {
    std::unique_lock<std::mutex> lock(shared_->lock);
    // A transfer that cannot be broken off at once (blocked in a read that
    // only its time-out ends) is left to end on its own.
    leftBehind = !shared_->changed.wait_for(lock, settings_.StopGrace, [&] { return shared_->running == 0; });
  }
  for (std::thread& worker : workers_) {
    if (leftBehind)
      worker.detach();
    else
      worker.join();
  }
  try {
    ClearGaveWay();
  } catch (...) {
  }
  for (const auto& s : slots_) {
    if (s->committed) continue;
    try {
      if (s->opened) {
        bool kept;
        {
          std::lock_guard<std::mutex> hold(s->fileLock);
          s->fileClosed = true;
          if (s->result.Scratch.File) s->result.Scratch.File->Close();
          // A stopped fetch of a large object leaves what is on record for the next run.
          kept = s->recorded > 0;
        }
        if (!kept && !s->result.Scratch.Path.empty()) files_.Delete(s->result.Scratch.Path);
      } else {
        // Also what a killed run left for a row this run did not reach.
        files_.ClearScratch(s->row.Path, s->row.Id);
      }
    } catch (...) {
      // The next run clears what stays.
    }
  }
}

FetchAhead::Pause::Pause(FetchAhead& ahead) : ahead_(ahead) {
  std::lock_guard<std::mutex> hold(ahead_.shared_->lock);
  ahead_.shared_->paused = true;
}

FetchAhead::Pause::~Pause() {
  std::lock_guard<std::mutex> hold(ahead_.shared_->lock);
  ahead_.shared_->paused = false;
  ahead_.shared_->work.notify_all();
}

}  // namespace korvan::update
