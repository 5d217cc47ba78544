#include "launcher/update/FetchAhead.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "delta/Decode.h"
#include "launcher/storage/Integrity.h"
#include "launcher/storage/SignedObject.h"
#include "platform/Crypto.h"
#include "platform/Error.h"

namespace korvan::update {
namespace {

// Raised when a row's bytes would overrun the window: the fetch ends, and the
// row is fetched again in its turn.
struct Deferred {};

}  // namespace

// One row. Its state is split by owner, and each part says what guards it;
// `row`, `index` and `control` are fixed or safe from any thread.
struct FetchAhead::Slot {
  Slot(Row r, std::size_t i) : row(std::move(r)), index(i) {}

  const Row row;
  const std::size_t index;
  FetchControl control;
  // Scratch and CannotStore are set on the run's thread before the fetch is
  // queued; Answer, Error and Resumable by the worker, read once `window.state`
  // is Done.
  FetchedRow result;

  // The run's thread only.
  struct RunSide {
    bool opened = false;     // its scratch file was opened, and is ours to close
    bool committed = false;  // handled: nothing of it is ours any more
  } run;

  // Under `file.lock`: writes on the worker, the close of a stopped fetch on
  // the run's thread. What the scratch file holds, and what of it is on record.
  struct FileSide {
    std::mutex lock;
    bool closed = false;
    std::uint64_t written = 0;
    std::uint64_t recorded = 0;  // bytes the record beside the file vouches for; 0: none
    long long total = -1;        // the object's size as this answer announced it; -1: unknown
    std::string etag;            // of the object those bytes are of
    HeaderList checksums;        // that object's, as its first answer gave them
    bool resumable = false;      // that object is large enough to be resumed, and a record can be kept
    bool storing = false;        // this answer's body is the object's
  } file;

  // The worker's own, for the attempt under way.
  struct AttemptSide {
    delta::Decoder* patch = nullptr;  // the body is a delta, applied as it comes
    std::chrono::steady_clock::duration applying{};
    bool began = false;       // its head has come
    bool sinkFailed = false;  // the file refused a write
    long long length = -1;    // of its body, as announced
    long long rebuilds = -1;  // of a delta: the size of the file it names
    std::uint64_t received = 0;
  } attempt;

  // Under Shared::lock: where the row stands, and what it counts against the window.
  enum class State { Waiting, Queued, Fetching, Done, Deferred };
  struct WindowSide {
    State state = State::Waiting;
    bool turn = false;          // its turn has come: it may overrun the window
    bool reserved = false;      // its announced length is counted, not its bytes
    long long length = -1;      // of the body under way, as announced, for the progress
    std::uint64_t held = 0;     // what it counts against the window
    std::uint64_t arrived = 0;  // body bytes of this attempt, for the progress
    bool changed = false;       // arrived not yet reported
    std::chrono::steady_clock::time_point started, ended;
  } window;
};

// What the run's thread and the workers share: all of it under `lock`, but
// `files` and `settings`, fixed before the first worker starts.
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
  std::size_t unreported = 0;  // bytes not yet reported to the run's thread
  // Rows that gave way, their bytes still on disk and counted until the run's
  // thread removes their scratch file.
  std::vector<Slot*> gaveWay;
  // Rows with bytes, and rows whose fetch ended, not yet reported to the
  // run's thread: so that a report costs what changed, not every row.
  std::vector<Slot*> changedRows;
  std::vector<Slot*> ended;

