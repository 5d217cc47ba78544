#include "platform/Console.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/Error.h"

namespace plat::console {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void UseUtf8Output() {}

bool ErrorIsTerminal() { return isatty(STDERR_FILENO) == 1; }

std::string UserStateFolder(const std::string& posixName, const std::string&) {
  const char* state = std::getenv("XDG_STATE_HOME");
  if (state && *state == '/') return std::string(state) + "/" + posixName;
  const char* home = std::getenv("HOME");
  if (home && *home) return std::string(home) + "/.local/state/" + posixName;
  return {};
}

void SetEnvironment(const std::string& name, const std::string& value) {
  if (::setenv(name.c_str(), value.c_str(), 1) != 0)
    throw plat::Exception("The environment variable " + name + " cannot be set: " + std::strerror(errno));
}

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
  if (written && ::fsync(fd) != 0) written = false, error = errno;
  if (::close(fd) != 0 && written) written = false, error = errno;
  if (!written) {
    ::unlink(path.c_str());  // half a file is none
    throw plat::Exception(name + " could not be written: " + std::strerror(error));
  }
}

}  // namespace plat::console
