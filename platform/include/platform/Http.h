#pragma once
// Blocking HTTP requests (GET, HEAD, PUT, POST, DELETE, any method) with custom
// headers and an optional body sent with its Content-Length: status, reason phrase, headers, and
// the body handed over in pieces as it arrives. WinHTTP on Windows, libcurl on
// POSIX. A Session keeps its connections open between requests (HTTP/1.1
// keep-alive), so that a run of fetches pays the TCP and TLS set-up once per
// connection rather than once per file. The system's proxy settings apply (the user's proxy configuration on
// Windows, automatic configuration included; the proxy environment variables
// on POSIX). Certificates are verified against the system's trusted CAs.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat::http {

// Header fields in order, name and value.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// Receives a body in pieces, in order. An exception it raises ends the
// transfer and leaves Get unchanged.
using BodySink = std::function<void(const char* data, std::size_t size)>;

// Lets other threads stop one call. One per call; it must outlive the call.
class CallControl {
 public:
  CallControl() = default;
  CallControl(const CallControl&) = delete;
  CallControl& operator=(const CallControl&) = delete;

  // From any thread, before or during the call: the call ends promptly and
  // raises "The request was cancelled". Once cancelled, always cancelled.
  void Cancel();
  bool Cancelled() const;

 private:
  friend class Session;
  // The call under way says how a blocked wait of it is broken off; empty
  // when a cancel needs nothing more than the flag.
  bool Arm(std::function<void()> abort);  // false: already cancelled
  void Disarm();

  mutable std::mutex lock_;
  bool cancelled_ = false;
  std::function<void()> abort_;
};

// Fills `buffer` with up to `size` bytes of a request body, starting `offset`
// bytes into it, and returns how many it wrote (0 only at the end). Called in
// order from offset 0; called from 0 again when the request goes out anew. An
// exception it raises ends the call and leaves Send.
using BodySource = std::function<std::size_t(long long offset, char* buffer, std::size_t size)>;

// A request body: its length, sent as Content-Length, and where its bytes come
// from, pulled as they are sent (a file part is never read whole).
struct RequestBody {
  long long length = 0;
  BodySource source;

  // A small body held in memory.
  static RequestBody FromBytes(std::string bytes);
};

struct Request {
  // Absolute URL, already encoded: the path is sent exactly as given. The Host
  // header is the URL's host.
  std::string url;
  // Further request headers, sent as given.
  HeaderList headers;
  // Give up when no connection is made within this time, or when the server
  // sends nothing for this long once connected.
  std::chrono::milliseconds connectTimeout{60000};
  std::chrono::milliseconds idleTimeout{60000};
  // Optional: lets another thread stop the call.
  CallControl* control = nullptr;
  // The method word, sent as given. A HEAD's answer has no body, whatever its
  // Content-Length says.
  std::string method = "GET";
  // Optional. PUT and POST without one send Content-Length: 0.
  std::optional<RequestBody> body;
};

struct Response;
// Called once with the status line and headers of the response, before the
// first piece of its body reaches the body sink (or before Get returns, when
// the body is empty), so that the sink's owner can prepare for what the
// headers announce. An exception it raises ends the transfer and leaves Get.
using HeadSink = std::function<void(const Response& head)>;

struct Response {
  int statusCode = 0;
  std::string reasonPhrase;
  // Every response header in arrival order, name and value trimmed of blanks.
  HeaderList headers;
};

// A client whose connections outlive each request. Send may be called from
// several threads at once, each call blocking its own thread: a call takes an
// idle connection to the request's host when there is one and opens another
// otherwise, so K threads use at most K connections to one host, and calls
// one after another use one. A connection the server closed while it was idle
// is replaced before the request goes out, and a request whose connection
// turns out closed before any answer came is sent again on a new one, its body
// from the start. Closing the session closes its
// connections; it must outlive every call on it.
class Session {
 public:
  Session();
  ~Session();
  Session(Session&&) noexcept;
  Session& operator=(Session&&) noexcept;

  // Sends the request, its body included, and streams the body of whatever
  // status arrives into `body`. Raises plat::Exception, with the HTTP layer's
  // own text, when no complete response arrives: no connection, a time-out, a
  // lost connection, a body source that gave fewer bytes than its length, or a
  // body shorter than its Content-Length; and with a text of ours when the
  // body is longer than its Content-Length (a chunked body that says
  // otherwise). Redirects are not followed.
  Response Send(const Request& request, const BodySink& body, const HeadSink& head = {});
  // Send, kept for the callers that fetch.
  Response Get(const Request& request, const BodySink& body, const HeadSink& head = {});

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The same on a session of its own, closed when the call returns.
Response Send(const Request& request, const BodySink& body, const HeadSink& head = {});
Response Get(const Request& request, const BodySink& body, const HeadSink& head = {});

// The value of the response's first header of that name, in any letter case;
// empty when it has none.
std::string HeaderValue(const Response& response, std::string_view name);
// The same among any header fields.
std::string HeaderValue(const HeaderList& headers, std::string_view name);
// A header value that is a plain decimal count (no sign, at most 18 digits),
// or -1 when it is not one.
long long DecimalValue(std::string_view value);
// The value of the response's Content-Length, or -1 when it has none or it is
// not a number.
long long ContentLength(const Response& response);
// Raises when `received` body bytes are not what `response` announced.
void CheckBodyLength(const Response& response, long long received);

}  // namespace plat::http