  Installation* files = nullptr;
  AheadSettings settings;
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

// The window's accounting, under Shared::lock. `size` more bytes of the row
// count against it; Deferred when they would overrun it before the row's turn.
void FetchAhead::Hold(Shared& sh, Slot& s, std::uint64_t size) {
  if (!s.window.turn && sh.held + size > sh.limit) throw Deferred{};
  s.window.held += size;
  sh.held += size;
}

// The row's bytes leave the window.
void FetchAhead::Release(Shared& sh, Slot& s) {
  sh.held -= s.window.held;
  s.window.held = 0;
}

// An answer's head on the worker: its announced length is counted against
// the window, and the file is set to go on from where the body begins.
void FetchAhead::OnHead(Shared& sh, Slot& s, const BodyStart& head) {
  // Older than what is in place: refused before its body, which would only be
  // thrown away. The run checks again in the row's turn, against the record
  // as the rows before it left it.
  if (head.StatusCode == 200 && !head.Published.empty() && !s.row.NotBefore.empty() &&
      head.Published < s.row.NotBefore)
    throw storage::UntrustedDownload(
        storage::SignatureVerdict::Older, s.row.Path,
        "it was published " + head.Published + ", before the file in place (" + s.row.NotBefore + ")");
  // Only a delta's own body is decoded: an error document is no delta.
  if (s.attempt.patch && head.StatusCode != 200) s.attempt.patch = nullptr;
  if (s.attempt.patch) s.attempt.rebuilds = head.Total;
  {
    std::lock_guard<std::mutex> hold(sh.lock);
    s.window.length = head.Length;
    if (head.Length >= 0) {
      Hold(sh, s, static_cast<std::uint64_t>(head.Length));
      s.window.reserved = true;
    }
  }
  s.attempt.began = true;
  s.attempt.length = head.Length;
  std::lock_guard<std::mutex> hold(s.file.lock);
  if (s.file.closed) throw plat::Exception("The fetch was stopped");
  // A delta's body is not the object's: the file is written by its decoder.
  if (!s.attempt.patch) Begin(sh, s, head);
}

// A piece of a row's body on its worker: counted against the window, then written.
void FetchAhead::Take(Shared& sh, Slot& s, const char* data, std::size_t size) {
  if (!s.attempt.began) throw plat::Exception("The storage sent a body before its head");
  {
    std::unique_lock<std::mutex> hold(sh.lock);
    sh.work.wait(hold, [&] { return !sh.paused || sh.closing; });
    if (!s.window.reserved) Hold(sh, s, size);
    sh.unreported += size;
    s.window.arrived += size;
    if (!std::exchange(s.window.changed, true)) sh.changedRows.push_back(&s);
    sh.changed.notify_all();
  }
  s.attempt.received += size;
  std::lock_guard<std::mutex> hold(s.file.lock);
  if (s.file.closed) throw plat::Exception("The fetch was stopped");
  if (s.attempt.patch) {
    const auto started = std::chrono::steady_clock::now();
    s.attempt.patch->Feed(data, size);
    s.attempt.applying += std::chrono::steady_clock::now() - started;
    return;
  }
  // An error document is not the object: the file keeps what it holds.
  if (!s.file.storing || !s.result.Scratch.File) return;
  try {
    s.result.Scratch.File->Write(data, size);
    s.file.written += size;
    if (s.file.resumable && s.file.written - s.file.recorded >= sh.settings.Checkpoint)
      Keep(sh, s, s.file.written);
  } catch (...) {
    s.attempt.sinkFailed = true;
    throw;
  }
}

// Under the file's lock, at an answer's head: the file goes on from where
// its body begins.
void FetchAhead::Begin(Shared& sh, Slot& s, const BodyStart& head) {
  Slot::FileSide& f = s.file;
  f.storing = head.StatusCode == 200;
  if (!f.storing || !s.result.Scratch.File) return;
  if (head.Offset != f.written) {
    if (head.Offset != 0) throw plat::Exception("The storage resumed at an offset that was not asked for");
    // The object changed or the range was ignored: it comes whole.
    s.result.Scratch.File->Truncate(0);
    f.written = 0;
  }
  if (head.Offset == 0 && f.recorded > 0) Keep(sh, s, 0);
  f.total = head.Total;
  f.etag = head.ETag;
  f.checksums = head.Checksums;
  f.resumable = head.Total > static_cast<long long>(sh.settings.ResumeAbove) && !head.ETag.empty() &&
                !s.result.Scratch.Record.empty();
}

// Under the file's lock: the first `durable` bytes are made durable and put
// on record; 0 removes the record.
void FetchAhead::Keep(Shared& sh, Slot& s, std::uint64_t durable) {
  Slot::FileSide& f = s.file;
  const bool recorded = sh.files->KeepScratch(s.result.Scratch, {s.row.Key, f.etag, durable, f.checksums});
  f.recorded = recorded ? durable : 0;
  // A record that cannot be written is not tried again at every checkpoint:
  // these bytes go with the row.
  if (durable > 0 && !recorded) f.resumable = false;
}

// Under the file's lock, once a 200 has ended: the file holds the object
// exactly as the answer announced it, the kept bytes and the body together.
void FetchAhead::CheckWhole(Slot& s) {
  if (s.file.total >= 0 && s.file.written != static_cast<std::uint64_t>(s.file.total))
    throw storage::CorruptDownload("size", std::to_string(s.file.total), std::to_string(s.file.written));
}

// A body the network cut short, as opposed to one refused, stopped, found
// corrupt, or that could not be written.
bool FetchAhead::CutShort(Slot& s, const std::exception_ptr& error) {
  const Slot::AttemptSide& a = s.attempt;
  bool storing;
  {
    std::lock_guard<std::mutex> hold(s.file.lock);
    storing = s.file.storing;
  }
  if (a.received == 0 || !storing || a.sinkFailed || s.control.Stopped()) return false;
  try {
    std::rethrow_exception(error);
  } catch (const storage::CorruptDownload&) {
    return false;
  } catch (const Deferred&) {
    return false;
  } catch (...) {
    // Anything else that ended a body under way: the network's doing.
  }
  return a.length < 0 || a.received < static_cast<std::uint64_t>(a.length);
}

// Where the next attempt starts: after the bytes kept, when they can be resumed.
ResumeFrom FetchAhead::ResumePoint(Slot& s) {
  std::lock_guard<std::mutex> hold(s.file.lock);
  ResumeFrom from;
  if (!s.result.Scratch.File || !s.file.resumable || s.file.written == 0) return from;
  from.Offset = s.file.written;
  from.ETag = s.file.etag;
  from.Checksums = s.file.checksums;
  from.ReadKept = [&s](const BodySink& into) {
    std::lock_guard<std::mutex> hold(s.file.lock);
    if (s.file.closed) throw plat::Exception("The fetch was stopped");
    s.result.Scratch.File->ReadBack(s.file.written, into);
  };
  return from;
}

// One attempt at a row: its answer, or raises what ended it.
FetchResult FetchAhead::TryOnce(Shared& sh, Storage& storage, Slot& s) {
  const ResumeFrom from = ResumePoint(s);
  s.attempt = {};
  {
    std::lock_guard<std::mutex> hold(sh.lock);
    s.window.arrived = 0;  // an attempt again shows what it brings, not what the last one brought
  }
  AnswerSink sink;
  sink.Head = [&sh, &s](const BodyStart& head) { OnHead(sh, s, head); };
  sink.Body = [&sh, &s](const char* data, std::size_t size) { Take(sh, s, data, size); };
  FetchResult answer = storage.Fetch(s.row.Key, from, sink, s.control);
  std::lock_guard<std::mutex> hold(s.file.lock);
  if (s.file.closed) throw plat::Exception("The fetch was stopped");
  if (!s.attempt.began) throw plat::Exception("The storage's answer came without its head");
  if (s.file.storing && s.result.Scratch.File) {
    CheckWhole(s);
    // On stable storage before it may replace its target.
    s.result.Scratch.File->Flush();
  }
  return answer;
}

// After a failed attempt: what arrived is put on record, so that the next
// attempt, or the next run, goes on from there.
void FetchAhead::RecordProgress(Shared& sh, Slot& s) {
  std::lock_guard<std::mutex> hold(s.file.lock);
  if (s.file.closed || !s.file.resumable || s.file.written <= s.file.recorded) return;
  try {
    Keep(sh, s, s.file.written);
  } catch (...) {
    // Only the resume is lost: the bytes past the last record are fetched again.
  }
}

// Before an attempt again: the row's bytes leave the window (the next answer
// counts afresh), and the worker backs off. False when the run is closing.
bool FetchAhead::BackOff(Shared& sh, Slot& s, int attempt) {
  std::unique_lock<std::mutex> lock(sh.lock);
  Release(sh, s);
  s.window.reserved = false;
  sh.work.wait_for(lock, sh.settings.Backoff * (attempt + 1), [&] { return sh.closing; });
  return !sh.closing;
}

// A row whose installed file a delta may rebuild: the delta made for exactly
// those bytes, when the bucket has one. True when the scratch file now holds
// the object, checked as a download is; false when the object must come
// whole (no such delta, or one that failed: the scratch file is emptied).
// A delta is one request more at most, and never a file that is not the object.
bool FetchAhead::TryDelta(Shared& sh, Storage& storage, Slot& s, FetchResult& answer) {
  {
    std::lock_guard<std::mutex> hold(s.file.lock);
    // Bytes kept of the whole object are extended instead.
    if (!s.result.Scratch.File || s.file.written > 0 || s.file.closed) return false;
  }
  using Clock = std::chrono::steady_clock;
  const auto hashStart = Clock::now();
  plat::fs::MappedFile base;
  std::string baseSha;
  try {
    base = sh.files->DeltaBase(s.row.Path);
    if (!base.Data()) return false;
    baseSha = plat::crypto::ToHex(plat::crypto::Sha256(std::string_view(base.Data(), base.Size())));
  } catch (const std::exception&) {
    return false;  // the installed file cannot be read: it is replaced whole
  }
  s.result.Hashing = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - hashStart);

