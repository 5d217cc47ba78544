// Registered window messages without a window system: one registry file per
// user, shared by all of the user's processes. Line n of the file holds the
// name registered as message 0xC000 + n. Every lookup and every addition runs
// under an exclusive flock on the file, so two processes registering the same
// new name at once still get one number.
#include "platform/Messages.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

namespace plat {
namespace {

constexpr std::uint32_t kFirstMessage = 0xC000;
constexpr std::uint32_t kLastMessage = 0xFFFF;
constexpr std::size_t kMaxName = 255;  // as the system's atom table allows

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// A folder of ours: made with mode 0700 when missing; an existing one must be
// a real folder owned by this user, so nobody else can plant the registry.
bool PrivateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::getuid();
}

std::string RegistryPath() {
  std::string folder;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && *runtime != '\0') {
    folder = std::string(runtime) + "/korvan";
  } else {
    folder = "/tmp/korvan-" + std::to_string(::getuid());
  }
  if (!PrivateFolder(folder)) return {};
  return folder + "/messages";
}

// Message names compare without regard to the case of ASCII letters, as the
// system's atom names do.
bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
    if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
    if (x != y) return false;
  }
  return true;
}

bool ReadAll(int fd, std::string& out) {
  if (::lseek(fd, 0, SEEK_SET) < 0) return false;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<std::size_t>(n));
  }
}

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::uint32_t RegisterWindowMessage(std::string_view name) {
  if (name.empty() || name.size() > kMaxName ||
      name.find_first_of(std::string_view("\n\0", 2)) != name.npos) {
    return 0;
  }
  const std::string path = RegistryPath();
  if (path.empty()) return 0;
  Fd file(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (file.get() < 0) return 0;
  int locked;
  do {
    locked = ::flock(file.get(), LOCK_EX);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) return 0;

  std::string content;
  if (!ReadAll(file.get(), content)) return 0;
  // A line cut short by a crash mid-append is no registration: drop it.
  const std::size_t complete = content.rfind('\n') == content.npos ? 0 : content.rfind('\n') + 1;
  std::uint32_t number = kFirstMessage;
  for (std::size_t start = 0; start < complete; ++number) {
    const std::size_t end = content.find('\n', start);
    if (SameName(std::string_view(content).substr(start, end - start), name)) return number;
    start = end + 1;
  }
  if (number > kLastMessage) return 0;
  if (complete != content.size() && ::ftruncate(file.get(), static_cast<off_t>(complete)) != 0) return 0;
  if (::lseek(file.get(), static_cast<off_t>(complete), SEEK_SET) < 0) return 0;
  std::string line(name);
  line += '\n';
  if (!WriteAll(file.get(), line)) return 0;
  return number;  // the lock goes with the descriptor
}

}  // namespace plat
