/*
 * Gives the POSIX side of the console service: the command-line arguments after the program name,
 * whether standard error is a terminal, the per-user state folder, environment variables, and
 * files the user keeps for themselves. ReadOwnFile, WriteOwnFile and AppendOwnFile open through
 * OpenOwn, which refuses a symbolic link as the last path part. The two writers then hand the
 * descriptor to WriteAll, which closes it. WriteNewPrivateFile makes a new file at mode 0600,
 * syncs it, and deletes it again if any step fails.
 */
#include "platform/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Error.h"

namespace plat::console {

// argv[0] is skipped; with argc 0 the result is empty, and with argc 3 it holds argv[1] and
// argv[2].
std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseUtf8Output() {}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

// XDG_STATE_HOME counts only when it is absolute. Otherwise HOME=/home/u and "app" give
// "/home/u/.local/state/app". With neither variable the result is "", and the second parameter is
// not read.
std::string UserStateFolder(const std::string& posixName, const std::string&) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/" + posixName;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/" + posixName;
  return {};
}

// The last argument 1 replaces a value already set.
void SetEnvironment(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0)
    throw plat::Exception("The environment variable " + name + " cannot be set: " + std::strerror(errno));
}

namespace {

// Opens `path` with `flags`, never through a symbolic link; -1 when it is
// not there and may be (ENOENT, with `missingIsNone`).
int OpenOwn(const std::string& path, int flags, bool missingIsNone) {
  // The mode 0600 applies only when O_CREAT makes the file. O_NOFOLLOW turns a link into ELOOP,
  // which is raised even when `missingIsNone` is set.
  const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  const int error = errno;
  if (error == ELOOP)
    throw plat::Exception("\"" + path +
                          "\" is a link, which is not followed: remove it, or give a folder of your own");
  if (missingIsNone) return -1;
  throw plat::Exception("\"" + path + "\" cannot be opened: " + std::strerror(error));
}

// Takes ownership of `fd` and closes it on every path. A short write carries on from `at`.
void WriteAll(int fd, const std::string& path, std::string_view bytes) {
  for (std::size_t at = 0; at < bytes.size();) {
    const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (put <= 0) {
      const int error = errno;
      ::close(fd);
      throw plat::Exception("\"" + path + "\" could not be written: " + std::strerror(error));
    }
    at += static_cast<std::size_t>(put);
  }
  // A close failure is reported as a write failure.
  if (::close(fd) != 0)
    throw plat::Exception("\"" + path + "\" could not be written: " + std::strerror(errno));
}

}  // namespace

// nullopt both for a missing file and for a read error; a link still raises.
std::optional<std::string> ReadOwnFile(const std::string& path) {
  const int fd = OpenOwn(path, O_RDONLY, true);
  if (fd < 0) return std::nullopt;
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0) {
      ::close(fd);
      return std::nullopt;
    }
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  ::close(fd);
  return bytes;
}

// Existing content is cut to zero. A new file gets 0600, and an existing file keeps its mode.
void WriteOwnFile(const std::string& path, std::string_view bytes) {
  WriteAll(OpenOwn(path, O_WRONLY | O_CREAT | O_TRUNC, false), path, bytes);
}

// O_APPEND puts each write at the current end of the file.
void AppendOwnFile(const std::string& path, std::string_view bytes) {
  WriteAll(OpenOwn(path, O_WRONLY | O_CREAT | O_APPEND, false), path, bytes);
}

// O_EXCL together with O_NOFOLLOW also refuses a link lying at `path`.
void WriteNewPrivateFile(const std::string& path, std::string_view bytes) {
  const std::string name = "\"" + path + "\"";
  // The mode is set as the file is made: at no moment may others read it.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST)
      throw plat::Exception(name + " exists already: it is never replaced (choose another name)");
    throw plat::Exception(name + " cannot be created: " + std::strerror(error));
  }
  bool written = true;
  int error = 0;
  for (std::size_t at = 0; at < bytes.size() && written;) {
    const ssize_t put = ::write(fd, bytes.data() + at, bytes.size() - at);
    if (put <= 0) {
      written = false;
      error = errno;
    } else {
      at += static_cast<std::size_t>(put);
    }
  }
  // The first error is kept, and success means the bytes were synced to disk before the close.
  if (written && ::fsync(fd) != 0) written = false, error = errno;
  if (::close(fd) != 0 && written) written = false, error = errno;
  if (!written) {
    ::unlink(path.c_str());  // half a file is none
    throw plat::Exception(name + " could not be written: " + std::strerror(error));
  }
}

}  // namespace plat::console
