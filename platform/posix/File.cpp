// POSIX stand-in for Windows file handles. Windows sharing modes are played by
// flock: a reader holds a shared lock (others may read, nobody may write), a
// writer holds an exclusive one (nobody else may open it through this layer).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <limits>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/posix/DriveMapping.h"
#include "platform/posix/ReadOnly.h"

namespace plat::fs {
namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

SystemError ErrnoError(const std::string& what, int err) {
  const std::string text = SystemErrorText(static_cast<std::uint32_t>(err));
  return SystemError(what + " " + text, static_cast<std::uint32_t>(err), text);
}

SystemError StreamError(const char* what, int err) {
  return SystemError(what, static_cast<std::uint32_t>(err), SystemErrorText(static_cast<std::uint32_t>(err)));
}

// The host path, or the error Windows gives for a path on a drive that does not exist.
std::string HostOrThrow(std::string_view path, const std::string& what) {
  try {
    return HostPath(path);
  } catch (const SystemError&) {
    throw;
  } catch (const Exception&) {
    throw ErrnoError(what, ENOENT);
  }
}

// Opens `host`, takes the lock, and refuses folders, as CreateFile does.
int OpenLocked(const std::string& host, int flags, int lockKind, const std::string& what) {
  int fd = open(host.c_str(), flags | O_CLOEXEC, 0666);
  if (fd < 0) throw ErrnoError(what, errno);
  struct stat st;  // O_EXCL never opens an existing folder
  if (!(flags & O_EXCL) && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    throw ErrnoError(what, EACCES);
  }
  while (flock(fd, lockKind | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    const int err = errno == EWOULDBLOCK ? EBUSY : errno;
    close(fd);
    throw ErrnoError(what, err);
  }
  return fd;
}

// Windows attributes of a host path; 0xFFFFFFFF when missing.
std::uint32_t HostAttributes(const std::string& host) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return 0xFFFFFFFFu;
  std::uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : 0;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttrReadOnly;
  return attributes ? attributes : kAttrNormal;
}

bool SetHostAttributes(const std::string& host, std::uint32_t attributes) {
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return false;
  mode_t mode = st.st_mode & 07777;
  if (attributes & kAttrReadOnly) {
    mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
  } else if ((mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    // Read-only cleared: give write back as a fresh file would have it.
    const mode_t mask = umask(0);
    umask(mask);
    mode |= static_cast<mode_t>(S_IWUSR | (0222 & ~mask));
  }
  if (mode == (st.st_mode & 07777)) return true;  // most entries carry no read-only bit
  return chmod(host.c_str(), mode) == 0;
}

// The last-write time for a local wall-clock time; false when it has none.
bool LocalToTimes(const LocalTime& t, struct timespec (&times)[2]) {
  std::tm tm{};
  tm.tm_year = t.year - 1900;
  tm.tm_mon = t.month - 1;
  tm.tm_mday = t.day;
  tm.tm_hour = t.hour;
  tm.tm_min = t.minute;
  tm.tm_sec = t.second;
  tm.tm_isdst = -1;  // the zone's rules for that date decide
  const std::time_t when = std::mktime(&tm);
  if (when == static_cast<std::time_t>(-1)) return false;
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = when;
  times[1].tv_nsec = 0;
  return true;
}

std::string UpperName(std::string_view name) {
  std::string out(name);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return out;
}

std::string CannotOpen(std::string_view path) { return "Cannot open file \"" + std::string(path) + "\"."; }
std::string CannotCreate(std::string_view path) {
  return "Cannot create file \"" + std::string(path) + "\".";
}

}  // namespace

File File::OpenRead(std::string_view path) {
  const std::string what = CannotOpen(path);
  File f;
  f.handle_ = OpenLocked(HostOrThrow(path, what), O_RDONLY, LOCK_SH, what);
  return f;
}

File File::CreateExclusive(std::string_view path) {
  const std::string what = CannotCreate(path);
  const std::string host = HostOrThrow(path, what);
  if (HostIsReadOnly(host)) throw ErrnoError(what, EACCES);
  File f;
  // Truncate only once the lock is held, so a file in use keeps its content.
  f.handle_ = OpenLocked(host, O_RDWR | O_CREAT, LOCK_EX, what);
  if (ftruncate(Fd(f.handle_), 0) != 0) throw ErrnoError(what, errno);
  return f;
}

File File::CreateNew(std::string_view path) {
  const std::string what = CannotCreate(path);
  File f;
  f.handle_ = OpenLocked(HostOrThrow(path, what), O_RDWR | O_CREAT | O_EXCL, LOCK_EX, what);
  return f;
}

File File::OpenWrite(std::string_view path) {
  const std::string what = CannotOpen(path);
  const std::string host = HostOrThrow(path, what);
  if (HostIsReadOnly(host)) throw ErrnoError(what, EACCES);
  File f;
  f.handle_ = OpenLocked(host, O_RDWR | O_NOFOLLOW, LOCK_EX, what);
  struct stat st;
  if (fstat(Fd(f.handle_), &st) != 0 || !S_ISREG(st.st_mode)) throw ErrnoError(what, EACCES);
  return f;
}

File::File(File&& other) noexcept : handle_(other.handle_) { other.handle_ = kClosed; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

File::~File() { Close(); }

std::size_t File::Read(void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = read(Fd(handle_), buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw StreamError("Stream read error", errno);
  }
}

void File::Write(const void* buffer, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    const ssize_t n = write(Fd(handle_), p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw StreamError("Stream write error", errno);
    }
    if (n == 0) throw StreamError("Stream write error", ENOSPC);
    p += n;
    count -= static_cast<std::size_t>(n);
  }
}

void File::Seek(std::uint64_t position) {
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    throw StreamError("Stream seek error", EINVAL);
  if (lseek(Fd(handle_), static_cast<off_t>(position), SEEK_SET) < 0)
    throw StreamError("Stream seek error", errno);
}

std::uint64_t File::Size() const {
  struct stat st;
  if (fstat(Fd(handle_), &st) != 0) throw StreamError("Stream read error", errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void File::Truncate(std::uint64_t size) {
  if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
    throw StreamError("Stream write error", EINVAL);
  if (ftruncate(Fd(handle_), static_cast<off_t>(size)) != 0) throw StreamError("Stream write error", errno);
  Seek(size);
}

void File::Flush() {
  if (fsync(Fd(handle_)) != 0) throw StreamError("Stream write error", errno);
}

void File::Close() {
  if (handle_ != kClosed) {
    close(Fd(handle_));  // also drops the lock
    handle_ = kClosed;
  }
}

bool File::SetTimesLocal(const LocalTime& t) {
  struct timespec times[2];
  return LocalToTimes(t, times) && futimens(Fd(handle_), times) == 0;
}

bool SetAttributes(std::string_view path, std::uint32_t attributes) {
  try {
    return SetHostAttributes(HostPath(path), attributes);
  } catch (const Exception&) {
    return false;
  }
}

std::uint32_t GetAttributes(std::string_view path) {
  try {
    return HostAttributes(HostPath(path));
  } catch (const Exception&) {
    return 0xFFFFFFFFu;
  }
}

// The names a folder holds, read once and kept up to date by the folder's own
// changes, so that a name costs no lookup on disk.
struct Folder::Listing {
  std::string host;  // empty when the drive is not mapped
  bool listed = false;
  bool caseTwins = false;  // names that differ only in letter case, as a case-sensitive disk allows
  std::unordered_set<std::string> names;
  std::unordered_map<std::string, std::string> byUpper;  // upper-cased name -> first spelling seen

  bool Knows(std::string_view name) const {
    return names.count(std::string(name)) || byUpper.count(UpperName(name));
  }

  void Add(std::string_view name) {
    const auto [it, added] = names.emplace(name);
    if (added && !byUpper.emplace(UpperName(name), *it).second) caseTwins = true;
  }

  // The existing spelling of `name` in `folder`, else `name`.
  std::string Resolve(std::string_view name, const Folder& folder) const {
    if (!listed) {
      // Not readable here: the path-based lookup finds what can be found.
      const std::string found = HostPath(folder.PathOf(name));
      return found.substr(found.find_last_of('/') + 1);
    }
    std::string exact(name);
    if (names.count(exact)) return exact;
    const auto it = byUpper.find(UpperName(name));
    return it != byUpper.end() ? it->second : exact;
  }

  std::string HostOf(std::string_view name, const Folder& folder) const {
    return (host.empty() || host.back() != '/' ? host + '/' : host) + Resolve(name, folder);
  }

  void Forget(const std::string& exact) {
    names.erase(exact);
    const std::string upper = UpperName(exact);
    const auto it = byUpper.find(upper);
    if (it == byUpper.end() || it->second != exact) return;
    byUpper.erase(it);
    if (!caseTwins) return;
    // Another spelling of the same name may remain.
    for (const std::string& other : names) {
      if (UpperName(other) == upper) {
        byUpper.emplace(upper, other);
        break;
      }
    }
  }
};

Folder::Folder(std::string fullPath) : path_(std::move(fullPath)), listing_(std::make_unique<Listing>()) {
  try {
    listing_->host = HostPath(path_);
  } catch (const SystemError&) {
    throw;
  } catch (const Exception&) {
    return;  // an unmapped drive: nothing exists there
  }
  DIR* d = opendir(listing_->host.c_str());
  if (!d) return;
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    listing_->Add(name);
  }
  closedir(d);
  listing_->listed = true;
}

Folder::Folder(Folder&& other) noexcept = default;
Folder& Folder::operator=(Folder&& other) noexcept = default;
Folder::~Folder() = default;

std::string Folder::PathOf(std::string_view name) const {
  std::string out = path_;
  if (out.empty() || out.back() != '\\') out += '\\';
  out += name;
  return out;
}

bool Folder::Listed() const { return listing_->listed; }

void Folder::Remember(std::string_view name) {
  // A name already here in another letter case is the one on disk.
  if (listing_->listed && !listing_->byUpper.count(UpperName(name))) listing_->Add(name);
}

std::uint32_t Folder::GetAttributes(std::string_view name) const {
  if (listing_->host.empty()) return 0xFFFFFFFFu;
  if (listing_->listed && !listing_->Knows(name)) return 0xFFFFFFFFu;
  return HostAttributes(listing_->HostOf(name, *this));
}

File Folder::CreateNew(std::string_view name) {
  const std::string what = CannotCreate(PathOf(name));
  if (listing_->host.empty()) throw ErrnoError(what, ENOENT);
  File f;
  f.handle_ = OpenLocked(listing_->HostOf(name, *this), O_RDWR | O_CREAT | O_EXCL, LOCK_EX, what);
  Remember(name);
  return f;
}

bool Folder::DeleteFile(std::string_view name) {
  if (listing_->host.empty()) return false;
  const std::string host = listing_->HostOf(name, *this);
  struct stat st;
  if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || HostIsReadOnly(host)) return false;
  if (unlink(host.c_str()) != 0) return false;
  if (listing_->listed) listing_->Forget(listing_->Resolve(name, *this));
  return true;
}

void Folder::ReplaceFile(std::string_view from, std::string_view to) {
  const std::string what = "Cannot replace file \"" + PathOf(to) + "\".";
  if (listing_->host.empty()) throw ErrnoError(what, ENOENT);
  const std::string src = listing_->HostOf(from, *this), dst = listing_->HostOf(to, *this);
  if (HostIsReadOnly(dst)) throw ErrnoError(what, EACCES);
  if (rename(src.c_str(), dst.c_str()) != 0) throw ErrnoError(what, errno);
  if (listing_->listed) {
    listing_->Forget(listing_->Resolve(from, *this));
    Remember(to);
  }
}

bool Folder::SetAttributes(std::string_view name, std::uint32_t attributes) {
  return !listing_->host.empty() && SetHostAttributes(listing_->HostOf(name, *this), attributes);
}

// One open folder per file system touched, for its syncfs.
struct DurableBatch::Pending {
  struct Watch {
    std::uint64_t device;
    int fd;
  };
  std::vector<Watch> watches;
  bool everything = false;  // a folder that could not be opened: sync all

