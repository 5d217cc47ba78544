/*
 * Converts between UTF-8 text and host paths and opens files to read, with errors that name the
 * file. It also turns a byte range of a file into a request body that reads as it is sent. The
 * body's callable holds one Reader through a shared_ptr, so every copy of it shares the same
 * stream and position.
 */
#include "publisher/LocalFile.h"

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/Error.h"

namespace korvan::publisher {

std::filesystem::path HostPath(std::string_view utf8) {
  // The bytes are passed as char8_t, so they are taken as UTF-8 whatever the locale.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(utf8.data()), utf8.size()));
}

std::string Utf8Of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

std::ifstream OpenToRead(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code form turns an unreachable path into "does not exist" instead of a
  // filesystem_error.
  const auto status = std::filesystem::status(path, error);
  if (error || !std::filesystem::exists(status))
    throw plat::Exception("\"" + Utf8Of(path) + "\" does not exist");
  if (!std::filesystem::is_regular_file(status))
    throw plat::Exception("\"" + Utf8Of(path) + "\" is not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw plat::Exception("\"" + Utf8Of(path) + "\" cannot be read: " + std::strerror(errno));
  // A file that opens but cannot be read (a folder on some systems, a locked range) fails here.
  char probe;
  in.read(&probe, 1);
  if (in.bad()) throw plat::Exception("\"" + Utf8Of(path) + "\" cannot be read");
  // On an empty file the one-byte read sets eof and fail. Without clear() the seek and all later
  // reads would fail.
  in.clear();
  in.seekg(0);
  return in;
}

plat::http::RequestBody FileRangeBody(const std::filesystem::path& path, std::uint64_t offset,
                                      std::uint64_t length, std::function<void(std::uint64_t)> sent) {
  struct Reader {
    std::ifstream in;
    // Starting at -1 makes the first call always seek.
    long long at = -1;  // where the next read starts, relative to `offset`
  };
  auto reader = std::make_shared<Reader>();
  plat::http::RequestBody body;
  body.length = static_cast<long long>(length);
  body.source = [=](long long from, char* buffer, std::size_t size) -> std::size_t {
    // The file is opened on the first read, so a body that is never sent never opens it.
    if (!reader->in.is_open()) reader->in = OpenToRead(path);
    // A read that continues where the last one stopped needs no seek. A resend from 0 seeks back
    // to `offset`, for example byte 8388608 for the second 8 MiB part.
    if (from != reader->at) {
      reader->in.clear();
      reader->in.seekg(static_cast<std::streamoff>(offset + static_cast<std::uint64_t>(from)));
    }
    // For example, with length 10, from 6 and a buffer of 8, `want` is 4.
    const std::uint64_t left = length - static_cast<std::uint64_t>(from);
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
    reader->in.read(buffer, static_cast<std::streamsize>(want));
    const auto got = static_cast<std::size_t>(reader->in.gcount());
    if (got < want) throw plat::Exception("\"" + Utf8Of(path) + "\" became shorter while it was sent");
    reader->at = from + static_cast<long long>(got);
    // `sent` is given the position reached within the range, not the byte count of this call.
    if (sent && got > 0) sent(static_cast<std::uint64_t>(reader->at));
    return got;
  };
  return body;
}

}  // namespace korvan::publisher
