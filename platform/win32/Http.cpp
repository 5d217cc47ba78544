// HTTP requests through WinHTTP, synchronous. A session is one WinHTTP session
// handle, which pools the connections of its requests (kept alive, handed to
// the next request to the same server, replaced when the server closed them
// while idle), with one connect handle per server; each call makes its own
// request handle, so calls may run on several threads at once. The proxy is
// the user's configuration (as Internet Options sets it), with automatic
// detection and configuration scripts resolved once per server and session.
#include "platform/Http.h"

#include "platform/win32/Handle.h"
#include "platform/win32/Win32.h"
// After Win32.h (windows.h), which defines its types.
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "platform/Error.h"
#include "platform/win32/Wide.h"

namespace plat::http {
namespace {

constexpr const char* kCancelled = "The request was cancelled";

std::string_view Trim(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// WinHTTP's message for its error codes; Wine ships no message table for
// them, so the common ones are spelt out here.
std::string ErrorText(DWORD code) {
  wchar_t* buffer = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                               FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           GetModuleHandleW(L"winhttp.dll"), code, 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                           nullptr);
  if (n > 0 && buffer) {
    std::string text(Trim(Narrow(std::wstring_view(buffer, n))));
    LocalFree(buffer);
    if (!text.empty()) return text;
  }
  if (buffer) LocalFree(buffer);
  switch (code) {
    case ERROR_WINHTTP_TIMEOUT:
    case 10060:  // WSAETIMEDOUT, as Wine reports a receive time-out
      return "The operation timed out";
    case ERROR_WINHTTP_NAME_NOT_RESOLVED:
      return "The server name or address could not be resolved";
    case ERROR_WINHTTP_CANNOT_CONNECT:
      return "A connection with the server could not be established";
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case 10054:       // WSAECONNRESET
    case 0x80090318:  // SEC_E_INCOMPLETE_MESSAGE: Wine's word for a TLS stream cut off
      return "The connection with the server was reset or terminated, or an incompatible SSL protocol was "
             "encountered";
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
      return "The server response could not be parsed";
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
      return "An error occurred in the secure channel support";
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
      return "A security error occurred";
    default:
      return "WinHTTP error " + std::to_string(code);
  }
}

[[noreturn]] void Fail(DWORD code) { throw Exception(ErrorText(code)); }
[[noreturn]] void FailLast() { Fail(GetLastError()); }

struct InternetHandleTraits {
  using Type = HINTERNET;
  static bool Owns(HINTERNET h) { return h != nullptr; }
  static void Close(HINTERNET h) { WinHttpCloseHandle(h); }
};
using InternetHandle = win32::UniqueHandle<InternetHandleTraits>;

// A handle a WinHTTP call just made; raises with that call's error when there is none.
InternetHandle Made(HINTERNET h) {
  if (!h) FailLast();
  return InternetHandle(h);
}

// Strings that WinHTTP allocates for proxy settings, released with GlobalFree.
struct GlobalText {
  wchar_t* p = nullptr;
  GlobalText() = default;
  GlobalText(const GlobalText&) = delete;
  GlobalText& operator=(const GlobalText&) = delete;
  ~GlobalText() {
    if (p) GlobalFree(p);
  }
};

// A proxy decision for one server, kept by value.
struct ProxyChoice {
  bool set = false;  // false: the session's default (no proxy configured)
  DWORD accessType = WINHTTP_ACCESS_TYPE_NO_PROXY;
  std::wstring proxy, bypass;

  static ProxyChoice From(const WINHTTP_PROXY_INFO& info) {
    ProxyChoice c;
    c.set = true;
    c.accessType = info.dwAccessType;
    if (info.lpszProxy) c.proxy = info.lpszProxy;
    if (info.lpszProxyBypass) c.bypass = info.lpszProxyBypass;
    return c;
  }

