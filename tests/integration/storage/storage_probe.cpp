// Calls GetObject and prints what came back, one JSON line per request, for the
// storage tests and the benchmark:
//   storage_probe --key-hex HEX [--key-hex HEX]... [--bucket B] [--protocol http|https]
//                 [--secret S] [--skew-seconds N] [--idle-ms N] [--out FILE] [--repeat N]
//                 [--hash 0|1] [--verify 0|1] [--session 0|1] [--threads K] [--pause-ms N]
//                 [--wrong-secret-at I,J,...] [--cancel-after-ms N] [--resume-loop 1]
//                 [--trust PUBLIC_KEY]...
// The requests are the keys in order, --repeat times over; request I (from 0)
// asks for key I mod the number of keys. --session 1 sends them all on one
// HTTP session (kept-alive connections); 0 gives each its own, as a lone
// GetObject does. --threads K sends them from K threads at once, each taking
// the next request when it is done; otherwise they go one after another, with
// --pause-ms between them. --wrong-secret-at signs the requests named with a
// wrong secret. --cancel-after-ms cancels each request from another thread
// that long after it began; its line then also gives the length the response
// announced ("announced", -1 for none). The key travels in hexadecimal so that any bytes survive every
// command line (Wine's included). Exit 0 when every request had a response, 3
// when GetObject raised for any. Each line also tells how long its request took
// ("seconds") and when it ended, counted from the probe's start ("at"), which
// digests of the body matched ("verified") or why none could be checked
// ("not_checkable"); a corrupt body's line has "corrupt" with the algorithm and
// both digests. --verify 0 turns the check off (for timing its cost).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "launcher/storage/GetObject.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Http.h"
#include "tests/support/ProbeText.h"

namespace {

using korvan::testing::FromHex;
using korvan::testing::Json;

std::string JsonList(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& item : items) out += (out.empty() ? "" : ", ") + Json(item);
  return out;
}

struct FileOut {
  std::FILE* f = nullptr;
  explicit FileOut(const std::string& path) : f(path.empty() ? nullptr : std::fopen(path.c_str(), "wb")) {
    if (!path.empty() && !f) throw plat::Exception("cannot create " + path);
  }
  FileOut(const FileOut&) = delete;
  FileOut& operator=(const FileOut&) = delete;
  ~FileOut() {
    if (f) std::fclose(f);
  }
};

struct ProbeRun {
  std::vector<std::string> keys;
  std::string bucket = "zeridizer", out;
  bool hashBody = true;  // off for timing runs
  korvan::storage::AmazonConnectionInfo info = korvan::storage::CompiledInConnectionInfo();
  korvan::storage::FetchOptions options;
  std::set<int> wrongSecretAt;
  int cancelAfterMs = 0;
  std::optional<plat::http::Session> session;
  std::mutex printLock;
  std::atomic<bool> anyRaised{false};
  std::chrono::steady_clock::time_point programStart = std::chrono::steady_clock::now();

