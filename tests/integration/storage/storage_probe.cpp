// Calls GetObject once and prints what came back as one JSON line, for the
// storage tests and the benchmark:
//   storage_probe --key-hex HEX [--bucket B] [--protocol http|https] [--secret S]
//                 [--skew-seconds N] [--idle-ms N] [--out FILE] [--repeat N] [--hash 0|1]
// The key travels in hexadecimal so that any bytes survive every command line
// (Wine's included). Exit 0 when a response arrived, 3 when GetObject raised.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/Crypto.h"
#include "platform/Error.h"
#include "storage/GetObject.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

std::string Json(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

struct TFileOut {
  std::FILE* f = nullptr;
  explicit TFileOut(const std::string& path) : f(path.empty() ? nullptr : std::fopen(path.c_str(), "wb")) {
    if (!path.empty() && !f) throw plat::Exception("cannot create " + path);
  }
  TFileOut(const TFileOut&) = delete;
  TFileOut& operator=(const TFileOut&) = delete;
  ~TFileOut() {
    if (f) std::fclose(f);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string keyHex, bucket = "zeridizer", out;
  int repeat = 1;
  bool hashBody = true;  // off for timing runs
  korvan::storage::TAmazonConnectionInfo info = korvan::storage::CompiledInConnectionInfo();
  korvan::storage::TFetchOptions options;
  long long skew = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i], v = argv[i + 1];
    if (a == "--key-hex")
      keyHex = v;
    else if (a == "--bucket")
      bucket = v;
    else if (a == "--protocol")
      info.Protocol = v;
    else if (a == "--secret")
      info.AccountKey = v;
    else if (a == "--skew-seconds")
      skew = std::stoll(v);
    else if (a == "--idle-ms")
      options.IdleTimeout = std::chrono::milliseconds(std::stoll(v));
    else if (a == "--out")
      out = v;
    else if (a == "--hash")
      hashBody = v != "0";
    else if (a == "--repeat")
      repeat = std::stoi(v);
    else {
      std::fprintf(stderr, "storage_probe: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  if (bucket == "-") bucket.clear();
  options.Clock = [skew] { return std::chrono::system_clock::now() + std::chrono::seconds(skew); };
  const std::string key = FromHex(keyHex);

  for (int round = 0; round < repeat; ++round) {
    plat::crypto::THasher hash(plat::crypto::THasher::Algorithm::Sha256);
    unsigned long long bytes = 0;
    korvan::storage::TCloudResponseInfo response;
    bool result = false;
    try {
      TFileOut file(out);
      result = korvan::storage::GetObject(
          info, bucket, key,
          [&](const char* data, std::size_t size) {
            if (hashBody) hash.Update(data, size);
            bytes += size;
            if (file.f && std::fwrite(data, 1, size, file.f) != size) throw plat::Exception("write failed");
          },
          response, options);
    } catch (const std::exception& e) {
      std::printf("{\"raised\": true, \"error\": %s}\n", Json(e.what()).c_str());
      std::fflush(stdout);
      return 3;
    }
    std::string headers;
    for (const auto& h : response.Headers) headers += (headers.empty() ? "" : ", ") + Json(h);
    std::printf(
        "{\"raised\": false, \"result\": %s, \"status\": %d, \"message\": %s, \"bytes\": %llu, \"sha256\": "
        "%s, "
        "\"headers\": [%s]}\n",
        result ? "true" : "false", response.StatusCode, Json(response.StatusMessage).c_str(), bytes,
        Json(plat::crypto::ToHex(hash.Final())).c_str(), headers.c_str());
  }
  std::fflush(stdout);
  return 0;
}