  void ApplyTo(HINTERNET request) const {
    if (!set) return;
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = accessType;
    info.lpszProxy = proxy.empty() ? nullptr : const_cast<wchar_t*>(proxy.c_str());
    info.lpszProxyBypass = bypass.empty() ? nullptr : const_cast<wchar_t*>(bypass.c_str());
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
  }
};

// The current user's proxy configuration for `url`.
ProxyChoice UserProxyFor(HINTERNET session, const std::wstring& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return {};  // none configured: the default applies
  GlobalText autoUrl, proxy, bypass;
  autoUrl.p = ie.lpszAutoConfigUrl;
  proxy.p = ie.lpszProxy;
  bypass.p = ie.lpszProxyBypass;

  if (ie.fAutoDetect || autoUrl.p) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (autoUrl.p) {
      options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = autoUrl.p;
    }
    if (ie.fAutoDetect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (WinHttpGetProxyForUrl(session, url.c_str(), &options, &info)) {
      GlobalText p, b;
      p.p = info.lpszProxy;
      b.p = info.lpszProxyBypass;
      return ProxyChoice::From(info);
    }
    // Discovery failed: fall back to the fixed proxy, if any.
  }
  if (proxy.p) {
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = proxy.p;
    info.lpszProxyBypass = bypass.p;
    return ProxyChoice::From(info);
  }
  return {};
}

std::wstring QueryText(HINTERNET request, DWORD what) {
  DWORD size = 0;
  WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size, WINHTTP_NO_HEADER_INDEX);
  if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || size == 0) return {};
  std::wstring text(size / sizeof(wchar_t), L'\0');
  if (!WinHttpQueryHeaders(request, what, WINHTTP_HEADER_NAME_BY_INDEX, text.data(), &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return {};
  }
  text.resize(size / sizeof(wchar_t));
  return text;
}

void SetTimeoutOption(HINTERNET h, DWORD option, DWORD ms) { WinHttpSetOption(h, option, &ms, sizeof ms); }

}  // namespace

struct Session::Impl {
  InternetHandle session;
  std::mutex connectLock;
  std::map<std::pair<std::wstring, INTERNET_PORT>, InternetHandle> connects;
  // Held while a server's proxy is worked out, so that calls starting together
  // wait for one discovery rather than each making its own.
  std::mutex proxyLock;
  std::map<std::wstring, ProxyChoice> proxies;  // by scheme, host and port

  Impl()
      : session(Made(WinHttpOpen(L"KorvanZentaro", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0))) {
    // As many connections to a server as calls run at once, whatever the
    // system's default.
    DWORD unlimited = INFINITE;
    WinHttpSetOption(session.Get(), WINHTTP_OPTION_MAX_CONNS_PER_SERVER, &unlimited, sizeof unlimited);
  }

  // The connect handle of a server: WinHttpConnect opens nothing yet, it
  // names the server whose pooled connections the requests use.
  HINTERNET ConnectTo(const std::wstring& host, INTERNET_PORT port) {
    std::lock_guard<std::mutex> hold(connectLock);
    auto found = connects.find({host, port});
    if (found == connects.end())
      found =
          connects
              .emplace(std::make_pair(host, port), Made(WinHttpConnect(session.Get(), host.c_str(), port, 0)))
              .first;
    return found->second.Get();
  }

  ProxyChoice ProxyFor(const std::wstring& origin, const std::wstring& url) {
    std::lock_guard<std::mutex> hold(proxyLock);
    auto found = proxies.find(origin);
    if (found == proxies.end()) found = proxies.emplace(origin, UserProxyFor(session.Get(), url)).first;
    return found->second;
  }
};

Session::Session() : impl_(std::make_unique<Impl>()) {}
Session::~Session() = default;
Session::Session(Session&&) noexcept = default;
Session& Session::operator=(Session&&) noexcept = default;

