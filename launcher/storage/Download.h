#pragma once
// What one download is made of on its road from the update run down to the
// socket and back: the sink its body streams into, the head of its answer,
// and the point a download cut short resumes from. Every layer uses these
// types as they are; a new header the run needs is a field of BodyStart, read
// where the answer arrives (GetObject) and used where the file is written.
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Http.h"

namespace korvan::storage {

using plat::http::BodySink;
using plat::http::HeaderList;

// The head of an answer as it concerns the object, told before the first byte
// of its body, and also when no body follows.
struct BodyStart {
  int StatusCode = 0;        // 200 also for the rest of an object that extends the kept bytes
  long long Length = -1;     // of this body (its Content-Length); -1 when none was announced
  std::uint64_t Offset = 0;  // where in the object this body begins: 0, or the resumed offset
  long long Total = -1;      // the object's size; -1 when unknown
  std::string ETag;          // as sent, quotes included
  // The whole object's x-amz-checksum-* headers: a 200's own, or for a body
  // that extends kept bytes, those the resume brought. Kept with bytes cut
  // short, so that the rest, fetched later, is checked with them as one object.
  HeaderList Checksums;
  // For a 200 answer fetched with trusted keys: when the vendor published it,
  // as the signature in its head says (UtcStamp), checked before the body.
  std::string Published;
};

// Where one answer goes: its head once it is known, then its body in order.
// An exception either raises ends the fetch.
struct AnswerSink {
  std::function<void(const BodyStart& head)> Head;
  BodySink Body;
};

// The first `Offset` bytes of the object whose ETag was `ETag` are kept: only
// the rest is asked for.
struct ResumeFrom {
  std::uint64_t Offset = 0;  // 0: the whole object
  std::string ETag;          // quotes included, as the answer that gave the kept bytes had it
  // The whole object's checksum headers from that answer: the answer with the
  // rest carries none, and the whole object is checked against these.
  HeaderList Checksums;
  // Hands the kept bytes, once, to the body's check, so that its digests cover
  // the whole object; called only when the rest is on its way.
  std::function<void(const BodySink& into)> ReadKept;
};

}  // namespace korvan::storage