  ~Pending() {
    for (const Watch& w : watches) close(w.fd);
  }
};

DurableBatch::DurableBatch() = default;
DurableBatch::DurableBatch(DurableBatch&& other) noexcept = default;
DurableBatch& DurableBatch::operator=(DurableBatch&& other) noexcept = default;
DurableBatch::~DurableBatch() = default;

void DurableBatch::AddFolder(const Folder& folder) {
  const std::string& host = folder.listing_->host;
  if (!pending_) pending_ = std::make_unique<Pending>();
  if (host.empty() || pending_->everything) return;  // an unmapped drive holds nothing
  struct stat st;
  if (stat(host.c_str(), &st) != 0) return;  // nothing can be written there
  const auto device = static_cast<std::uint64_t>(st.st_dev);
  for (const Pending::Watch& w : pending_->watches)
    if (w.device == device) return;
  // syncfs reports the write errors met since this descriptor was opened.
  const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    pending_->everything = true;
    return;
  }
  pending_->watches.push_back({device, fd});
}

void DurableBatch::AddFile(File&) {}

void DurableBatch::Commit() {
  if (!pending_) return;
  if (pending_->everything) sync();
  for (const Pending::Watch& w : pending_->watches)
    if (syncfs(w.fd) != 0) throw StreamError("Stream write error", errno);
}

std::int64_t LastWriteUnix(std::string_view path) {
  try {
    struct stat st;
    if (stat(HostPath(path).c_str(), &st) != 0) return -1;
    return static_cast<std::int64_t>(st.st_mtime);
  } catch (const Exception&) {
    return -1;
  }
}

std::int64_t FileSizeOf(std::string_view path) {
  try {
    struct stat st;
    if (stat(HostPath(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return static_cast<std::int64_t>(st.st_size);
  } catch (const Exception&) {
    return -1;
  }
}

std::uint64_t FreeBytes(std::string_view path) {
  try {
    std::string host = HostPath(path);
    // The path itself may not exist yet: ask the nearest folder that does.
    struct statvfs vfs;
    while (statvfs(host.c_str(), &vfs) != 0) {
      const auto slash = host.find_last_of('/');
      if (slash == std::string::npos || host == "/") return std::numeric_limits<std::uint64_t>::max();
      host = slash == 0 ? "/" : host.substr(0, slash);
    }
    return static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
  } catch (const Exception&) {
    return std::numeric_limits<std::uint64_t>::max();
  }
}

}  // namespace plat::fs
