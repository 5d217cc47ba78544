#pragma once
// The update run's view of the bucket: one object fetched by its key.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace korvan::update {

// Receives the body in pieces, in order. An exception it raises ends the
// fetch and leaves Fetch with it.
using BodySink = std::function<void(const char* data, std::size_t size)>;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The answer's head, told to the run before the first body byte, and also
// when no body follows.
struct BodyStart {
  int StatusCode = 0;        // 200 also for the rest of an object that extends the kept bytes
  long long Length = -1;     // of this body; -1 when none was announced
  std::uint64_t Offset = 0;  // where in the object this body begins: 0, or the resumed offset
  long long Total = -1;      // the object's size; -1 when unknown
  std::string ETag;          // quotes included
  // The whole object's x-amz-checksum-* headers: kept with bytes cut short,
  // so that the rest, fetched later, is checked with them as one object.
  HeaderList Checksums;
};

// Bytes of the object kept from an earlier fetch cut short: only the rest is asked for.
struct ResumeFrom {
  std::uint64_t Offset = 0;  // 0: the whole object
  std::string ETag;
  HeaderList Checksums;  // of the answer that gave the kept bytes
  // Hands the kept bytes once to `into`, so that the digests cover the whole object.
  std::function<void(const BodySink& into)> ReadKept;
};

struct FetchResult {
  // 200 when the object is whole: its body, after the kept bytes when it resumed.
  int StatusCode = 0;
  std::string StatusMessage;  // the reason phrase of the status line
  // The start of the body of an answer other than 200: an error document says
  // what failed. Empty for a 200, whose body is the object's.
  std::string ErrorHead;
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
  // For the storage: the answer's head, told once it is known, before its
  // first body byte, and also when no body follows.
  void Announce(BodyStart start);
  void Announce(long long length);  // a 200 of that length
  BodyStart Started() const;
  long long Announced() const;  // the body's length; -1 when none was announced

 private:
  mutable std::mutex lock_;
  bool stopped_ = false;
  std::function<void()> breakOff_;
  BodyStart start_;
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
  // With `from`, the kept bytes are extended when the object is still the
  // one they came from; otherwise the whole object comes (BodyStart says which).
  virtual FetchResult Fetch(const std::string& key, const ResumeFrom& from, const BodySink& sink,
                            FetchControl& control) = 0;
};

}  // namespace korvan::update
