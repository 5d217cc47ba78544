#pragma once
// The update run's view of the bucket: one object fetched by its key.
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

namespace korvan::update {

// Receives the body in pieces, in order. An exception it raises ends the
// fetch and leaves Fetch with it.
using BodySink = std::function<void(const char* data, std::size_t size)>;

struct FetchResult {
  int StatusCode = 0;
  std::string StatusMessage;  // the reason phrase of the status line
  std::string ErrorHead;      // the start of the body: an error document says what failed
  // For a 200 answer whose body no digest could be checked against: why (a
  // multipart ETag and no checksum, say). Empty when it was checked.
  std::string NotCheckable;
};

// The run's hold on one fetch, which may be under way on another thread.
// Every member may be called from any thread.
class FetchControl {
 public:
  FetchControl() = default;
  FetchControl(const FetchControl&) = delete;
  FetchControl& operator=(const FetchControl&) = delete;

  // The fetch is no longer wanted: it ends promptly and raises.
  void Stop();
  bool Stopped() const;
  // For the storage: how to break off its transfer, called at once when the
  // fetch was already stopped; an empty one when the transfer is over. The
  // break-off runs under a lock that this call also takes, so that once it
  // returns, a break-off under way has ended.
  void OnStop(std::function<void()> breakOff);
  // For the storage: the length the answer announced, told before its first
  // body byte; -1 when it announced none.
  void Announce(long long length);
  long long Announced() const;

 private:
  mutable std::mutex lock_;
  bool stopped_ = false;
  std::function<void()> breakOff_;
  long long announced_ = -1;
};

// A session with the bucket, made once per run: what can be kept between
// fetches (credentials, connections) lives here, not in each fetch. Fetch may
// be called from several threads at once.
class Storage {
 public:
  virtual ~Storage() = default;
  // Streams the body of whatever status arrives into `sink`. Raises when no
  // complete answer arrives (no connection, time-out, a body cut short) or
  // when `control` stopped it.
  virtual FetchResult Fetch(const std::string& key, const BodySink& sink, FetchControl& control) = 0;
};

}  // namespace korvan::update
