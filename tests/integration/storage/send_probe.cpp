// Sends signed S3 requests of any method on one HTTP session, one JSON line
// per request, for the storage tests:
//   send_probe [--protocol http|https] [--bucket B] [--cancel-after-ms N] [--slow-source-ms N] OP...
// where each OP is one of
//   --put KEYHEX FILE OFFSET LENGTH MD5   (the file's bytes OFFSET..OFFSET+LENGTH, Content-MD5 as given)
//   --get KEYHEX | --head KEYHEX | --delete KEYHEX
//   --multipart KEYHEX FILE OFFSET LENGTH  (a POST that starts an upload, the part as its one PUT,
//                                          a POST of the XML that completes it: three lines)
// --cancel-after-ms cancels each PUT from another thread that long after it
// began; --slow-source-ms waits that long before each piece of a PUT's body
// is handed over, as a slow disk would. A line gives the status, reason,
// headers, body bytes and their SHA-256, and for a PUT how far into its body
// the layer pulled ("pulled"); a call that raised gives "error". Exit 0 when no
// call raised, 3 otherwise.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "launcher/storage/GetObject.h"
#include "launcher/storage/KeyEncoding.h"
#include "launcher/storage/SigV4.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "platform/Http.h"
#include "tests/support/ProbeText.h"

namespace {

namespace sigv4 = korvan::storage::sigv4;

using korvan::testing::FromHex;
using korvan::testing::Json;

struct Op {
  std::string method, key, file, md5;
  long long offset = 0, length = 0;
  // Sent as given after "?", and signed in canonical form.
  std::string query, canonicalQuery;
  std::string xml;  // a small body held in memory
};

// An operation of `method` on `key`; its caller sets the rest.
Op OpOn(std::string method, std::string key, std::string file = {}) {
  Op op;
  op.method = std::move(method);
  op.key = std::move(key);
  op.file = std::move(file);
  return op;
}

// A part of a file, read piece by piece as the layer asks for it.
class FilePart {
 public:
  FilePart(const std::string& path, long long offset, int slowMs, std::atomic<long long>& pulled)
      : f_(std::fopen(path.c_str(), "rb")), offset_(offset), slowMs_(slowMs), pulled_(pulled) {
    if (!f_) throw plat::Exception("cannot open " + path);
  }
  FilePart(const FilePart&) = delete;
  FilePart& operator=(const FilePart&) = delete;
  ~FilePart() { std::fclose(f_); }

  std::size_t Read(long long at, char* buffer, std::size_t size) {
    if (slowMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(slowMs_));
    if (fseeko64(f_, offset_ + at, SEEK_SET) != 0) throw plat::Exception("seek failed");
    const std::size_t got = std::fread(buffer, 1, size, f_);
    pulled_ = std::max(pulled_.load(), at + static_cast<long long>(got));
    return got;
  }

 private:
  std::FILE* f_;
  long long offset_;
  int slowMs_;
  std::atomic<long long>& pulled_;
};

struct Probe {
  korvan::storage::AmazonConnectionInfo info = korvan::storage::CompiledInConnectionInfo();
  std::string bucket = "zeridizer";
  int cancelAfterMs = 0, slowSourceMs = 0;
  plat::http::Session session;
  bool anyRaised = false;

  // Signed as a publisher signs: the body unsigned, its MD5 in the signature.
  plat::http::Request Signed(const Op& op) {
    const std::string host = korvan::storage::RequestHost(info, bucket);
    const std::string region = korvan::storage::SigningRegion(info);
    const std::string amzDate = sigv4::AmzDate(std::chrono::system_clock::now());
    const std::string date = amzDate.substr(0, 8);
    std::string payload = op.method == "PUT" ? "UNSIGNED-PAYLOAD" : std::string(sigv4::kEmptyPayloadHash);
    if (!op.xml.empty()) {
      plat::crypto::Hasher sha(plat::crypto::Hasher::Algorithm::Sha256);
      sha.Update(op.xml.data(), op.xml.size());
      payload = plat::crypto::ToHex(sha.Final());
    }
    sigv4::HeaderList toSign = {{"host", host}, {"x-amz-content-sha256", payload}, {"x-amz-date", amzDate}};
    if (!op.md5.empty()) toSign.insert(toSign.begin(), {"content-md5", op.md5});
    const std::string scope = sigv4::CredentialScope(date, region, "s3");
    const std::string canonical =
        sigv4::CanonicalRequest(op.method, sigv4::CanonicalUri(op.key), op.canonicalQuery, toSign, payload);
    const std::string signature = sigv4::Signature(sigv4::SigningKey(info.AccountKey, date, region, "s3"),
                                                   sigv4::StringToSign(amzDate, scope, canonical));
    plat::http::Request request;
    request.method = op.method;
    request.url = info.Protocol + "://" + host + "/" + korvan::storage::EncodeKeyForUrl(op.key) +
                  (op.query.empty() ? "" : "?" + op.query);
    request.headers = {{"x-amz-date", amzDate}, {"x-amz-content-sha256", payload}};
    if (!op.md5.empty()) request.headers.push_back({"Content-MD5", op.md5});
    request.headers.push_back(
        {"Authorization",
         sigv4::AuthorizationHeader(info.AccountName, scope, sigv4::SignedHeaders(toSign), signature)});
    return request;
  }

  // The answer's body, for the steps of a multipart upload.
  std::string lastBody;
  std::string lastETag;

