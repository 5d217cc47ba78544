// File handles, attributes and times through the wide-character Win32 calls.
#include <algorithm>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/win32/DeferredFlush.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

namespace plat::fs {
namespace {

// File keeps its handle as an integer; these two casts convert between that and HANDLE.
HANDLE H(std::intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }
std::intptr_t Held(HANDLE h) { return reinterpret_cast<std::intptr_t>(h); }

// The message is `what`, a space and the system text; the code travels with it.
SystemError Win32Error(const std::string& what, DWORD code) {
  std::string text = SystemErrorText(code);
  return SystemError(what + " " + text, code, text);
}

SystemError StreamError(const char* what, DWORD code) {
  return SystemError(what, code, SystemErrorText(code));
}

HANDLE OpenHandle(std::string_view path, DWORD access, DWORD share, DWORD disposition,
                  const std::string& what, DWORD flags = FILE_ATTRIBUTE_NORMAL) {
  // The temporary from Widen lives until the end of the full expression, long enough for
  // CreateFileW.
  HANDLE h = CreateFileW(Widen(path).c_str(), access, share, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) throw Win32Error(what, GetLastError());
  return h;
}

std::string CannotOpen(std::string_view path) { return "Cannot open file \"" + std::string(path) + "\"."; }
std::string CannotCreate(std::string_view path) {
  return "Cannot create file \"" + std::string(path) + "\".";
}

// A local wall-clock time as UTC, with the time-zone rules for that date.
bool LocalToFileTime(const LocalTime& t, FILETIME& stamp) {
  SYSTEMTIME local{};
  local.wYear = static_cast<WORD>(t.year);
  local.wMonth = static_cast<WORD>(t.month);
  local.wDay = static_cast<WORD>(t.day);
  local.wHour = static_cast<WORD>(t.hour);
  local.wMinute = static_cast<WORD>(t.minute);
  local.wSecond = static_cast<WORD>(t.second);
  SYSTEMTIME utc;
  // A null time zone means the current one; false when the fields are out of range or either
  // conversion fails.
  return TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) && SystemTimeToFileTime(&utc, &stamp);
}

}  // namespace

File File::OpenRead(std::string_view path) {
  File f;
  f.handle_ = Held(OpenHandle(path, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, CannotOpen(path)));
  return f;
}

File File::CreateExclusive(std::string_view path) {
  // Windows refuses to overwrite a read-only, hidden or system file. Wine run by
  // root lets the write through, so ask first and answer as Windows does.
  const DWORD existing = GetFileAttributesW(Widen(path).c_str());
  // Only an existing file with one of these attributes is refused; a missing path or a folder goes
  // on to CreateFileW.
  if (existing != INVALID_FILE_ATTRIBUTES && !(existing & FILE_ATTRIBUTE_DIRECTORY) &&
      (existing & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)))
    throw Win32Error(CannotCreate(path), ERROR_ACCESS_DENIED);
  File f;
  // CREATE_ALWAYS empties an existing file or makes a new one; sharing 0 keeps other opens out
  // while held.
  f.handle_ = Held(OpenHandle(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS, CannotCreate(path)));
  return f;
}

File File::CreateNew(std::string_view path) {
  File f;
  // CREATE_NEW fails if anything is already at the path.
  f.handle_ = Held(OpenHandle(path, GENERIC_READ | GENERIC_WRITE, 0, CREATE_NEW, CannotCreate(path)));
  return f;
}

