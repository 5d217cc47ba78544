#pragma once
// The update run's view of the bucket: one object fetched by its key.
#include <functional>
#include <mutex>
#include <string>

#include "delta/Decode.h"
#include "launcher/storage/Download.h"

namespace korvan::update {

// One download's vocabulary is the storage's: the same types all the way down.
using storage::AnswerSink;
using storage::BodySink;
using storage::BodyStart;
using storage::HeaderList;
using storage::ResumeFrom;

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
  // Of a 200 answer that had to be signed: when the vendor published it
  // (UtcStamp). Empty when no signature was asked for.
  std::string Published;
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

 private:
  mutable std::mutex lock_;  // guards both fields; a break-off runs under it
  bool stopped_ = false;
  std::function<void()> breakOff_;
};

// A session with the bucket, made once per run: what can be kept between
// fetches (credentials, connections) lives here, not in each fetch. Fetch may
// be called from several threads at once.
class Storage {
 public:
  virtual ~Storage() = default;
  // Tells `sink` the head of whatever answer arrives, once it is known (before
  // the first body byte, and also when no body follows), then streams its
  // body into it. Raises when no complete answer arrives (no connection,
  // time-out, a body cut short) or when `control` stopped it.
  // With `from`, the kept bytes are extended when the object is still the
  // one they came from; otherwise the whole object comes (the head says which).
  virtual FetchResult Fetch(const std::string& key, const ResumeFrom& from, const AnswerSink& sink,
                            FetchControl& control) = 0;
  // The delta that rebuilds the object `key` from the installed bytes whose
  // SHA-256 is `baseSha256Hex`, streamed into `sink` as an object's body is.
  // Once a 200 body is whole, `rebuilt` says what the caller made of it, and
  // that must be the file the delta names (and, with trusted keys, the one
  // the vendor signed), or CorruptDownload / UntrustedDownload is raised. Any
  // other status: there is no such delta. Raises as Fetch does.
  virtual FetchResult FetchDelta(const std::string& key, const std::string& baseSha256Hex,
                                 const AnswerSink& sink, const std::function<delta::Rebuilt()>& rebuilt,
                                 FetchControl& control) {
    (void)key, (void)baseSha256Hex, (void)sink, (void)rebuilt, (void)control;
    FetchResult none;
    none.StatusCode = 404;
    return none;
  }
};

}  // namespace korvan::update