  delta::Decoder decoder(std::string_view(base.Data(), base.Size()), [&s](std::uint64_t size) {
    // Under the file's lock: the first bytes of the body are being fed. The
    // frame says how much it writes; never more than the file it names.
    if (s.attempt.rebuilds < 0 || size != static_cast<std::uint64_t>(s.attempt.rebuilds))
      throw delta::DeltaError("The delta rebuilds " + std::to_string(size) +
                              " bytes, and the file it names has " + std::to_string(s.attempt.rebuilds));
    char* view = s.result.Scratch.File->Map(size);
    if (!view && size > 0) throw delta::DeltaError("The scratch file cannot be mapped");
    return view;
  });
  s.attempt = {};
  s.attempt.patch = &decoder;
  {
    std::lock_guard<std::mutex> hold(sh.lock);
    s.window.arrived = 0;
  }
  AnswerSink sink;
  sink.Head = [&sh, &s](const BodyStart& head) { OnHead(sh, s, head); };
  sink.Body = [&sh, &s](const char* data, std::size_t size) { Take(sh, s, data, size); };
  auto rebuilt = [&s, &decoder] {
    std::lock_guard<std::mutex> hold(s.file.lock);
    if (s.file.closed) throw plat::Exception("The fetch was stopped");
    const auto started = Clock::now();
    const delta::Rebuilt made = decoder.Finish();
    s.result.RebuiltBytes = made.Size;
    // On stable storage before it may replace its target, as a download is.
    s.result.Scratch.File->Flush();
    s.attempt.applying += Clock::now() - started;
    return made;
  };
  std::string failed;
  try {
    answer = storage.FetchDelta(s.row.Key, baseSha, sink, rebuilt, s.control);
    s.attempt.patch = nullptr;
    if (answer.StatusCode == 200) {
      s.result.DeltaBytes = s.attempt.received;
      s.result.Applying = std::chrono::duration_cast<std::chrono::milliseconds>(s.attempt.applying);
      return true;
    }
    // No delta for these bytes (404, or 403 where listing is not allowed).
    if (answer.StatusCode != 404 && answer.StatusCode != 403)
      failed = "the storage answered " + std::to_string(answer.StatusCode) + " " + answer.StatusMessage;
  } catch (const Deferred&) {
    s.attempt.patch = nullptr;
    throw;
  } catch (const std::exception& e) {
    s.attempt.patch = nullptr;
    if (s.control.Stopped()) throw;
    failed = e.what();
  }
  answer = {};
  {
    std::lock_guard<std::mutex> hold(s.file.lock);
    if (s.file.closed) throw plat::Exception("The fetch was stopped");
    // Whatever the decoder wrote goes: the object comes whole into an empty file.
    s.result.Scratch.File->Truncate(0);
  }
  s.result.DeltaFailed = failed;
  {
    std::lock_guard<std::mutex> hold(sh.lock);
    Release(sh, s);
    s.window.reserved = false;
    s.window.arrived = 0;
  }
  return false;
}

