#pragma once
// One blocking HTTP GET with custom headers: status, reason phrase, headers,
// and the body handed over in pieces as it arrives. WinHTTP on Windows, libcurl
// on POSIX. Each call uses its own client and connection; nothing is reused.
// The system's proxy settings apply (the user's proxy configuration on
// Windows, automatic configuration included; the proxy environment variables
// on POSIX). Certificates are verified against the system's trusted CAs.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace plat::http {

struct TRequest {
  // Absolute URL, already encoded: the path is sent exactly as given. The Host
  // header is the URL's host.
  std::string url;
  // Further request headers, sent as given.
  std::vector<std::pair<std::string, std::string>> headers;
  // Give up when no connection is made within this time, or when the server
  // sends nothing for this long once connected.
  std::chrono::milliseconds connectTimeout{60000};
  std::chrono::milliseconds idleTimeout{60000};
};

struct TResponse {
  int statusCode = 0;
  std::string reasonPhrase;
  // Every response header in arrival order, name and value trimmed of blanks.
  std::vector<std::pair<std::string, std::string>> headers;
};

// Receives the body in pieces, in order. An exception it raises ends the
// transfer and leaves Get unchanged.
using BodySink = std::function<void(const char* data, std::size_t size)>;

// Sends the request and streams the body of whatever status arrives into
// `body`. Raises plat::Exception, with the HTTP layer's own text, when no
// complete response arrives: no connection, a time-out, a lost connection, or
// a body shorter than its announced length.
TResponse Get(const TRequest& request, const BodySink& body);

}  // namespace plat::http
