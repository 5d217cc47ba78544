// POSIX stand-in for Windows file handles. Windows sharing modes are played by
// flock: a reader holds a shared lock (others may read, nobody may write), a
// writer holds an exclusive one (nobody else may open it through this layer).
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <ctime>
#include <limits>

#include "platform/FileSystem.h"

namespace plat::fs {
namespace {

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
  struct stat st;
  if (fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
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

std::string CannotOpen(std::string_view path) { return "Cannot open file \"" + std::string(path) + "\"."; }
std::string CannotCreate(std::string_view path) {
  return "Cannot create file \"" + std::string(path) + "\".";
}

}  // namespace

File File::OpenRead(std::string_view path) {
  const std::string what = CannotOpen(path);
  File f;
  f.fd_ = OpenLocked(HostOrThrow(path, what), O_RDONLY, LOCK_SH, what);
  return f;
}

File File::CreateExclusive(std::string_view path) {
  const std::string what = CannotCreate(path);
  const std::string host = HostOrThrow(path, what);
  if (HostIsReadOnly(host)) throw ErrnoError(what, EACCES);
  File f;
  // Truncate only once the lock is held, so a file in use keeps its content.
  f.fd_ = OpenLocked(host, O_RDWR | O_CREAT, LOCK_EX, what);
  if (ftruncate(f.fd_, 0) != 0) throw ErrnoError(what, errno);
  return f;
}

File File::CreateNew(std::string_view path) {
  const std::string what = CannotCreate(path);
  File f;
  f.fd_ = OpenLocked(HostOrThrow(path, what), O_RDWR | O_CREAT | O_EXCL, LOCK_EX, what);
  return f;
}

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { Close(); }

bool File::IsOpen() const { return fd_ >= 0; }

std::size_t File::Read(void* buffer, std::size_t count) {
  for (;;) {
    const ssize_t n = read(fd_, buffer, count);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw StreamError("Stream read error", errno);
  }
}

void File::Write(const void* buffer, std::size_t count) {
  const auto* p = static_cast<const unsigned char*>(buffer);
  while (count > 0) {
    const ssize_t n = write(fd_, p, count);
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
  if (lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0) throw StreamError("Stream seek error", errno);
}

std::uint64_t File::Size() const {
  struct stat st;
  if (fstat(fd_, &st) != 0) throw StreamError("Stream read error", errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void File::Flush() {
  if (fsync(fd_) != 0) throw StreamError("Stream write error", errno);
}

void File::Close() {
  if (fd_ >= 0) {
    close(fd_);  // also drops the lock
    fd_ = -1;
  }
}

bool SetAttributes(std::string_view path, std::uint32_t attributes) {
  try {
    const std::string host = HostPath(path);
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
    return chmod(host.c_str(), mode) == 0;
  } catch (const Exception&) {
    return false;
  }
}

std::uint32_t GetAttributes(std::string_view path) {
  try {
    struct stat st;
    if (stat(HostPath(path).c_str(), &st) != 0) return 0xFFFFFFFFu;
    std::uint32_t attributes = S_ISDIR(st.st_mode) ? kAttrDirectory : 0;
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) attributes |= kAttrReadOnly;
    return attributes ? attributes : kAttrNormal;
  } catch (const Exception&) {
    return 0xFFFFFFFFu;
  }
}

bool SetFileTimesLocal(std::string_view path, const LocalTime& t) {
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
  try {
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = when;
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, HostPath(path).c_str(), times, 0) == 0;
  } catch (const Exception&) {
    return false;
  }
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
