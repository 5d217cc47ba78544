// HTTP requests through libcurl; the proxy environment variables (http_proxy,
// https_proxy, no_proxy) are honoured by libcurl itself.
//
// A session is a pool of easy handles, one checked out per call. An easy
// handle keeps its own connection cache, so a handle that goes back to the
// pool keeps its connection for the next call, and a call never shares a
// handle with another thread. libcurl does not support one connection cache
// (a share of CURL_LOCK_DATA_CONNECT) used by concurrent threads; what it does
// share between threads, under our locks, is the DNS cache and the TLS
// sessions, so that a second connection resumes the first one's session.
#include "platform/Http.h"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/PathText.h"

namespace plat::http {
namespace {

constexpr const char* kCancelled = "The request was cancelled";

struct CurlFree {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistFree {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct ShareFree {
  void operator()(CURLSH* s) const { curl_share_cleanup(s); }
};
using Curl = std::unique_ptr<CURL, CurlFree>;
using Slist = std::unique_ptr<curl_slist, SlistFree>;
using Share = std::unique_ptr<CURLSH, ShareFree>;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
      throw Exception("libcurl could not be initialised.");
  });
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// State of one transfer, shared with libcurl's callbacks.
struct Transfer {
  const BodySink* sink = nullptr;
  const HeadSink* head = nullptr;
  bool headGiven = false;
  long long received = 0;
  Response response;
  std::exception_ptr sinkError;
  std::chrono::milliseconds idleTimeout{};
  std::chrono::steady_clock::time_point lastActivity;
  curl_off_t lastReceived = -1;
  bool idleExpired = false;
  const CallControl* control = nullptr;
  bool cancelled = false;
  // The request body, pulled from `sent` on; libcurl seeks back to 0 when it
  // sends the request again on a new connection.
  const RequestBody* upload = nullptr;
  long long sent = 0;
  std::exception_ptr sourceError;
};

// "HTTP/1.1 404 Not Found" starts a new response (after a 100 Continue, say).
void HeaderLine(Transfer& t, std::string_view line) {
  line = Trim(line);
  if (line.empty()) return;
  if (line.starts_with("HTTP/")) {
    t.response = Response{};
    auto sp = line.find(' ');
    if (sp == std::string_view::npos) return;
    std::string_view rest = Trim(line.substr(sp + 1));
    auto sp2 = rest.find(' ');
    std::string_view code = rest.substr(0, sp2);
    int value = 0;
    for (char c : code) {
      if (c < '0' || c > '9') break;
      value = value * 10 + (c - '0');
    }
    t.response.statusCode = value;
    t.response.reasonPhrase = sp2 == std::string_view::npos ? "" : std::string(Trim(rest.substr(sp2 + 1)));
    return;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return;
  std::string name(Trim(line.substr(0, colon))), value(Trim(line.substr(colon + 1)));
  t.response.headers.emplace_back(std::move(name), std::move(value));
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  HeaderLine(*static_cast<Transfer*>(user), std::string_view(data, size * count));
  return size * count;
}

// The head goes out once, before the body: by then every header of the final
// response has arrived.
void GiveHead(Transfer& t) {
  if (t.headGiven) return;
  t.headGiven = true;
  if (*t.head) (*t.head)(t.response);
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  try {
    GiveHead(t);
    t.received += static_cast<long long>(size * count);
    (*t.sink)(data, size * count);
  } catch (...) {
    t.sinkError = std::current_exception();
    return 0;  // ends the transfer with a write error
  }
  return size * count;
}

size_t OnRead(char* buffer, size_t size, size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const long long left = t.upload->length - t.sent;
  if (left <= 0) return 0;
  const std::size_t want =
      static_cast<std::size_t>(std::min<long long>(left, static_cast<long long>(size * count)));
  try {
    std::size_t got = t.upload->source(t.sent, buffer, want);
    if (got == 0 || got > want)
      throw Exception("The request body's source gave " + std::string(got == 0 ? "fewer" : "more") +
                      " bytes than its length");
    t.sent += static_cast<long long>(got);
    return got;
  } catch (...) {
    t.sourceError = std::current_exception();
    return CURL_READFUNC_ABORT;
  }
}

int OnSeek(void* user, curl_off_t offset, int origin) {
  auto& t = *static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > t.upload->length) return CURL_SEEKFUNC_FAIL;
  t.sent = offset;
  return CURL_SEEKFUNC_OK;
}

// The connection is up: from here the idle clock runs.
int OnConnected(void* user, char*, char*, int, int) {
  auto& t = *static_cast<Transfer*>(user);
  t.lastActivity = std::chrono::steady_clock::now();
  t.lastReceived = 0;
  return CURL_PREREQFUNC_OK;
}

int OnProgress(void* user, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& t = *static_cast<Transfer*>(user);
  // Bytes going out count as activity as much as bytes coming in.
  const curl_off_t received = downloaded + uploaded;
  // Called while data flows and about once a second while none does: a
  // cancel is seen within that.
  if (t.control && t.control->Cancelled()) {
    t.cancelled = true;
    return 1;  // abort
  }
  if (t.lastReceived < 0) return 0;  // still connecting: the connect time-out applies
  auto now = std::chrono::steady_clock::now();
  if (received != t.lastReceived) {
    t.lastReceived = received;
    t.lastActivity = now;
    return 0;
  }
  if (now - t.lastActivity >= t.idleTimeout) {
    t.idleExpired = true;
    return 1;  // abort
  }
  return 0;
}

template <typename T>
void Set(CURL* c, CURLoption option, T value) {
  if (curl_easy_setopt(c, option, value) != CURLE_OK) throw Exception("libcurl refused an option.");
}

// Locks for the data the share holds, one per kind, as libcurl asks.
struct ShareLocks {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
};

void LockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].lock();
}

