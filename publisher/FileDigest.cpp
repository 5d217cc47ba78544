/*
 * Reads a file once and computes its whole SHA-256, its MD5 when it is not multipart, and the
 * SHA-256 of each part when PartSizeFor gives it a part size. DigestFile fills a FileDigest with
 * these and the size; PartLength and StoredChecksum then derive an upload's part lengths and the
 * checksum text from those fields. The file's size is taken before reading and checked against the
 * bytes read, so a file that grows or shrinks meanwhile is rejected.
 */
#include "publisher/FileDigest.h"

#include <algorithm>
#include <future>
#include <optional>

#include "launcher/storage/Base64.h"
#include "platform/Crypto.h"
#include "platform/Error.h"
#include "publisher/LocalFile.h"

namespace korvan::publisher {

using plat::crypto::Hasher;

std::uint64_t PartSizeFor(std::uint64_t size) {
  // A part size of 0 marks a file small enough for one put.
  if (size <= kSinglePutLimit) return 0;
  constexpr std::uint64_t kMiB = 1ull << 20;
  const std::uint64_t least = (size + kMaxParts - 1) / kMaxParts;
  // The least part size that keeps within kMaxParts is rounded up to a whole MiB, and kPartSize is
  // kept when that is smaller. A least of 5.2 MiB becomes 6 MiB.
  return std::max(kPartSize, (least + kMiB - 1) / kMiB * kMiB);
}

std::uint64_t FileDigest::PartLength(std::size_t index) const {
  // Taking the smaller of PartSize and the bytes left gives the final part its shorter length.
  return std::min(PartSize, Size - PartOffset(index));
}

std::string FileDigest::Sha256Hex() const { return plat::crypto::ToHex(Sha256); }

std::string FileDigest::StoredChecksum() const {
  if (!Multipart()) return storage::ToBase64(Sha256);
  std::string joined;
  // The multipart checksum is the base64 SHA-256 of the parts' digests joined in order, then "-"
  // and the number of parts.
  for (const std::string& part : PartSha256) joined += part;
  return storage::ToBase64(plat::crypto::AsBytes(plat::crypto::Sha256(joined))) + "-" +
         std::to_string(Parts());
}

FileDigest DigestFile(const std::filesystem::path& path, const std::function<void(std::uint64_t)>& progress) {
  std::ifstream in = OpenToRead(path);
  FileDigest digest;
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) throw plat::Exception("\"" + Utf8Of(path) + "\" cannot be read: " + error.message());
  digest.PartSize = PartSizeFor(size);

  Hasher md5(Hasher::Algorithm::Md5), sha(Hasher::Algorithm::Sha256);
  std::optional<Hasher> part;
  std::uint64_t inPart = 0;
  // The parts' digests are a second pass over the same bytes: they are
  // computed on a thread of their own, beside the whole file's.
  auto hashParts = [&](const char* data, std::size_t size) {
    for (std::size_t at = 0; at < size;) {
      // A part's hasher is made only when a byte arrives for it, so a file ending exactly on a
      // part boundary gets no empty last part.
      if (!part) part.emplace(Hasher::Algorithm::Sha256);
      const std::size_t take =
          static_cast<std::size_t>(std::min<std::uint64_t>(size - at, digest.PartSize - inPart));
      part->Update(data + at, take);
      at += take;
      inPart += take;
      if (inPart == digest.PartSize) {
        digest.PartSha256.push_back(part->Final());
        part.reset();
        inPart = 0;
      }
    }
  };
  std::vector<char> buffer(4 << 20);
  std::uint64_t total = 0;
  for (;;) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) {
      if (in.bad()) throw plat::Exception("\"" + Utf8Of(path) + "\" could not be read to its end");
      break;
    }
    std::future<void> parts;
    if (digest.PartSize != 0) parts = std::async(std::launch::async, hashParts, buffer.data(), got);
    if (!digest.Multipart()) md5.Update(buffer.data(), got);
    sha.Update(buffer.data(), got);
    // Waiting here is needed before the next read, since the part thread reads the same buffer the
    // next read overwrites; get also passes on its exception.
    if (parts.valid()) parts.get();
    total += got;
    if (progress) progress(total);
  }
  // The last part, shorter than PartSize, is closed here.
  if (part) digest.PartSha256.push_back(part->Final());
  if (total != size) throw plat::Exception("\"" + Utf8Of(path) + "\" changed size while it was read");
  digest.Size = total;
  digest.Md5 = md5.Final();
  digest.Sha256 = sha.Final();
  return digest;
}

}  // namespace korvan::publisher