File File::OpenWrite(std::string_view path) {
  File f;
  // The link itself, not what it points to: a link is refused below.
  f.handle_ = Held(OpenHandle(path, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, CannotOpen(path),
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
  BY_HANDLE_FILE_INFORMATION info;
  // A directory is refused as well, and a failed query counts as a refusal; each is reported as
  // access denied, and f's destructor closes the handle.
  if (!GetFileInformationByHandle(H(f.handle_), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)))
    throw Win32Error(CannotOpen(path), ERROR_ACCESS_DENIED);
  return f;
}

// The source is left closed, so only one File closes the handle.
File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    // The handle this File held is closed before it takes over the other's.
    Close();
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() { Close(); }

std::size_t File::Read(void* buffer, std::size_t count) {
  // At most 1 GiB per call, and fewer bytes than asked may come back; 0 means end of file.
  const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
  DWORD got = 0;
  if (!ReadFile(H(handle_), buffer, chunk, &got, nullptr))
    throw StreamError("Stream read error", GetLastError());
  return got;
}

void File::Write(const void* buffer, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    const DWORD chunk = count > 0x40000000u ? 0x40000000u : static_cast<DWORD>(count);
    DWORD put = 0;
    if (!WriteFile(H(handle_), p, chunk, &put, nullptr))
      throw StreamError("Stream write error", GetLastError());
    // A write that moves no bytes is reported as a full disk rather than looping forever.
    if (put == 0) throw StreamError("Stream write error", ERROR_DISK_FULL);
    p += put;
    count -= put;
  }
}

void File::Seek(std::uint64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(position);
  // Positions past the largest signed 64-bit offset are refused before the call.
  if (position > static_cast<std::uint64_t>(std::numeric_limits<LONGLONG>::max()) ||
      !SetFilePointerEx(H(handle_), to, nullptr, FILE_BEGIN))
    throw StreamError("Stream seek error", GetLastError());
}

std::uint64_t File::Size() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(H(handle_), &size)) throw StreamError("Stream read error", GetLastError());
  return static_cast<std::uint64_t>(size.QuadPart);
}

void File::Truncate(std::uint64_t size) {
  // The file pointer is left at `size` afterwards.
  Seek(size);
  if (!SetEndOfFile(H(handle_))) throw StreamError("Stream write error", GetLastError());
}

void File::Flush() {
  if (!FlushFileBuffers(H(handle_))) throw StreamError("Stream write error", GetLastError());
}

void File::Close() {
  if (handle_ != kClosed) {
    CloseHandle(H(handle_));
    handle_ = kClosed;
  }
}

bool File::SetTimesLocal(const LocalTime& t) {
  FILETIME stamp;
  // The one stamp becomes both the creation and the last-write time; the access time is left
  // unchanged.
  return LocalToFileTime(t, stamp) && SetFileTime(H(handle_), &stamp, nullptr, &stamp) != 0;
}

bool SetAttributes(std::string_view path, std::uint32_t attributes) {
  return SetFileAttributesW(Widen(path).c_str(), attributes) != 0;
}

// A missing path gives INVALID_FILE_ATTRIBUTES.
std::uint32_t GetAttributes(std::string_view path) { return GetFileAttributesW(Widen(path).c_str()); }

std::int64_t LastWriteUnix(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  // Example: 116444736000000000 ticks are 11644473600 seconds, which minus the offset gives 0, the
  // Unix epoch.
  ULARGE_INTEGER ticks;
  ticks.LowPart = data.ftLastWriteTime.dwLowDateTime;
  ticks.HighPart = data.ftLastWriteTime.dwHighDateTime;
  // 100 ns ticks since 1601 to seconds since 1970.
  return static_cast<std::int64_t>(ticks.QuadPart / 10000000ULL) - 11644473600LL;
}

std::int64_t FileSizeOf(std::string_view path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(Widen(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
    return -1;
  // The halves join as a 64-bit count, e.g. high 1 and low 16 give 4294967312 bytes.
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) |
                                   data.nFileSizeLow);
}

std::uint64_t FreeBytes(std::string_view path) {
  wchar_t root[MAX_PATH + 1];
  ULARGE_INTEGER available;
  // The volume root holding path is looked up first, and the count is what the calling user may
  // use, so quotas apply; if either lookup fails the result is the largest value, so an unknown
  // volume never looks full.
  if (!GetVolumePathNameW(Widen(path).c_str(), root, MAX_PATH + 1) ||
      !GetDiskFreeSpaceExW(root, &available, nullptr, nullptr))
    return std::numeric_limits<std::uint64_t>::max();
  return available.QuadPart;
}