  // One request, and its line.
  void Fetch(int index) {
    const std::string& key = keys[index % keys.size()];
    korvan::storage::AmazonConnectionInfo signer = info;
    if (wrongSecretAt.count(index)) signer.AccountKey = std::string(40, 'x');
    plat::crypto::Hasher hash(plat::crypto::Hasher::Algorithm::Sha256);
    unsigned long long bytes = 0;
    korvan::storage::CloudResponse response;
    bool result = false;
    std::string line;
    const auto started = std::chrono::steady_clock::now();
    plat::http::CallControl control;
    korvan::storage::FetchOptions callOptions = options;
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    std::thread canceller;
    // The body's announced length, as the answer's head told it.
    std::atomic<long long> announcedLength{-1};
    if (cancelAfterMs > 0) {
      callOptions.Control = &control;
      callOptions.Head = [&announcedLength](const korvan::storage::BodyStart& head) {
        announcedLength = head.Length;
      };
      canceller = std::thread([&] {
        std::unique_lock<std::mutex> hold(doneLock);
        if (!doneSignal.wait_for(hold, std::chrono::milliseconds(cancelAfterMs), [&] { return done; }))
          control.Cancel();
      });
    }
    struct JoinOnReturn {
      std::thread& t;
      std::mutex& lock;
      std::condition_variable& signal;
      bool& done;
      ~JoinOnReturn() {
        if (!t.joinable()) return;
        {
          std::lock_guard<std::mutex> hold(lock);
          done = true;
        }
        signal.notify_all();
        t.join();
      }
    } join{canceller, doneLock, doneSignal, done};
    auto announced = [&] {
      return cancelAfterMs > 0 ? ", \"announced\": " + std::to_string(announcedLength.load()) : std::string();
    };
    auto seconds = [&] {
      const auto now = std::chrono::steady_clock::now();
      return std::to_string(std::chrono::duration<double>(now - started).count()) +
             ", \"at\": " + std::to_string(std::chrono::duration<double>(now - programStart).count());
    };
    try {
      FileOut file(out);
      auto sink = [&](const char* data, std::size_t size) {
        if (hashBody) hash.Update(data, size);
        bytes += size;
        if (file.f && std::fwrite(data, 1, size, file.f) != size) throw plat::Exception("write failed");
      };
      result = session
                   ? korvan::storage::GetObject(*session, signer, bucket, key, sink, response, callOptions)
                   : korvan::storage::GetObject(signer, bucket, key, sink, response, callOptions);
      std::string headers;
      for (const auto& [name, value] : response.Headers)
        headers += (headers.empty() ? "" : ", ") + Json(name + "=" + value);
      line = "{\"index\": " + std::to_string(index) +
             ", \"raised\": false, \"result\": " + (result ? "true" : "false") +
             ", \"status\": " + std::to_string(response.StatusCode) +
             ", \"message\": " + Json(response.StatusMessage) + ", \"bytes\": " + std::to_string(bytes) +
             ", \"sha256\": " + Json(plat::crypto::ToHex(hash.Final())) + ", \"headers\": [" + headers +
             "], \"verified\": [" + JsonList(response.Verified) +
             "], \"not_checkable\": " + Json(response.NotCheckable) + announced() +
             ", \"seconds\": " + seconds() + "}";
    } catch (const korvan::storage::CorruptDownload& e) {
      anyRaised = true;
      line = "{\"index\": " + std::to_string(index) + ", \"raised\": true, \"error\": " + Json(e.what()) +
             ", \"corrupt\": {\"algorithm\": " + Json(e.Algorithm()) +
             ", \"expected\": " + Json(e.Expected()) + ", \"received\": " + Json(e.Received()) +
             "}, \"status\": " + std::to_string(response.StatusCode) +
             ", \"bytes\": " + std::to_string(bytes) + ", \"seconds\": " + seconds() + "}";
    } catch (const std::exception& e) {
      anyRaised = true;
      line = "{\"index\": " + std::to_string(index) + ", \"raised\": true, \"error\": " + Json(e.what()) +
             announced() + ", \"bytes\": " + std::to_string(bytes) + ", \"seconds\": " + seconds() + "}";
    }
    std::lock_guard<std::mutex> hold(printLock);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
};

}  // namespace

