/*
 * Opens a TCP connection to the first reachable address of a host and port, using non-blocking
 * sockets. One deadline is fixed at construction and bounds the connect wait and every later wait
 * in SendAll and Receive. Each of these waits goes through WaitFor, which polls for the remaining
 * time from LeftMs. Failures throw Exception with the system's error text. A move leaves the
 * source holding kNone, so only one object ever closes the socket.
 */
#include "platform/Tcp.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "platform/Error.h"

namespace plat::net {
namespace {

constexpr std::intptr_t kNone = -1;

// Milliseconds left before the deadline, for poll: 0 once it has passed.
int LeftMs(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // A passed deadline gives 0, so poll returns at once; the one-day cap keeps the cast to int in
  // range, e.g. 1500 ms left gives 1500.
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 24 * 3600 * 1000));
}

// Waits until the socket can do `events`; errno-style code on failure, ETIMEDOUT at the deadline.
int WaitFor(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    // After an EINTR the loop polls again with a freshly computed remaining time, so interruptions
    // never stretch the deadline.
    int n = poll(&p, 1, LeftMs(deadline));
    if (n > 0) return 0;
    if (n == 0) return ETIMEDOUT;
    if (errno != EINTR) return errno;
  }
}

}  // namespace

TcpStream::TcpStream(const std::string& host, std::uint16_t port,
                     std::chrono::steady_clock::time_point deadline)
    : socket_(kNone), deadline_(deadline) {
  const std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // The port is passed as decimal text, so no service-name lookup takes place.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found); rc != 0) {
    throw Exception("Cannot find " + where + ": " + gai_strerror(rc));
  }
  int error = 0;
  // The loop ends at the first connected socket; error keeps the last failure for the message.
  for (addrinfo* a = found; a != nullptr && socket_ == kNone; a = a->ai_next) {
    // Without blocking, connect returns EINPROGRESS instead of waiting, so the deadline can bound
    // it.
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      error = errno;
      continue;
    }
    if (connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      socket_ = fd;
      break;
    }
    error = errno;
    if (error == EINPROGRESS) {
      error = WaitFor(fd, POLLOUT, deadline_);
      socklen_t size = sizeof error;
      // Once the socket is writable, SO_ERROR holds the outcome of the connect, e.g. a refusal,
      // which poll itself does not report.
      if (error == 0 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error == 0) {
        socket_ = fd;
        break;
      }
    }
    ::close(fd);
  }
  freeaddrinfo(found);
  if (socket_ == kNone) throw Exception("Cannot connect to " + where + ": " + SystemErrorText(error));
}

TcpStream::TcpStream(TcpStream&& other) noexcept
    : socket_(std::exchange(other.socket_, kNone)), deadline_(other.deadline_) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    // The object's own socket is released before it takes the other's.
    Close();
    socket_ = std::exchange(other.socket_, kNone);
    deadline_ = other.deadline_;
  }
  return *this;
}

TcpStream::~TcpStream() { Close(); }

void TcpStream::Close() noexcept {
  if (socket_ != kNone) ::close(static_cast<int>(std::exchange(socket_, kNone)));
}

void TcpStream::SendAll(std::string_view data) {
  const int fd = static_cast<int>(socket_);
  while (!data.empty()) {
    // MSG_NOSIGNAL makes a closed peer give EPIPE, which is thrown, rather than raising SIGPIPE.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n >= 0) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    int error = errno;
    if (error == EINTR) continue;
    // A full send buffer waits for room until the deadline; ETIMEDOUT then throws.
    if (error == EAGAIN || error == EWOULDBLOCK) error = WaitFor(fd, POLLOUT, deadline_);
    if (error != 0) throw Exception("Cannot send to the server: " + SystemErrorText(error));
  }
}

std::string TcpStream::Receive(std::size_t max) {
  const int fd = static_cast<int>(socket_);
  std::string out(max, '\0');
  for (;;) {
    // The buffer is sized to max and shrunk to what arrived, e.g. 300 bytes from max 4096; 0 means
    // the peer closed, giving an empty string.
    ssize_t n = recv(fd, out.data(), out.size(), 0);
    if (n >= 0) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    int error = errno;
    if (error == EINTR) continue;
    if (error == EAGAIN || error == EWOULDBLOCK) error = WaitFor(fd, POLLIN, deadline_);
    if (error != 0) throw Exception("Cannot receive from the server: " + SystemErrorText(error));
  }
}

}  // namespace plat::net