void UnlockShared(CURL*, curl_lock_data data, void* user) {
  static_cast<ShareLocks*>(user)->locks[data].unlock();
}

}  // namespace

struct Session::Impl {
  // Destroyed bottom up: the easy handles leave the share before it goes,
  // and the share may take its locks while it goes.
  ShareLocks locks;
  Share share;
  std::mutex poolLock;
  std::vector<Curl> idle;  // the last one back is the next one out

  Impl() {
    GlobalInit();
    share.reset(curl_share_init());
    if (!share) throw Exception("libcurl could not create a session.");
    CURLSH* sh = share.get();
    if (curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, &LockShared) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, &UnlockShared) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_USERDATA, &locks) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK ||
        curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) != CURLSHE_OK) {
      throw Exception("libcurl could not create a session.");
    }
  }

  Curl CheckOut() {
    {
      std::lock_guard<std::mutex> hold(poolLock);
      if (!idle.empty()) {
        Curl c = std::move(idle.back());
        idle.pop_back();
        return c;
      }
    }
    Curl c(curl_easy_init());
    if (!c) throw Exception("libcurl could not create a request.");
    Set(c.get(), CURLOPT_SHARE, share.get());
    return c;
  }

  // One easy handle of the pool for the length of a call.
  class Lease {
   public:
    explicit Lease(Impl& pool) : pool_(pool), curl_(pool.CheckOut()) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease() { pool_.CheckIn(std::move(curl_)); }
    CURL* Get() const { return curl_.get(); }

   private:
    Impl& pool_;
    Curl curl_;
  };

  void CheckIn(Curl c) noexcept {
    // The options of this call point into its own frame: forget them, keep
    // the connection.
    curl_easy_reset(c.get());
    std::lock_guard<std::mutex> hold(poolLock);
    try {
      idle.push_back(std::move(c));
    } catch (...) {
      // No room to keep it: it closes its connection as it goes.
    }
  }
};

