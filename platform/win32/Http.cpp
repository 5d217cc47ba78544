// HTTP GET through WinHTTP, synchronous. One session, connection and request
// per call. The proxy is the user's configuration (as Internet Options sets
// it), with automatic detection and configuration scripts resolved for the URL.
#include "platform/Http.h"

#include "Win32.h"
// After Win32.h (windows.h), which defines its types.
#include <winhttp.h>

#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "platform/Encoding.h"
#include "platform/Error.h"

namespace plat::http {
namespace {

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

class THandle {
 public:
  explicit THandle(HINTERNET h) : h_(h) {
    if (!h_) FailLast();
  }
  THandle(THandle&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  THandle& operator=(THandle&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  THandle(const THandle&) = delete;
  THandle& operator=(const THandle&) = delete;
  ~THandle() {
    if (h_) WinHttpCloseHandle(h_);
  }
  HINTERNET Get() const { return h_; }

 private:
  HINTERNET h_ = nullptr;
};

// Strings that WinHTTP allocates for proxy settings, released with GlobalFree.
struct TGlobalText {
  wchar_t* p = nullptr;
  TGlobalText() = default;
  TGlobalText(const TGlobalText&) = delete;
  TGlobalText& operator=(const TGlobalText&) = delete;
  ~TGlobalText() {
    if (p) GlobalFree(p);
  }
};

// Applies the current user's proxy configuration to the request.
void ApplyUserProxy(HINTERNET session, HINTERNET request, const std::wstring& url) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return;  // none configured: the default applies
  TGlobalText autoUrl, proxy, bypass;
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
      TGlobalText p, b;
      p.p = info.lpszProxy;
      b.p = info.lpszProxyBypass;
      WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
      return;
    }
    // Discovery failed: fall back to the fixed proxy, if any.
  }
  if (proxy.p) {
    WINHTTP_PROXY_INFO info{};
    info.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    info.lpszProxy = proxy.p;
    info.lpszProxyBypass = bypass.p;
    WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &info, sizeof info);
  }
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

TResponse Get(const TRequest& request, const BodySink& body) {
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

  THandle session(WinHttpOpen(L"KorvanZentaro", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0));
  const int connectMs = static_cast<int>(request.connectTimeout.count());
  const int idleMs = static_cast<int>(request.idleTimeout.count());
  if (!WinHttpSetTimeouts(session.Get(), connectMs, connectMs, idleMs, idleMs)) FailLast();
  THandle connection(WinHttpConnect(session.Get(), host.c_str(), parts.nPort, 0));
  // The path is sent exactly as encoded by the caller.
  DWORD flags =
      WINHTTP_FLAG_ESCAPE_DISABLE | WINHTTP_FLAG_ESCAPE_DISABLE_QUERY | (secure ? WINHTTP_FLAG_SECURE : 0);
  THandle req(WinHttpOpenRequest(connection.Get(), L"GET", path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                 WINHTTP_DEFAULT_ACCEPT_TYPES, flags));
  SetTimeoutOption(req.Get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, static_cast<DWORD>(idleMs));
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
  WinHttpSetOption(req.Get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  ApplyUserProxy(session.Get(), req.Get(), url);

  for (const auto& [name, value] : request.headers) {
    std::wstring line = Widen(name + ": " + value);
    if (!WinHttpAddRequestHeaders(req.Get(), line.c_str(), static_cast<DWORD>(line.size()),
                                  WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE)) {
      FailLast();
    }
  }
  if (!WinHttpSendRequest(req.Get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0)) {
    FailLast();
  }
  if (!WinHttpReceiveResponse(req.Get(), nullptr)) FailLast();

  TResponse response;
  DWORD status = 0, size = sizeof status;
  if (!WinHttpQueryHeaders(req.Get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                           WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX)) {
    FailLast();
  }
  response.statusCode = static_cast<int>(status);
  response.reasonPhrase = std::string(Trim(Narrow(QueryText(req.Get(), WINHTTP_QUERY_STATUS_TEXT))));

  // Raw headers: the status line, then one header a line.
  long long announced = -1;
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
    if (_stricmp(name.c_str(), "Content-Length") == 0) announced = std::strtoll(value.c_str(), nullptr, 10);
    response.headers.emplace_back(std::move(name), std::move(value));
  }

  std::vector<char> buffer(64 * 1024);
  long long received = 0;
  for (;;) {
    DWORD got = 0;
    if (!WinHttpReadData(req.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got)) FailLast();
    if (got == 0) break;
    received += got;
    body(buffer.data(), got);
  }
  // WinHTTP may report a dropped connection as an ordinary end of the body.
  if (announced >= 0 && received < announced) Fail(ERROR_WINHTTP_CONNECTION_ERROR);
  return response;
}

}  // namespace plat::http