// --resume-loop 1: the first key into --out (a file), asked again after each
// cut for the rest only (Range and If-Match, with the first answer's checksums
// for the whole to be checked against), as the update run does, until it
// is whole, refused or corrupt, at most 50 times. One JSON line at the end.
int ResumeLoop(ProbeRun& run) {
  namespace st = korvan::storage;
  plat::http::Session session;
  std::FILE* file = std::fopen(run.out.c_str(), "wb");
  if (!file) return 2;
  long long have = 0;
  std::string etag, error;
  korvan::storage::HeaderList checksums;  // the whole object's, from its first answer
  std::vector<std::string> verified;
  int attempts = 0;
  bool whole = false;
  while (attempts < 50 && !whole) {
    ++attempts;
    st::FetchOptions options = run.options;
    options.Resume.Offset = etag.empty() ? 0 : have;
    options.Resume.ETag = etag;
    options.Resume.Checksums = checksums;
    options.Resume.ReadKept = [&](const st::BodySink& into) {
      std::fflush(file);
      std::FILE* kept = std::fopen(run.out.c_str(), "rb");
      std::vector<char> buffer(1 << 20);
      for (long long left = have; left > 0;) {
        const std::size_t got = std::fread(buffer.data(), 1, std::min<long long>(left, buffer.size()), kept);
        if (got == 0) break;
        into(buffer.data(), got);
        left -= static_cast<long long>(got);
      }
      std::fclose(kept);
    };
    st::CloudResponse response;
    bool started = false;
    try {
      whole = st::GetObject(
          session, run.info, run.bucket, run.keys[0],
          [&](const char* data, std::size_t size) {
            if (!started) {
              started = true;
              if (response.StatusCode != 200) throw plat::Exception("refused");
              if (response.Offset == 0 && have > 0) {  // the whole object again
                file = std::freopen(run.out.c_str(), "wb", file);
                have = 0;
              }
              etag = response.ETag;
              checksums = response.Checksums;
            }
            if (std::fwrite(data, 1, size, file) != size) throw plat::Exception("write failed");
            have += static_cast<long long>(size);
          },
          response, options);
      verified = response.Verified;
      if (!whole) break;
    } catch (const st::CorruptDownload& e) {
      error = e.what();
      break;
    } catch (const std::exception& e) {
      // Asked again even when nothing of the body arrived: under Wine a reset
      // may take with it all that was still unread.
      error = e.what();
      if (started && response.StatusCode != 200) break;
    }
  }
  std::fclose(file);
  std::printf(
      "{\"index\": 0, \"attempts\": %d, \"whole\": %s, \"bytes\": %lld, \"verified\": [%s], \"error\": %s}\n",
      attempts, whole ? "true" : "false", have, JsonList(verified).c_str(), Json(error).c_str());
  return whole ? 0 : 3;
}

int main(int argc, char** argv) {
  ProbeRun run;
  int repeat = 1, threads = 1, pauseMs = 0;
  bool useSession = false, resumeLoop = false;
  long long skew = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--key-hex")
      run.keys.push_back(FromHex(v));
    else if (a == "--bucket")
      run.bucket = v;
    else if (a == "--protocol")
      run.info.Protocol = v;
    else if (a == "--secret")
      run.info.AccountKey = v;
    else if (a == "--skew-seconds")
      skew = std::stoll(v);
    else if (a == "--idle-ms")
      run.options.IdleTimeout = std::chrono::milliseconds(std::stoll(v));
    else if (a == "--out")
      run.out = v;
    else if (a == "--hash")
      run.hashBody = v != "0";
    else if (a == "--verify")
      run.options.VerifyBody = v != "0";
    else if (a == "--trust")
      run.options.TrustedKeys.push_back(v);
    else if (a == "--repeat")
      repeat = std::stoi(v);
    else if (a == "--session")
      useSession = v != "0";
    else if (a == "--threads")
      threads = std::stoi(v);
    else if (a == "--cancel-after-ms")
      run.cancelAfterMs = std::stoi(v);
    else if (a == "--resume-loop")
      resumeLoop = v != "0";
    else if (a == "--pause-ms")
      pauseMs = std::stoi(v);
    else if (a == "--wrong-secret-at") {
      std::istringstream list(v);
      for (std::string n; std::getline(list, n, ',');) run.wrongSecretAt.insert(std::stoi(n));
    } else {
      std::fprintf(stderr, "storage_probe: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (run.keys.empty()) run.keys.emplace_back();
  if (run.bucket == "-") run.bucket.clear();
  run.options.Clock = [skew] { return std::chrono::system_clock::now() + std::chrono::seconds(skew); };
  if (useSession) run.session.emplace();
  if (resumeLoop) return ResumeLoop(run);

  const int total = repeat * static_cast<int>(run.keys.size());
  if (threads <= 1) {
    for (int i = 0; i < total; ++i) {
      if (i > 0 && pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
      run.Fetch(i);
    }
  } else {
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
      workers.emplace_back([&] {
        for (int i; (i = next++) < total;) run.Fetch(i);
      });
    }
    for (auto& w : workers) w.join();
  }
  return run.anyRaised ? 3 : 0;
}