Session::Session() : impl_(std::make_unique<Impl>()) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Response Session::Send(const Request& request, const BodySink& body, const HeadSink& head) {
  if (!impl_) throw Exception("The HTTP session was moved away.");
  CallControl* control = request.control;
  if (control && !control->Arm({})) throw Exception(kCancelled);
  struct DisarmOnReturn {
    CallControl* control;
    ~DisarmOnReturn() {
      if (control) control->Disarm();
    }
  } disarm{control};
  Impl::Lease lease(*impl_);
  CURL* c = lease.Get();

  Transfer t;
  t.sink = &body;
  t.control = control;
  t.head = &head;
  t.idleTimeout = request.idleTimeout;
  char errorText[CURL_ERROR_SIZE] = {};

  Slist headers;
  auto addHeader = [&headers](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) throw Exception("libcurl could not store a header.");
    headers.release();
    headers.reset(grown);
  };
  bool expectGiven = false;
  for (const auto& [name, value] : request.headers) {
    addHeader(name + ": " + value);
    if (path::EqualsNoCaseAscii(name, "Expect")) expectGiven = true;
  }

  Set(c, CURLOPT_URL, request.url.c_str());
  const std::string& method = request.method;
  const bool isHead = method == "HEAD";
  const RequestBody noBody;
  if (method == "GET" && !request.body) {
    Set(c, CURLOPT_HTTPGET, 1L);
  } else if (isHead && !request.body) {
    Set(c, CURLOPT_NOBODY, 1L);
  } else if (request.body || method == "PUT" || method == "POST") {
    // An upload of a known length goes with Content-Length, never chunked.
    t.upload = request.body ? &*request.body : &noBody;
    if (t.upload->length < 0 || (t.upload->length > 0 && !t.upload->source))
      throw Exception("The request body has no source or a negative length.");
    Set(c, CURLOPT_UPLOAD, 1L);
    Set(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(t.upload->length));
    Set(c, CURLOPT_READFUNCTION, &OnRead);
    Set(c, CURLOPT_READDATA, &t);
    Set(c, CURLOPT_SEEKFUNCTION, &OnSeek);
    Set(c, CURLOPT_SEEKDATA, &t);
    Set(c, CURLOPT_CUSTOMREQUEST, method.c_str());
    // The body follows the headers at once, as WinHTTP sends it.
    if (!expectGiven) addHeader("Expect:");
  } else {
    Set(c, CURLOPT_HTTPGET, 1L);
    Set(c, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  // The path is the object's name: keep "." and ".." segments as they are.
  Set(c, CURLOPT_PATH_AS_IS, 1L);
  // HTTP/1.1 carries the reason phrase that callers show to the user.
  Set(c, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  Set(c, CURLOPT_HTTPHEADER, headers.get());
  Set(c, CURLOPT_FOLLOWLOCATION, 0L);
  Set(c, CURLOPT_SSL_VERIFYPEER, 1L);
  Set(c, CURLOPT_SSL_VERIFYHOST, 2L);
  Set(c, CURLOPT_NOSIGNAL, 1L);
  Set(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  Set(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request.connectTimeout.count()));
  Set(c, CURLOPT_ERRORBUFFER, errorText);
  Set(c, CURLOPT_HEADERFUNCTION, &OnHeader);
  Set(c, CURLOPT_HEADERDATA, &t);
  Set(c, CURLOPT_WRITEFUNCTION, &OnBody);
  Set(c, CURLOPT_WRITEDATA, &t);
  Set(c, CURLOPT_PREREQFUNCTION, &OnConnected);
  Set(c, CURLOPT_PREREQDATA, &t);
  Set(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
  Set(c, CURLOPT_XFERINFODATA, &t);
  Set(c, CURLOPT_NOPROGRESS, 0L);

  CURLcode rc = curl_easy_perform(c);
  if (t.cancelled) throw Exception(kCancelled);
  if (t.sinkError) std::rethrow_exception(t.sinkError);
  if (t.sourceError) std::rethrow_exception(t.sourceError);
  if (t.idleExpired) {
    throw Exception("Operation timed out: the server sent nothing for " +
                    std::to_string(request.idleTimeout.count()) + " milliseconds");
  }
  if (rc != CURLE_OK) {
    throw Exception(errorText[0] ? std::string(errorText) : std::string(curl_easy_strerror(rc)));
  }
  if (!isHead) CheckBodyLength(t.response, t.received);
  GiveHead(t);
  return std::move(t.response);
}

}  // namespace plat::http