void FetchAhead::FetchOne(Shared& sh, Storage& storage, Slot& s) {
  FetchResult answer;
  std::exception_ptr error;
  bool deferred = false, corrupt = false, patched = false;
  try {
    patched = TryDelta(sh, storage, s, answer);
  } catch (const Deferred&) {
    deferred = true;
  } catch (...) {
    error = std::current_exception();  // stopped: nothing more is tried
  }
  for (int attempt = 0; !patched && !deferred && !error; ++attempt) {
    std::exception_ptr failure;
    try {
      answer = TryOnce(sh, storage, s);
      break;
    } catch (const Deferred&) {
      deferred = true;
      break;
    } catch (const storage::CorruptDownload&) {
      error = std::current_exception();
      corrupt = true;
      break;
    } catch (...) {
      failure = std::current_exception();
    }
    const bool again = CutShort(s, failure) && attempt < sh.settings.Retries;
    RecordProgress(sh, s);
    if (!again || !BackOff(sh, s, attempt)) {
      error = failure;
      break;
    }
  }
  {
    std::lock_guard<std::mutex> hold(s.file.lock);
    if (corrupt && !s.file.closed && s.file.recorded > 0) {
      // Bytes that are not the object's are not worth keeping.
      try {
        Keep(sh, s, 0);
      } catch (...) {
        // A record that stays is harmless: the next run checks the kept bytes
        // with the rest, finds them wrong again, and fetches the row whole.
      }
    }
    s.result.Resumable = !corrupt && s.file.recorded > 0;
  }
  std::lock_guard<std::mutex> hold(sh.lock);
  if (deferred) {
    s.window.state = Slot::State::Deferred;
    sh.gaveWay.push_back(&s);
  } else {
    s.result.Answer = std::move(answer);
    s.result.Error = error;
    s.window.state = Slot::State::Done;
    s.window.ended = std::chrono::steady_clock::now();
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
    s->window.state = Slot::State::Fetching;
    s->window.started = std::chrono::steady_clock::now();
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
  s.run.opened = true;
  try {
    s.result.Scratch = files_.OpenScratch(s.row.Path, s.row.Id, s.row.Key);
  } catch (const std::exception&) {
    // A status other than 200 is still reported: the fetch goes out all the same.
    s.result.CannotStore = std::current_exception();
  }
  std::lock_guard<std::mutex> hold(s.file.lock);
  const state::ResumeRecord& kept = s.result.Scratch.Kept;
  s.file.closed = false;
  s.file.written = s.file.recorded = kept.Bytes;
  s.file.total = -1;
  s.file.etag = kept.ETag;
  s.file.checksums = kept.Checksums;
  s.file.resumable = s.file.written > 0;
  s.file.storing = false;
}

void FetchAhead::Queue(const std::shared_ptr<Slot>& s, bool first) {
  std::lock_guard<std::mutex> hold(shared_->lock);
  s->window.state = Slot::State::Queued;
  s->window.reserved = false;
  s->window.length = -1;
  s->window.arrived = 0;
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
  if (slots_[nextToLaunch_]->window.turn) return true;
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
    if (s->result.CannotStore && !s->window.turn) {
      // Its folder may yet be made by an archive unpacked before its turn:
      // it is opened, and fetched, again then.
      s->result = FetchedRow{};
      s->run.opened = false;
      std::lock_guard<std::mutex> hold(shared_->lock);
      s->window.state = Slot::State::Deferred;
      --shared_->inFlight;
      continue;
    }
    Queue(s, s->window.turn);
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
    // its turn, from what was kept, if anything. Its worker is done with it.
    if (s->result.Scratch.File) {
      s->result.Scratch.File->Close();
      if (s->file.recorded == 0) files_.Delete(s->result.Scratch.Path);
    }
    s->result = FetchedRow{};
    s->run.opened = false;
    std::lock_guard<std::mutex> hold(shared_->lock);
    Release(*shared_, *s);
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
  Queue(p, true);
}

FetchedRow& FetchAhead::Await(std::size_t index) {
  Slot& s = *slots_.at(index);
  {
    std::lock_guard<std::mutex> hold(shared_->lock);
    s.window.turn = true;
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
    if (s.window.state == Slot::State::Done) break;
    if (s.window.state == Slot::State::Deferred) {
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
    s->window.changed = false;
    samples.push_back({s->index, s->window.arrived, s->window.length});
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
    ended.push_back(
        {s, s->window.arrived, s->window.length,
         std::chrono::duration_cast<std::chrono::milliseconds>(s->window.ended - s->window.started), whole});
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
                     " arrived but could not be stored: " + plat::ErrorText(e.slot->result.CannotStore));
    else
      progress_.RowFetched(e.slot->row.Path, e.received, e.took);
  }
  for (const Ended& e : ended) {
    const FetchedRow& r = e.slot->result;
    if (!r.DeltaFailed.empty())
      progress_.Note("The delta for " + e.slot->row.Path + " failed (" + r.DeltaFailed + "); it came whole");
    if (e.whole && r.DeltaBytes > 0)
      progress_.Note("delta " + e.slot->row.Path + ": " + std::to_string(r.DeltaBytes) + " bytes for " +
                     std::to_string(r.RebuiltBytes) + ", installed file hashed in " +
                     std::to_string(r.Hashing.count()) + " ms, applied in " +
                     std::to_string(r.Applying.count()) + " ms");
  }
}

void FetchAhead::Committed(std::size_t index) {
  Slot& s = *slots_.at(index);
  std::lock_guard<std::mutex> hold(shared_->lock);
  if (!s.run.committed) ++committed_;
  s.run.committed = true;
  Release(*shared_, s);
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
      if (s->window.state == Slot::State::Fetching) underWay.push_back(s.get());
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
    // Finish must not raise: a scratch file left here is cleared by the next run.
  }
  for (const auto& s : slots_) {
    if (s->run.committed) continue;
    try {
      if (s->run.opened) {
        bool kept;
        {
          std::lock_guard<std::mutex> hold(s->file.lock);
          s->file.closed = true;
          if (s->result.Scratch.File) s->result.Scratch.File->Close();
          // A stopped fetch of a large object leaves what is on record for the next run.
          kept = s->file.recorded > 0;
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
