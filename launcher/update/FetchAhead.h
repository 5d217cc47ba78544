#pragma once
// Rows fetched ahead of their turn: up to a few at once on worker threads, each
// into its own scratch file beside its target, handed back in row order for
// the run to commit on its own thread. Workers only fetch and write their own
// scratch file; scratch files are opened, closed and removed, and progress is
// reported, on the thread that awaits the rows.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/update/Installation.h"
#include "launcher/update/Progress.h"
#include "launcher/update/Storage.h"

namespace korvan::update {

struct AheadSettings {
  std::size_t Rows = 8;  // fetches under way at once, at most
  // Rows fetched ahead and not yet committed, at most: each holds its scratch
  // file open, and thousands of small rows behind a slow one would otherwise
  // run the process out of file handles.
  std::size_t Files = 64;
  // Bytes fetched but not yet committed, at most; the row whose turn it is
  // may always go on, so that nothing waits for ever.
  std::uint64_t Bytes = 256ull << 20;
  // How long the end of a run waits for the fetches it stopped before it
  // leaves them to end on their own.
  std::chrono::milliseconds StopGrace{2000};
  // An object larger than this whose body is cut short keeps its scratch file
  // and a record of it, made durable every `Checkpoint` bytes, so that the
  // rest alone is fetched later; a smaller one is fetched again from zero.
  std::uint64_t ResumeAbove = 8ull << 20;
  std::uint64_t Checkpoint = 4ull << 20;
  // A body cut short by the network is fetched again this often within the
  // run, after a back-off that grows by `Backoff` each time.
  int Retries = 2;
  std::chrono::milliseconds Backoff{500};
};

// What one row's fetch came to.
struct FetchedRow {
  ScratchFile Scratch;             // no file when it could not be created
  std::exception_ptr CannotStore;  // why it could not
  FetchResult Answer;
  std::exception_ptr Error;  // no complete answer, or the file could not be written
  // The scratch file and its record vouch for the bytes kept: a failed fetch
  // leaves them for a later one to extend.
  bool Resumable = false;
  // When a delta rebuilt it: the delta's bytes, and how long hashing the
  // installed file and applying the delta took. 0 bytes: it came whole.
  std::uint64_t DeltaBytes = 0, RebuiltBytes = 0;
  std::chrono::milliseconds Hashing{0}, Applying{0};
  // Why a delta was tried and the object then fetched whole; empty otherwise.
  std::string DeltaFailed;
};

class FetchAhead {
 public:
  struct Row {
    std::int32_t Id = 0;
    std::string Path;  // the target, trimmed
    std::string Key;
    // A signed object published before this (UtcStamp) is refused at its
    // answer's head; "" when nothing is on record.
    std::string NotBefore;
  };

  FetchAhead(Storage& storage, Installation& files, const Progress& progress, AheadSettings settings,
             std::vector<Row> rows);
  FetchAhead(const FetchAhead&) = delete;
  FetchAhead& operator=(const FetchAhead&) = delete;
  ~FetchAhead();

  // Row `index`, once its fetch has ended; the rows after it go on being
  // fetched meanwhile. Rows are awaited in order.
  FetchedRow& Await(std::size_t index);
  // Row `index` is handled: its bytes leave the window, its scratch file is
  // no longer ours to remove.
  void Committed(std::size_t index);
  // Stops what is still under way and removes the scratch file of every row
  // not committed. Also done by the destructor.
  void Finish() noexcept;

  // While one lives, no row fetched ahead writes to the disk: an unpack
  // measures the room it needs once, and must find it still there.
  class Pause {
   public:
    explicit Pause(FetchAhead& ahead);
    ~Pause();
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;

   private:
    FetchAhead& ahead_;
  };

 private:
  struct Slot;
  struct Shared;

  // The worker's side of one row, in the order a fetch meets them.
  static FetchResult TryOnce(Shared& shared, Storage& storage, Slot& slot);
  static bool TryDelta(Shared& shared, Storage& storage, Slot& slot, FetchResult& answer);
  static ResumeFrom ResumePoint(Slot& slot);
  static void OnHead(Shared& shared, Slot& slot, const BodyStart& head);
  static void Begin(Shared& shared, Slot& slot, const BodyStart& head);
  static void Take(Shared& shared, Slot& slot, const char* data, std::size_t size);
  static void Keep(Shared& shared, Slot& slot, std::uint64_t durable);
  static void CheckWhole(Slot& slot);
  static bool CutShort(Slot& slot, const std::exception_ptr& error);
  static void RecordProgress(Shared& shared, Slot& slot);
  static bool BackOff(Shared& shared, Slot& slot, int attempt);
  static void FetchOne(Shared& shared, Storage& storage, Slot& slot);
  // The window's accounting, under the shared lock.
  static void Hold(Shared& shared, Slot& slot, std::uint64_t size);
  static void Release(Shared& shared, Slot& slot);
  static void Work(std::shared_ptr<Shared> shared, Storage& storage);

  void Launch();
  void Relaunch(std::size_t index);
  void ClearGaveWay();
  void Report(std::unique_lock<std::mutex>& lock);
  void Open(Slot& slot);
  void Queue(const std::shared_ptr<Slot>& slot, bool first);
  bool CanLaunchLocked() const;

  Storage& storage_;
  Installation& files_;
  const Progress& progress_;
  AheadSettings settings_;
  std::vector<std::shared_ptr<Slot>> slots_;
  std::shared_ptr<Shared> shared_;
  std::vector<std::thread> workers_;
  std::size_t nextToLaunch_ = 0;
  std::size_t committed_ = 0;
  bool finished_ = false;
};

}  // namespace korvan::update