// Windows finds names whatever their case by itself: each call is its path-based
// namesake, and a folder keeps no listing.
struct Folder::Listing {};

Folder::Folder(std::string fullPath) : path_(std::move(fullPath)) {}
Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

std::string Folder::PathOf(std::string_view name) const {
  std::string out = path_;
  // E.g. "C:\data" and "a.txt" give "C:\data\a.txt"; a path already ending in a backslash gets
  // none added.
  if (out.empty() || out.back() != '\\') out += '\\';
  out += name;
  return out;
}

// True when the folder exists; nothing is read into a listing.
bool Folder::Listed() const { return DirectoryExists(path_); }
std::uint32_t Folder::GetAttributes(std::string_view name) const { return fs::GetAttributes(PathOf(name)); }
File Folder::CreateNew(std::string_view name) { return File::CreateNew(PathOf(name)); }
bool Folder::DeleteFile(std::string_view name) { return fs::DeleteFile(PathOf(name)); }
void Folder::ReplaceFile(std::string_view from, std::string_view to) {
  fs::ReplaceFile(PathOf(from), PathOf(to));
}
bool Folder::SetAttributes(std::string_view name, std::uint32_t attributes) {
  return fs::SetAttributes(PathOf(name), attributes);
}
// Nothing to record, since no listing is kept.
void Folder::Remember(std::string_view) {}

namespace {

// What a rename or delete that meets a file some batch holds asks of it.
struct FlushQueue {
  virtual bool Holding() = 0;
  virtual void Settle() = 0;

 protected:
  // Protected and non-virtual: a batch is never destroyed through this interface.
  ~FlushQueue() = default;
};

// Every batch alive.
struct Batches {
  // Guards alive; a batch takes it to register or leave, and the global functions hold it while
  // they walk the list.
  std::mutex lock;
  std::vector<FlushQueue*> alive;
};

Batches& Alive() {
  // A function-local static, built on first use, with thread-safe construction.
  static Batches batches;
  return batches;
}

}  // namespace

// A flush waits for the disk, one file after another, but many at once cost
// about one: the files are flushed in bursts, on a few threads of the batch's
// own, each through a second handle, while the caller goes on writing the
// next burst. At most two bursts of handles are held.
struct DurableBatch::Pending final : FlushQueue {
  // At most this many worker threads per batch.
  static constexpr std::size_t kThreads = 16;
  // Files per burst, the point at which Add hands a burst over.
  static constexpr std::size_t kBurst = 1024;

  std::mutex lock;
  std::condition_variable changed;
  std::vector<HANDLE> filling;  // added, not yet handed over
  std::vector<HANDLE> burst;    // being flushed
  // next indexes the next file in burst to take, and done counts the files finished; a burst is
  // complete when done equals its size.
  std::size_t next = 0, done = 0;
  bool closing = false;
  DWORD error = 0;  // the first flush that failed
  std::vector<std::thread> threads;

  Pending();
  ~Pending();

  void Add(HANDLE file) {
    std::unique_lock<std::mutex> hold(lock);
    filling.push_back(file);
    // Reaching 1024 files makes the caller wait for the previous burst, which is what keeps at
    // most two bursts of handles open.
    if (filling.size() >= kBurst) HandOver(hold);
  }

  // Waits for the burst under way, then starts the next.
  void HandOver(std::unique_lock<std::mutex>& hold) {
    // burst may only be replaced once every handle in it has been flushed and closed.
    changed.wait(hold, [this] { return done == burst.size(); });
    burst.swap(filling);
    filling.clear();
    next = done = 0;
    try {
      while (threads.size() < std::min(kThreads, burst.size())) threads.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      // No thread to be had: the ones there are will do, or this one does it all.
      for (; threads.empty() && next < burst.size(); ++done) {
        HANDLE file = burst[next++];
        if (!FlushFileBuffers(file) && !error) error = GetLastError();
        CloseHandle(file);
      }
    }
    changed.notify_all();
  }