  // The text of the first <Name> element of the last answer.
  std::string Element(const std::string& name) const {
    const std::string open = "<" + name + ">", close = "</" + name + ">";
    const auto from = lastBody.find(open);
    if (from == std::string::npos) return {};
    const auto to = lastBody.find(close, from);
    return to == std::string::npos ? std::string()
                                   : lastBody.substr(from + open.size(), to - from - open.size());
  }

  void Multipart(const Op& part) {
    Op start = OpOn("POST", part.key);
    start.query = "uploads";
    start.canonicalQuery = "uploads=";
    Run(start);
    const std::string uploadId = Element("UploadId");
    Op put = part;
    put.query = put.canonicalQuery = "partNumber=1&uploadId=" + uploadId;
    Run(put);
    Op complete = OpOn("POST", part.key);
    complete.query = complete.canonicalQuery = "uploadId=" + uploadId;
    complete.xml = "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>" + lastETag +
                   "</ETag></Part></CompleteMultipartUpload>";
    Run(complete);
  }

  void Run(const Op& op) {
    lastBody.clear();
    lastETag.clear();
    plat::http::Request request = Signed(op);
    plat::crypto::Hasher hash(plat::crypto::Hasher::Algorithm::Sha256);
    long long bytes = 0;
    std::atomic<long long> pulled{0};
    std::unique_ptr<FilePart> part;
    if (op.method == "PUT") {
      part = std::make_unique<FilePart>(op.file, op.offset, slowSourceMs, pulled);
      request.body = plat::http::RequestBody{
          op.length,
          [&part](long long at, char* buffer, std::size_t size) { return part->Read(at, buffer, size); }};
    } else if (!op.xml.empty()) {
      request.body = plat::http::RequestBody::FromBytes(op.xml);
    }
    plat::http::CallControl control;
    std::mutex doneLock;
    std::condition_variable doneSignal;
    bool done = false;
    std::thread canceller;
    if (cancelAfterMs > 0 && op.method == "PUT") {
      request.control = &control;
      canceller = std::thread([&] {
        std::unique_lock<std::mutex> hold(doneLock);
        if (!doneSignal.wait_for(hold, std::chrono::milliseconds(cancelAfterMs), [&] { return done; }))
          control.Cancel();
      });
    }
    auto stopCanceller = [&] {
      if (!canceller.joinable()) return;
      {
        std::lock_guard<std::mutex> hold(doneLock);
        done = true;
      }
      doneSignal.notify_all();
      canceller.join();
    };
    const auto started = std::chrono::steady_clock::now();
    std::string line = "{\"method\": " + Json(op.method) + ", \"key\": " + Json(op.key);
    try {
      plat::http::Response response = session.Send(request, [&](const char* data, std::size_t size) {
        hash.Update(data, size);
        bytes += static_cast<long long>(size);
        if (lastBody.size() < 65536) lastBody.append(data, size);
      });
      lastETag = plat::http::HeaderValue(response, "ETag");
      stopCanceller();
      std::string headers;
      for (const auto& [name, value] : response.headers)
        headers += (headers.empty() ? "" : ", ") + Json(name) + ": " + Json(value);
      if (response.statusCode >= 400) line += ", \"answer\": " + Json(lastBody);
      line += ", \"raised\": false, \"status\": " + std::to_string(response.statusCode) +
              ", \"reason\": " + Json(response.reasonPhrase) + ", \"headers\": {" + headers + "}";
    } catch (const std::exception& e) {
      stopCanceller();
      anyRaised = true;
      line += ", \"raised\": true, \"error\": " + Json(e.what());
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    line +=
        ", \"bytes\": " + std::to_string(bytes) + ", \"sha256\": " + Json(plat::crypto::ToHex(hash.Final())) +
        ", \"pulled\": " + std::to_string(pulled.load()) + ", \"seconds\": " + std::to_string(seconds) + "}";
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  try {
    Probe probe;
    std::vector<Op> ops;
    for (int i = 1; i < argc; ++i) {
      const std::string a = argv[i];
      auto next = [&]() -> std::string {
        if (i + 1 >= argc) throw plat::Exception("missing value after " + a);
        return argv[++i];
      };
      if (a == "--protocol") {
        probe.info.Protocol = next();
      } else if (a == "--bucket") {
        probe.bucket = next();
      } else if (a == "--cancel-after-ms") {
        probe.cancelAfterMs = std::stoi(next());
      } else if (a == "--slow-source-ms") {
        probe.slowSourceMs = std::stoi(next());
      } else if (a == "--put") {
        std::string key = FromHex(next());
        Op op = OpOn("PUT", key, next());
        op.offset = std::stoll(next());
        op.length = std::stoll(next());
        op.md5 = next();
        ops.push_back(op);
      } else if (a == "--multipart") {
        std::string key = FromHex(next());
        Op op = OpOn("MULTIPART", key, next());
        op.offset = std::stoll(next());
        op.length = std::stoll(next());
        ops.push_back(op);
      } else if (a == "--get" || a == "--head" || a == "--delete") {
        ops.push_back(OpOn(a == "--get" ? "GET" : a == "--head" ? "HEAD" : "DELETE", FromHex(next())));
      } else {
        throw plat::Exception("unknown argument " + a);
      }
    }
    for (const Op& op : ops) {
      if (op.method == "MULTIPART") {
        Op part = op;
        part.method = "PUT";
        probe.Multipart(part);
      } else {
        probe.Run(op);
      }
    }
    return probe.anyRaised ? 3 : 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "send_probe: %s\n", e.what());
    return 2;
  }
}
