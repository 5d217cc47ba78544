#pragma once
// The update run's view of the bucket: one object fetched by its key.
#include <cstddef>
#include <functional>
#include <string>

namespace korvan::update {

// Receives the body in pieces, in order. An exception it raises ends the
// fetch and leaves Fetch with it.
using BodySink = std::function<void(const char* data, std::size_t size)>;

struct FetchResult {
  int StatusCode = 0;
  std::string StatusMessage;  // the reason phrase of the status line
  std::string ErrorHead;      // the start of the body: an error document says what failed
};

// A session with the bucket, made once per run: what can be kept between
// fetches (credentials, a connection) lives here, not in each fetch.
class Storage {
 public:
  virtual ~Storage() = default;
  // Streams the body of whatever status arrives into `sink`. Raises when no
  // complete answer arrives (no connection, time-out, a body cut short).
  virtual FetchResult Fetch(const std::string& key, const BodySink& sink) = 0;
};

}  // namespace korvan::update
