// Reading a response's headers, and the body's length against its
// Content-Length, the same on both targets: the HTTP clients frame a chunked
// body by its chunks and a plain one by its length, and neither compares the two.
#include <string>

#include "platform/Error.h"
#include "platform/Http.h"
#include "platform/PathText.h"

namespace plat::http {

std::string HeaderValue(const Response& response, std::string_view name) {
  for (const auto& [n, v] : response.headers)
    if (path::EqualsNoCaseAscii(n, name)) return v;
  return {};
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

}  // namespace plat::http
