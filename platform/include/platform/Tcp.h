#pragma once
// A plain TCP connection for short exchanges with a server (a question and
// its answer), every step bounded by one deadline so that a silent peer cannot
// hold the caller. Winsock on Windows, BSD sockets on POSIX.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace plat::net {

class TcpStream {
 public:
  // Connects to host:port (a name or an address); every later call must end
  // by `deadline` too. Raises plat::Exception naming host and port when the
  // server cannot be reached in time.
  TcpStream(const std::string& host, std::uint16_t port, std::chrono::steady_clock::time_point deadline);
  TcpStream(TcpStream&& other) noexcept;
  TcpStream& operator=(TcpStream&& other) noexcept;
  TcpStream(const TcpStream&) = delete;
  TcpStream& operator=(const TcpStream&) = delete;
  ~TcpStream();

  void SendAll(std::string_view data);
  // Up to `max` bytes as soon as some arrive; "" when the server closed the
  // connection. Raises plat::Exception on a failure or at the deadline.
  std::string Receive(std::size_t max);

 private:
  void Close() noexcept;
  // A socket handle of either system (SOCKET is pointer-sized, int fits).
  std::intptr_t socket_;
  std::chrono::steady_clock::time_point deadline_;
};

}  // namespace plat::net
