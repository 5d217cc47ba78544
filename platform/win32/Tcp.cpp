// Winsock's headers come before <windows.h>, which would otherwise bring the
// old socket API with it.
#include "platform/Tcp.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/Error.h"
#include "platform/win32/Wide.h"

namespace plat::net {
namespace {

// socket_ is held as std::intptr_t; kNone is INVALID_SOCKET in that type and is the value that
// means no socket is open.
constexpr std::intptr_t kNone = static_cast<std::intptr_t>(INVALID_SOCKET);

// Winsock is started once per process and left running until it exits.
void StartWinsock() {
  // std::call_once runs WSAStartup exactly once, even when the first calls race. started keeps its
  // result, so a failed start throws on every later call, not just the first.
  static std::once_flag once;
  static int started = -1;
  std::call_once(once, [] {
    WSADATA data;
    started = WSAStartup(MAKEWORD(2, 2), &data);
  });
  if (started != 0) throw Exception("Cannot start Windows Sockets: " + SystemErrorText(started));
}

// Sock turns the stored std::intptr_t back into the Winsock handle type for each API call.
SOCKET Sock(std::intptr_t s) { return static_cast<SOCKET>(s); }

// Waits until the socket can write (or has failed to connect) or can read;
// a Winsock code on failure, WSAETIMEDOUT at the deadline.
int WaitFor(SOCKET s, bool write, std::chrono::steady_clock::time_point deadline) {
  // This is the time left until the deadline. A deadline already past gives a negative count,
  // which is clamped to 0, so select only polls. The upper clamp keeps the seconds within a long;
  // for example, 2.5 s left gives us = 2500000 and tv = {2, 500000}.
  auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  long long us = std::clamp<long long>(left.count(), 0, 24LL * 3600 * 1000000);
  timeval tv{static_cast<long>(us / 1000000), static_cast<long>(us % 1000000)};
  fd_set ready, failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(s, &ready);
  FD_SET(s, &failed);
  // Winsock ignores the first argument. The socket goes in either the read set or the write set,
  // as write says. It is always in the exception set, which is where a failed non-blocking connect
  // is reported.
  int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &tv);
  if (n == SOCKET_ERROR) return WSAGetLastError();
  if (n == 0) return WSAETIMEDOUT;
  if (FD_ISSET(s, &failed)) {
    int error = 0;
    int size = sizeof error;
    // SO_ERROR reads the pending error. If it reads 0, WSAECONNREFUSED is returned instead, so a
    // socket in the failed set never counts as success.
    getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size);
    return error != 0 ? error : WSAECONNREFUSED;
  }
  return 0;
}

}  // namespace

// The host is resolved with GetAddrInfoW and each address is tried in the order returned. The
// first one to connect becomes socket_. The single deadline_ bounds all these attempts together,
// and later every SendAll and Receive wait as well.
TcpStream::TcpStream(const std::string& host, std::uint16_t port,
                     std::chrono::steady_clock::time_point deadline)
    : socket_(kNone), deadline_(deadline) {
  StartWinsock();
  const std::string where = host + ":" + std::to_string(port);
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const std::wstring wideHost = Widen(host);
  const std::wstring service = std::to_wstring(port);
  if (int rc = GetAddrInfoW(wideHost.c_str(), service.c_str(), &hints, &found); rc != 0) {
    throw Exception("Cannot find " + where + ": " + SystemErrorText(static_cast<std::uint32_t>(rc)));
  }
  // error keeps the code of the latest failed attempt, so the exception reports why the last
  // address tried failed.
  int error = 0;
  for (ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
    SOCKET s = socket(a->ai_family, a->ai_socktype, a->ai_protocol);
    if (s == INVALID_SOCKET) {
      error = WSAGetLastError();
      continue;
    }
    u_long nonBlocking = 1;
    // With the socket non-blocking, connect, send and recv return WSAEWOULDBLOCK instead of
    // blocking, and WaitFor then limits each wait to deadline_.
    ioctlsocket(s, FIONBIO, &nonBlocking);
    if (connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) == 0) {
      error = 0;
    } else {
      error = WSAGetLastError();
      // The connection is in progress: it is complete once the socket turns writable, and it has
      // failed if the socket lands in the failed set or the deadline passes.
      if (error == WSAEWOULDBLOCK) error = WaitFor(s, true, deadline_);
    }
    if (error == 0) {
      socket_ = static_cast<std::intptr_t>(s);
      break;
    }
    closesocket(s);
  }
  // The address list is freed before the throw below, so it is released whether or not any address
  // connected.
  FreeAddrInfoW(found);
  if (socket_ == kNone) {
    throw Exception("Cannot connect to " + where + ": " + SystemErrorText(static_cast<std::uint32_t>(error)));
  }
}

// The source is left holding kNone, so its destructor closes nothing.
TcpStream::TcpStream(TcpStream&& other) noexcept
    : socket_(std::exchange(other.socket_, kNone)), deadline_(other.deadline_) {}

TcpStream& TcpStream::operator=(TcpStream&& other) noexcept {
  if (this != &other) {
    // The socket held now is closed before the other's is taken. The self-check above keeps a
    // self-move from closing the socket it would keep.
    Close();
    socket_ = std::exchange(other.socket_, kNone);
    deadline_ = other.deadline_;
  }
  return *this;
}

TcpStream::~TcpStream() { Close(); }

void TcpStream::Close() noexcept {
  // socket_ is reset before closesocket runs, so a second Close, or the destructor after Close,
  // does nothing.
  if (socket_ != kNone) closesocket(Sock(std::exchange(socket_, kNone)));
}

// SendAll loops until every byte is accepted. Each send offers at most 1 MiB, so the length fits
// in an int, and a partial send removes only the n bytes taken; 3 MiB of data therefore takes at
// least three sends.
void TcpStream::SendAll(std::string_view data) {
  const SOCKET s = Sock(socket_);
  while (!data.empty()) {
    const int chunk = static_cast<int>(std::min<std::size_t>(data.size(), 1 << 20));
    int n = send(s, data.data(), chunk, 0);
    if (n != SOCKET_ERROR) {
      data.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    int error = WSAGetLastError();
    // When the send buffer is full, it waits until the socket is writable and then retries. If
    // deadline_ passes first, WSAETIMEDOUT is thrown.
    if (error == WSAEWOULDBLOCK) error = WaitFor(s, true, deadline_);
    if (error != 0) {
      throw Exception("Cannot send to the server: " + SystemErrorText(static_cast<std::uint32_t>(error)));
    }
  }
}

// Receive returns whatever one successful recv yields, at most min(max, 1 MiB) bytes. An empty
// result means the peer closed the connection. When nothing is ready yet, it waits for readability
// until deadline_.
std::string TcpStream::Receive(std::size_t max) {
  const SOCKET s = Sock(socket_);
  std::string out(std::min<std::size_t>(max, 1 << 20), '\0');
  for (;;) {
    int n = recv(s, out.data(), static_cast<int>(out.size()), 0);
    if (n != SOCKET_ERROR) {
      out.resize(static_cast<std::size_t>(n));
      return out;
    }
    int error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) error = WaitFor(s, false, deadline_);
    if (error != 0) {
      throw Exception("Cannot receive from the server: " +
                      SystemErrorText(static_cast<std::uint32_t>(error)));
    }
  }
}

}  // namespace plat::net
