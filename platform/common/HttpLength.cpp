// Reading a response's headers, and the body's length against its
// Content-Length, the same on both targets: the HTTP clients frame a chunked
// body by its chunks and a plain one by its length, and neither compares the two.
// Also the parts of a request that do not depend on the HTTP client.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "platform/Error.h"
#include "platform/Http.h"
#include "platform/PathText.h"

namespace plat::http {

std::string HeaderValue(const HeaderList& headers, std::string_view name) {
  for (const auto& [n, v] : headers)
    if (path::EqualsNoCaseAscii(n, name)) return v;
  return {};
}

std::string HeaderValue(const Response& response, std::string_view name) {
  return HeaderValue(response.headers, name);
}

long long DecimalValue(std::string_view value) {
  if (value.empty() || value.size() > 18) return -1;
  long long n = 0;
  for (char c : value) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

long long ContentLength(const Response& response) {
  return DecimalValue(HeaderValue(response, "Content-Length"));
}

void CheckBodyLength(const Response& response, long long received) {
  const long long announced = ContentLength(response);
  if (announced < 0 || received == announced) return;
  const std::string figures =
      " (" + std::to_string(announced) + " bytes announced, " + std::to_string(received) + " received)";
  if (received > announced)
    throw Exception("The server sent a longer body than its Content-Length" + figures);
  throw Exception("The server sent a shorter body than its Content-Length" + figures);
}

RequestBody RequestBody::FromBytes(std::string bytes) {
  auto held = std::make_shared<const std::string>(std::move(bytes));
  RequestBody body;
  body.length = static_cast<long long>(held->size());
  body.source = [held](long long offset, char* buffer, std::size_t size) -> std::size_t {
    if (offset < 0 || offset >= static_cast<long long>(held->size())) return 0;
    const std::size_t n = std::min(size, held->size() - static_cast<std::size_t>(offset));
    std::memcpy(buffer, held->data() + offset, n);
    return n;
  };
  return body;
}

Response Session::Get(const Request& request, const BodySink& body, const HeadSink& head) {
  return Send(request, body, head);
}

Response Send(const Request& request, const BodySink& body, const HeadSink& head) {
  return Session().Send(request, body, head);
}

Response Get(const Request& request, const BodySink& body, const HeadSink& head) {
  return Session().Send(request, body, head);
}

}  // namespace plat::http