  void Work() {
    std::unique_lock<std::mutex> hold(lock);
    for (;;) {
      changed.wait(hold, [this] { return closing || next < burst.size(); });
      // A worker leaves only when closing is set and the burst is drained.
      if (next >= burst.size()) return;  // closing, and nothing left
      HANDLE file = burst[next++];
      // The lock is dropped for the slow flush so other workers can take files meanwhile.
      hold.unlock();
      const DWORD failed = FlushFileBuffers(file) ? 0 : GetLastError();
      CloseHandle(file);
      hold.lock();
      ++done;
      if (failed && !error) error = failed;
      changed.notify_all();
    }
  }

  // Until everything added is flushed and its handle closed.
  void Settle() override {
    std::unique_lock<std::mutex> hold(lock);
    // A partly filled burst is handed over too, so nothing added is left out.
    if (!filling.empty()) HandOver(hold);
    changed.wait(hold, [this] { return done == burst.size(); });
  }

  bool Holding() override {
    std::lock_guard<std::mutex> hold(lock);
    return !filling.empty() || done < burst.size();
  }
};

DurableBatch::Pending::Pending() {
  std::lock_guard<std::mutex> hold(Alive().lock);
  // Registers with the global list, so the global queries see this batch.
  Alive().alive.push_back(this);
}

DurableBatch::Pending::~Pending() {
  {
    std::lock_guard<std::mutex> hold(Alive().lock);
    auto& alive = Alive().alive;
    // Leaves the list before settling, so no global call reaches this batch while it is torn down.
    alive.erase(std::find(alive.begin(), alive.end(), static_cast<FlushQueue*>(this)));
  }
  // Every handle is flushed first; only then are idle workers told to exit and joined.
  Settle();
  {
    std::lock_guard<std::mutex> hold(lock);
    closing = true;
  }
  changed.notify_all();
  for (auto& t : threads) t.join();
}

DurableBatch::DurableBatch() = default;
DurableBatch::DurableBatch(DurableBatch&&) noexcept = default;
DurableBatch& DurableBatch::operator=(DurableBatch&&) noexcept = default;
DurableBatch::~DurableBatch() = default;
// ReplaceFile writes its rename through.
void DurableBatch::AddFolder(const Folder&) {}

void DurableBatch::AddFile(File& file) {
  HANDLE second = nullptr;
  // A second handle with the same access lets the caller close its own file while the flush goes
  // on; it is not inheritable.
  if (!DuplicateHandle(GetCurrentProcess(), H(file.handle_), GetCurrentProcess(), &second, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    file.Flush();  // no second handle: flushed here and now
    return;
  }
  // Pending and its threads are created on the first file added.
  if (!pending_) pending_ = std::make_unique<Pending>();
  pending_->Add(second);
}

void DurableBatch::Commit() {
  if (!pending_) return;
  pending_->Settle();
  std::lock_guard<std::mutex> hold(pending_->lock);
  // The first error is reported once and reset, so a later Commit starts clean; the handles of a
  // failed flush were still closed.
  if (const DWORD failed = std::exchange(pending_->error, 0)) throw StreamError("Stream write error", failed);
}

}  // namespace plat::fs

namespace plat::win32 {

bool FlushesPending() {
  auto& batches = fs::Alive();
  std::lock_guard<std::mutex> hold(batches.lock);
  // The list lock is held throughout, so no batch can leave while the list is walked.
  return std::any_of(batches.alive.begin(), batches.alive.end(),
                     [](fs::FlushQueue* q) { return q->Holding(); });
}

void AwaitPendingFlushes() {
  auto& batches = fs::Alive();
  std::lock_guard<std::mutex> hold(batches.lock);
  // Each batch is settled in turn under the list lock, which also blocks any batch's destructor
  // until the walk ends.
  for (auto* q : batches.alive) q->Settle();
}

}  // namespace plat::win32
