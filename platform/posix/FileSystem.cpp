// POSIX stand-in for the Windows file system: drive letters map to folders,
// existing names are found whatever their letter case, read-only is the lack
// of write bits.
#include "platform/FileSystem.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include "platform/PathText.h"
#include "platform/posix/DriveMapping.h"
#include "platform/posix/ReadOnly.h"

namespace plat::fs {
namespace {

bool IsSep(char c) { return c == '\\' || c == '/'; }

using path::EqualsNoCaseAscii;
using path::UpperAscii;

// The folder a drive letter stands for; empty when the drive does not exist.
std::string DriveFolder(char letter) {
  letter = UpperAscii(letter);
  if (letter < 'A' || letter > 'Z') return {};
  std::string var = "KORVAN_DRIVE_";
  var += letter;
  // An environment variable named after the upper-cased letter overrides the defaults below, so
  // 'd' and 'D' read the same variable. A set but empty value counts as unset.
  if (const char* v = std::getenv(var.c_str()); v && *v) return v;
  if (letter == 'C') {
    const char* home = std::getenv("HOME");
    // When HOME is unset or empty, drive C falls back to a folder under /root.
    return std::string(home && *home ? home : "/root") + "/.korvan/drive_c";
  }
  // Z: holds the whole host tree. WindowsPath still prefers any drive whose folder lies deeper.
  if (letter == 'Z') return "/";
  return {};
}

// Either separator splits, and empty parts are dropped, so "\a//b\" gives {"a","b"}.
std::vector<std::string> SplitParts(std::string_view path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (IsSep(c)) {
      if (!cur.empty()) parts.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(std::move(cur));
  return parts;
}

// Drops "." and resolves ".." lexically, as Windows does for full paths.
std::vector<std::string> Normalise(std::vector<std::string> parts) {
  std::vector<std::string> out;
  for (auto& p : parts) {
    if (p == ".") continue;
    if (p == "..") {
      // A ".." at the root is dropped rather than rejected, so "\..\x" gives {"x"}.
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(p));
  }
  return out;
}

std::string JoinHost(const std::string& base, const std::string& name) {
  // This keeps a root folder from doubling its slash: "/" and "etc" give "/etc".
  if (!base.empty() && base.back() == '/') return base + name;
  return base + "/" + name;
}

// The entry of `folder` whose name matches `name` ignoring case; `name` itself when none.
std::string FindEntry(const std::string& folder, const std::string& name) {
  struct stat st;
  std::string exact = JoinHost(folder, name);
  // The exact spelling is tried first. lstat means a dangling symlink still counts as present.
  if (lstat(exact.c_str(), &st) == 0) return name;
  DIR* d = opendir(folder.c_str());
  if (!d) return name;
  std::string found = name;
  // When several entries differ only in case, the first one readdir yields wins. If nothing
  // matches or the folder cannot be opened, the given name is returned, so a path to a file not
  // yet created still resolves.
  while (dirent* e = readdir(d)) {
    if (EqualsNoCaseAscii(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  }
  closedir(d);
  return found;
}

SystemError ErrnoError(const std::string& what, int err) {
  // The system text is appended to the message and is also kept as its own field.
  return SystemError(what + " " + SystemErrorText(err), static_cast<std::uint32_t>(err),
                     SystemErrorText(err));
}

}  // namespace

// The result is always drive-qualified, in the form "X:\a\b", with "." and ".." resolved
// lexically.
std::string ExpandFileName(std::string_view path) {
  std::string drive;
  std::string_view rest = path;
  if (path.size() >= 2 && path[1] == ':') {
    drive = std::string(1, UpperAscii(path[0])) + ":";
    rest = path.substr(2);
    // "C:name" joins the current folder only when that folder is on the same drive. "D:x" with the
    // current folder on C: becomes "D:\x", relative to D's root.
    if (rest.empty() || !IsSep(rest.front())) {
      // "C:name" is relative to the drive's current folder; we keep one folder per process.
      std::string cwd = CurrentDirectory();
      if (EqualsNoCaseAscii(cwd.substr(0, 2), drive)) return ExpandFileName(cwd + "\\" + std::string(rest));
    }
  } else if (!path.empty() && IsSep(path.front())) {
    // A rooted path with no drive takes the drive of the current folder.
    drive = CurrentDirectory().substr(0, 2);
  } else {
    // CurrentDirectory always returns a drive-qualified path, so this recursion takes the first
    // branch and ends.
    return ExpandFileName(CurrentDirectory() + "\\" + std::string(path));
  }
  auto parts = Normalise(SplitParts(rest));
  std::string out = drive + "\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

std::string HostPath(std::string_view windowsPath) {
  std::string full = ExpandFileName(windowsPath);
  // full[0] is the drive letter, because ExpandFileName output starts with "X:".
  std::string folder = DriveFolder(full[0]);
  if (folder.empty()) throw Exception("The drive cannot be found");
  auto parts = SplitParts(std::string_view(full).substr(2));
  // Most paths are written in the letter case they exist in: one lookup then.
  std::string host = folder;
  for (const auto& part : parts) host = JoinHost(host, part);
  struct stat st;
  // A single lstat covers the common case where every part already has its exact case on disk.
  if (lstat(host.c_str(), &st) == 0) return host;
  host = folder;
  // The parts are resolved one folder at a time. A part that is not found keeps its spelling, so
  // the later parts are joined blindly.
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string name = FindEntry(host, parts[i]);
    host = JoinHost(host, name);
  }
  return host;
}

std::string SystemPathOfHost(std::string_view hostPath) { return WindowsPath(hostPath); }

std::string WindowsPath(std::string_view hostPath) {
  std::string host(hostPath);
  if (host.empty() || host.front() != '/') {
    char buf[PATH_MAX];
    if (getcwd(buf, sizeof buf)) host = std::string(buf) + "/" + host;
  }
  std::string bestDrive;
  std::string bestFolder;
  for (char l = 'A'; l <= 'Z'; ++l) {
    std::string f = DriveFolder(l);
    if (f.empty()) continue;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    // The match must end at a '/' boundary, so "/home/ab" is not inside "/home/a".
    bool inside = host == f || (host.size() > f.size() && host.compare(0, f.size(), f) == 0 &&
                                (f == "/" || host[f.size()] == '/'));
    // The longest folder wins, so a path under drive C's folder maps to C: rather than Z:. On
    // equal lengths the earlier letter stays, because the test is strict.
    if (inside && f.size() > bestFolder.size()) {
      bestFolder = f;
      bestDrive = std::string(1, l);
    }
  }
  if (bestDrive.empty()) throw Exception("No drive holds " + host);
  std::string rest = bestFolder == "/" ? host.substr(1) : host.substr(bestFolder.size());
  // Normalise resolves ".." in the host path lexically, without following symlinks.
  auto parts = Normalise(SplitParts(rest));
  std::string out = bestDrive + ":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += '\\';
    out += parts[i];
  }
  return out;
}

bool HostIsReadOnly(const std::string& hostPath) {
  struct stat st;
  if (stat(hostPath.c_str(), &st) != 0) return false;
  // Only a regular file with all three write bits clear counts. Directories and missing paths are
  // never read-only here, and stat follows symlinks.
  return S_ISREG(st.st_mode) && (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  // Falls back to "C:\" both when getcwd fails and when the working folder lies under no drive.
  if (!getcwd(buf, sizeof buf)) return "C:\\";
  try {
    return WindowsPath(buf);
  } catch (const Exception&) {
    return "C:\\";
  }
}

std::string ExecutablePath() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  // readlink does not NUL-terminate its output, so the string is built from the returned length n.
  return WindowsPath(std::string(buf, static_cast<std::size_t>(n)));
}

bool DriveExists(char letter) {
  std::string f = DriveFolder(letter);
  struct stat st;
  // A drive exists only if its folder is both mapped and an existing directory.
  return !f.empty() && stat(f.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool FileExists(std::string_view path) {
  try {
    struct stat st;
    // Path errors such as an unmapped drive read as false rather than throwing.
    return stat(HostPath(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
  } catch (const Exception&) {
    return false;
  }
}

bool DirectoryExists(std::string_view path) {
  try {
    struct stat st;
    return stat(HostPath(path).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  } catch (const Exception&) {
    return false;
  }
}

bool ForceDirectories(std::string_view path) {
  if (path.empty()) throw Exception("Unable to create directory: the path is empty");
  std::string full = ExpandFileName(path);
  if (DirectoryExists(full)) return true;
  std::string parent = path::TextBeforeLastSeparator(full);
  // Parents are created first. The recursive result is ignored, because the final DirectoryExists
  // check decides the outcome.
  if (parent.size() > 2 && parent != full) ForceDirectories(parent.size() == 2 ? parent + "\\" : parent);
  std::string host;
  try {
    host = HostPath(full);
  } catch (const Exception&) {
    return false;
  }
  // EEXIST is tolerated because the folder may have appeared meanwhile. DirectoryExists then
  // confirms it really is a folder.
  if (mkdir(host.c_str(), 0777) != 0 && errno != EEXIST) return false;
  return DirectoryExists(full);
}

bool DeleteFile(std::string_view path) {
  try {
    std::string host = HostPath(path);
    struct stat st;
    // Returns false for a missing path, a folder, or a read-only file, so no unlink is attempted
    // on them.
    if (stat(host.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (HostIsReadOnly(host)) return false;
    return unlink(host.c_str()) == 0;
  } catch (const Exception&) {
    return false;
  }
}

std::string ReadWholeFile(std::string_view path) {
  std::string host = HostPath(path);
  int fd = open(host.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw ErrnoError("Cannot open file \"" + std::string(path) + "\".", errno);
  std::string data;
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // errno is saved first, because close may overwrite it.
      int err = errno;
      close(fd);
      throw ErrnoError("Cannot read file \"" + std::string(path) + "\".", err);
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  close(fd);
  return data;
}

namespace {
void WriteAll(int fd, std::string_view bytes, const std::string& path) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than asked, so the loop resumes from done. An interrupted write
    // is retried.
    ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ErrnoError("Cannot write file \"" + path + "\".", errno);
    }
    done += static_cast<std::size_t>(n);
  }
}
}  // namespace

void WriteWholeFile(std::string_view path, std::string_view bytes) {
  std::string p(path);
  std::string host = HostPath(path);
  if (HostIsReadOnly(host)) throw ErrnoError("Cannot create file \"" + p + "\".", EACCES);
  // O_TRUNC overwrites any existing content. If writing fails, the file is left holding whatever
  // part was written.
  int fd = open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) throw ErrnoError("Cannot create file \"" + p + "\".", errno);
  try {
    WriteAll(fd, bytes, p);
  } catch (...) {
    close(fd);
    throw;
  }
  // Errors from close are reported, because a delayed write error can surface only there.
  if (close(fd) != 0) throw ErrnoError("Cannot write file \"" + p + "\".", errno);
}

void ReplaceFile(std::string_view from, std::string_view to) {
  std::string src = HostPath(from);
  std::string dst = HostPath(to);
  if (HostIsReadOnly(dst)) throw ErrnoError("Cannot replace file \"" + std::string(to) + "\".", EACCES);
  // rename replaces dst in one step. src and dst must be on the same host file system.
  if (rename(src.c_str(), dst.c_str()) != 0)
    throw ErrnoError("Cannot replace file \"" + std::string(to) + "\".", errno);
  // Make the rename itself durable.
  std::string dir = dst.substr(0, dst.find_last_of('/') + 1);
  int dfd = open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    // Failures to open or sync the folder are not reported; the rename has already succeeded.
    fsync(dfd);
    close(dfd);
  }
}

}  // namespace plat::fs