Response Session::Send(const Request& request, const BodySink& body, const HeadSink& head) {
  if (!impl_) throw Exception("The HTTP session was moved away.");
  std::wstring url = Widen(request.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) FailLast();
  std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  std::wstring path(parts.lpszUrlPath, parts.dwUrlPathLength);
  path.append(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  if (path.empty()) path = L"/";
  bool secure = parts.nScheme == INTERNET_SCHEME_HTTPS;

  HINTERNET connection = impl_->ConnectTo(host, parts.nPort);
  // The path is sent exactly as encoded by the caller.
  DWORD flags =
      WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (secure ? WINHTTP_FLAG_SECURE : 0);
  const std::wstring verb = Widen(request.method);
  const bool isHead = request.method == "HEAD";
  const RequestBody* upload = request.body ? &*request.body : nullptr;
  if (upload &&
      (upload->length < 0 || upload->length > 0xFFFFFFFFLL || (upload->length > 0 && !upload->source)))
    throw Exception("The request body has no source, or a length WinHTTP cannot send.");
  // A cancel from another thread closes the request handle, which breaks off
  // the call blocked on it (Wine 8 lets a blocked socket read go on until data
  // or its time-out, then fails it); from then on the handle is not ours to
  // close.
  CallControl* control = request.control;
  InternetHandle req;
  std::atomic<bool> closedByCancel{false};
  struct DisarmOnReturn {
    CallControl* control;
    InternetHandle& req;
    std::atomic<bool>& closed;
    ~DisarmOnReturn() {
      if (!control) return;
      control->Disarm();
      if (closed) req.Release();
    }
  } disarm{control, req, closedByCancel};
  // Whatever failed after a cancel failed because of it. Checked before each
  // call too, so that a closed handle is not used again.
  auto cancelled = [control] { return control && control->Cancelled(); };
  auto failLast = [&] {
    if (cancelled()) throw Exception(kCancelled);
    FailLast();
  };
  // The time-outs are the request's own: other calls on the session may ask for others.
  const int connectMs = static_cast<int>(request.connectTimeout.count());
  const int idleMs = static_cast<int>(request.idleTimeout.count());
  std::wstring origin = (secure ? L"https://" : L"http://") + host + L":" + std::to_wstring(parts.nPort);
  const ProxyChoice proxy = impl_->ProxyFor(origin, url);
  std::vector<char> buffer(64 * 1024);

  // One request handle per attempt. A request with a body is sent a second
  // time, on a new connection and its body from the start, when the first
  // attempt lost its connection before any answer: a kept-alive connection
  // the server closed while it was idle.
  for (int attempt = 0;; ++attempt) {
    if (req) {
      if (control) control->Disarm();
      if (closedByCancel) throw Exception(kCancelled);
      req.Reset();
    }
    req = Made(WinHttpOpenRequest(connection, verb.c_str(), path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                  WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
    const HINTERNET handle = req.Get();
    if (control && !control->Arm([handle, &closedByCancel] {
          closedByCancel = true;
          WinHttpCloseHandle(handle);
        })) {
      throw Exception(kCancelled);
    }
    if (!WinHttpSetTimeouts(req.Get(), connectMs, connectMs, idleMs, idleMs)) failLast();
    SetTimeoutOption(req.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(idleMs));
    DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(req.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
    proxy.ApplyTo(req.Get());

    for (const auto& [name, value] : request.headers) {
      std::wstring line = Widen(name + ": " + value);
      if (!WinHttpAddRequestHeaders(req.Get(), line.c_str(), static_cast<DWORD>(line.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
        failLast();
      }
    }
    if (cancelled()) throw Exception(kCancelled);
    const DWORD total = upload ? static_cast<DWORD>(upload->length) : 0;
    // Only a lost connection is worth a second attempt; the rest raises.
    auto lostConnection = [&] {
      const DWORD code = GetLastError();
      if (cancelled()) throw Exception(kCancelled);
      const bool lost = code == ERROR_WINHTTP_CONNECTION_ERROR || code == 10054 || code == 0x80090318;
      if (!upload || attempt > 0 || !lost) Fail(code);
    };
    if (!WinHttpSendRequest(req.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, total,
                            0)) {
      lostConnection();
      continue;
    }
    bool sentWhole = true;
    for (long long offset = 0; upload && offset < upload->length;) {
      if (cancelled()) throw Exception(kCancelled);
      const std::size_t want = static_cast<std::size_t>(
          std::min<long long>(upload->length - offset, static_cast<long long>(buffer.size())));
      const std::size_t got = upload->source(offset, buffer.data(), want);
      if (got == 0 || got > want) {
        throw Exception("The request body's source gave " + std::string(got == 0 ? "fewer" : "more") +
                        " bytes than its length");
      }
      DWORD written = 0;
      if (!WinHttpWriteData(req.Get(), buffer.data(), static_cast<DWORD>(got), &written)) {
        lostConnection();
        sentWhole = false;
        break;
      }
      offset += static_cast<long long>(got);
    }
    if (!sentWhole) continue;
    if (!WinHttpReceiveResponse(req.Get(), nullptr)) {
      lostConnection();
      continue;
    }
    break;
  }

  Response response;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    failLast();
  }
  response.statusCode = static_cast<int>(status);
  response.reasonPhrase = std::string(Trim(Narrow(QueryText(req.Get(), WINHTTP_QUERY_STATUS_TEXT))));

  // Raw headers: the status line, then one header a line.
  std::string raw = Narrow(QueryText(req.Get(), WINHTTP_QUERY_RAW_HEADERS_CRLF));
  std::string_view rest(raw);
  bool first = true;
  while (!rest.empty()) {
    auto eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view{} : rest.substr(eol + 1);
    if (first) {
      first = false;
      continue;
    }
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name(Trim(line.substr(0, colon)));
    std::string value(Trim(line.substr(colon + 1)));
    response.headers.emplace_back(std::move(name), std::move(value));
  }
  // A HEAD's answer announces the length of a body it does not carry.
  const long long announced = isHead ? -1 : ContentLength(response);

  if (head) head(response);

  long long received = 0;
  for (;;) {
    DWORD got = 0;
    if (cancelled()) throw Exception(kCancelled);
    if (!WinHttpReadData(req.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got)) failLast();
    if (got == 0) break;
    received += got;
    body(buffer.data(), got);
  }
  if (cancelled()) throw Exception(kCancelled);
  // WinHTTP may report a dropped connection as an ordinary end of the body.
  if (announced >= 0 && received < announced) Fail(ERROR_WINHTTP_CONNECTION_ERROR);
  if (!isHead) CheckBodyLength(response, received);
  return response;
}

}  // namespace plat::http
