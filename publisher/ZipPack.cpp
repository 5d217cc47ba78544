/*
 * Packs a folder into a ZIP archive the launcher's unpacker reads without ZIP64. PackFolder first
 * scans the folder into a name-sorted list of Items. It then refuses any name the unpacker would
 * reject or change, any pair that would land on one Windows path, and any size that would need
 * ZIP64, all before writing anything. ArchiveWriter then writes each entry: a placeholder local
 * header, the deflated data, and the header patched with the CRC and sizes. Its Finish writes the
 * central directory and end record from the same items in the same order. The archive is built
 * under ".partial" and renamed into place only once whole.
 */
#include "publisher/ZipPack.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <system_error>

#include "launcher/extraction/EntryPath.h"
#include "launcher/extraction/ExtractionError.h"
#include "launcher/extraction/ZipFormat.h"
#include "platform/Error.h"
#include "platform/PathText.h"

namespace korvan::publisher {
namespace {

namespace fs = std::filesystem;
namespace ex = korvan::extraction;

// The read buffer and the deflate output buffer are each this size.
constexpr std::size_t kBufferSize = 64 * 1024;
// Written both as the version that made the entry and the version needed to read it.
constexpr std::uint16_t kVersion =
    20;  // 2.0: deflate; the host byte 0 (MS-DOS) makes the unpacker set attributes
constexpr std::uint32_t kAttrArchive = 0x20;  // a plain file: nothing read-only to block the next update
// Sizes, offsets and counts at these values mean ZIP64 to a reader; the unpacker reads none.
constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// The entry counts are 16-bit fields and 0xFFFF in them means ZIP64, so CheckLimits allows at most
// 65534 files.
constexpr std::size_t kMaxEntries = 0xFFFF;
// Windows opens no file whose full path reaches this many UTF-16 units.
constexpr std::size_t kMaxFilePath = 260;
// The fixed parts of a local header, a central header and the end record, names excluded.
constexpr std::size_t kLocalSize = 30;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kEndSize = 22;

// One regular file to pack: where to read it, the name it is stored under, the size scanned, its
// DOS time and date, and whether the name needs the UTF-8 flag.
struct Item {
  fs::path host;
  std::string name;  // '/'-separated UTF-8
  std::uint64_t size = 0;
  std::uint16_t dosTime = 0;
  std::uint16_t dosDate = 0;
  bool utf8 = false;
};

[[noreturn]] void Refuse(std::string_view name, std::string_view why) {
  throw plat::Exception("Cannot pack \"" + std::string(name) + "\": " + std::string(why));
}

// Generic form, so separators come out as '/' on every host; Shown keeps the native form for
// messages.
std::string Utf8Of(const fs::path& p) {
  const std::u8string text = p.generic_u8string();
  return std::string(text.begin(), text.end());
}

std::string Shown(const fs::path& p) {
  const std::u8string text = p.u8string();
  return std::string(text.begin(), text.end());
}

// The file's last-write time as the unpacker will set it: local wall-clock
// time, to DOS's two seconds, clamped to the years DOS can hold.
std::pair<std::uint16_t, std::uint16_t> DosStamp(fs::file_time_type written) {
  // Time 0; date year offset 0, month 1, day 1, the earliest stamp DOS holds.
  constexpr std::pair<std::uint16_t, std::uint16_t> kEarliest{0, (0 << 9) | (1 << 5) | 1};
  const auto sys = std::chrono::file_clock::to_sys(written);
  const std::time_t secs =
      static_cast<std::time_t>(std::chrono::floor<std::chrono::seconds>(sys).time_since_epoch().count());
  std::tm tm{};
#ifdef _WIN32
  // A time the C library cannot convert gets the earliest stamp rather than failing the pack.
  if (localtime_s(&tm, &secs) != 0) return kEarliest;
#else
  if (!localtime_r(&secs, &tm)) return kEarliest;
#endif
  const int year = tm.tm_year + 1900;
  if (year < 1980) return kEarliest;
  // Past the last year DOS holds, the stamp is the last one it can hold.
  if (year > 2107) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  // Seconds are halved, so 14:37:45 gives (14<<11)|(37<<5)|22 = 29878.
  const auto time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date = static_cast<std::uint16_t>(((year - 1980) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

bool IsAscii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// The unpacker's own checks, on the name as it reads it (backslashes), plus
// what Windows would quietly change about a name.
void CheckName(const std::string& name, std::string_view destination) {
  // A name the sanitiser would alter is refused, since the unpacker would store it under another
  // name.
  if (ex::SanitisedUtf8(name) != name) Refuse(name, "its name is not valid UTF-8.");
  if (name.find('\\') != std::string::npos)
    Refuse(name, "its name holds a backslash, which the launcher takes for a folder separator.");
  // With '/' turned to '\', so that the checks below see the name as the unpacker reads it.
  std::string shown = name;  // as the unpacker reads it
  std::replace(shown.begin(), shown.end(), '/', '\\');
  if (ex::HasInvalidPathCharacters(shown))
    Refuse(name, "the launcher refuses a control character, '\"', '<', '>' or '|' in a name.");
  if (ex::IsUnsafeEntryName(shown))
    Refuse(
        name,
        "the launcher refuses a name that could reach outside its folder (a drive, a part made of dots, or a "
        "device name such as CON).");
  // Each part runs up to the next '\' or the end. "bin\data.\x" is refused for its part "data.",
  // and empty parts are skipped.
  for (std::size_t start = 0; start < shown.size();) {
    const std::size_t end = std::min(shown.find('\\', start), shown.size());
    if (end > start && (shown[end - 1] == '.' || shown[end - 1] == ' '))
      Refuse(name, "Windows drops the dot or space that ends a part of a name.");
    start = end + 1;
  }
  // The folder as the unpacker checks it before creating it; the drive is the
  // launcher machine's, not this one's.
  const std::size_t lastSep = shown.rfind('\\');
  const std::string folderPart = lastSep == std::string::npos ? std::string() : shown.substr(0, lastSep);
  const std::string folder =
      folderPart.empty() ? std::string(destination) : ex::TargetPathOf(destination, folderPart);
  // The whole name as well, for the characters a leaf may not hold either; a
  // name as long as a whole folder path may be leaves no room for any
  // destination, so its length is held against it too.
  for (const std::string* path : {static_cast<const std::string*>(&shown), &folder}) {
    if (path->empty()) continue;
    try {
      ex::CheckEntryFolder(*path);
    } catch (const ex::ExtractionError& e) {
      if (e.Code() == ex::ExtractionErrorCode::kDriveNotFound) continue;
      Refuse(name, std::string("the launcher would refuse it (\"") + e.what() + "\").");
    }
  }
  // Only when a destination is given: with a 200-unit destination, a name that brings the joined
  // path to 260 UTF-16 units or more is refused.
  if (!destination.empty() && ex::Utf16Length(ex::TargetPathOf(destination, shown)) >= kMaxFilePath)
    Refuse(name, "its full path in " + std::string(destination) + " is too long for Windows.");
}

// Two files whose names differ in letter case alone, or a file and a folder,
// would land on one path on Windows.
void CheckCollisions(const std::vector<Item>& items) {
  // Both maps key by ASCII upper case and keep the first name that claimed a key, for the message.
  std::map<std::string, const std::string*> folders, files;
  for (const Item& item : items) {
    // Each '/' gives one folder prefix: "a/b/c.txt" adds "A" and "A/B".
    for (std::size_t sep = item.name.find('/'); sep != std::string::npos; sep = item.name.find('/', sep + 1))
      folders.emplace(plat::path::UpperAscii(item.name.substr(0, sep)), &item.name);
  }
  for (const Item& item : items) {
    const std::string key = plat::path::UpperAscii(item.name);
    // A file whose upper-cased name equals a folder some other name implies.
    if (const auto it = folders.find(key); it != folders.end())
      Refuse(item.name, "on Windows it would stand where the folder of \"" + *it->second + "\" goes.");
    // A second file with the same upper-cased name.
    if (const auto [it, fresh] = files.emplace(key, &item.name); !fresh)
      Refuse(item.name, "on Windows it is the same file as \"" + *it->second + "\".");
  }
}

std::vector<Item> Scan(const fs::path& folder) {
  std::vector<Item> items;
  // The iterator does not descend through linked folders, and symlink_status looks at each link
  // itself, so links are caught and refused here.
  for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
    const fs::directory_entry& entry = *it;
    const fs::file_status status = entry.symlink_status();
    const std::string name = Utf8Of(entry.path().lexically_relative(folder));
    if (fs::is_symlink(status)) Refuse(name, "a symbolic link, which the launcher cannot unpack.");
    // Folders are implied by the names of their files, so an empty folder leaves no entry.
    if (fs::is_directory(status)) continue;
    if (!fs::is_regular_file(status)) Refuse(name, "not a regular file.");
    Item item;
    item.host = entry.path();
    item.name = name;
    item.size = entry.file_size();
    std::tie(item.dosTime, item.dosDate) = DosStamp(entry.last_write_time());
    // The UTF-8 flag is set only on names with a byte of 0x80 or above.
    item.utf8 = !IsAscii(name);
    items.push_back(std::move(item));
  }
  // Byte order of the names; Finish relies on Add having been called in this same order.
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.name < b.name; });
  return items;
}

void CheckLimits(const std::vector<Item>& items) {
  // 65535 entries would put 0xFFFF in the count fields.
  if (items.size() >= kMaxEntries)
    throw plat::Exception("Cannot pack " + std::to_string(items.size()) +
                          " files in one archive: the launcher's unpacker reads no ZIP64, which more than " +
                          std::to_string(kMaxEntries - 1) + " need.");
  // Deflate output stays within the input plus its stored-block framing;
  // the writer checks the real offsets again as it goes.
  std::uint64_t bound = kEndSize;
  for (const Item& item : items) {
    if (item.size >= kMax32)
      Refuse(item.name, "4 GiB or more, which needs ZIP64, and the launcher's unpacker reads no ZIP64.");
    // Per file: both fixed headers, the name twice, the data, one byte per 2 KiB of stored-block
    // framing, and 64 spare bytes. A 1 MiB file named in 10 bytes gives 30+46+20+1048576+512+64 =
    // 1049248.
    bound += kLocalSize + kCentralSize + 2 * item.name.size() + item.size + (item.size >> 11) + 64;
  }
  if (bound >= kMax32)
    throw plat::Exception(
        "Cannot pack the folder: the archive could reach 4 GiB, which needs ZIP64, and the launcher's "
        "unpacker "
        "reads no ZIP64. Pack it as several archives.");
}

// Builds a header in little-endian order. U16 keeps the low 16 bits and U32 the low 32, so larger
// values are checked before they are written.
class LittleEndian {
 public:
  void U16(std::uint32_t v) {
    bytes_ += static_cast<char>(v & 0xFF);
    bytes_ += static_cast<char>((v >> 8) & 0xFF);
  }
  void U32(std::uint64_t v) {
    U16(static_cast<std::uint32_t>(v & 0xFFFF));
    U16(static_cast<std::uint32_t>((v >> 16) & 0xFFFF));
  }
  void Text(std::string_view text) { bytes_ += text; }
  const std::string& Bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// What writing one entry produced: the CRC of its bytes, the compressed length, the method, and
// where its local header starts.
struct Written {
  std::uint32_t crc = 0;
  std::uint64_t compressed = 0;
  std::uint16_t method = 0;
  std::uint64_t offset = 0;
};

// Raw deflate (window bits -15, so no zlib header or trailer, as ZIP stores entries), at level 6.
// The one stream is reset and reused for every entry and ended with the writer.
class Deflater {
 public:
  Deflater() {
    if (deflateInit2(&stream_, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
      throw plat::Exception("Cannot start the deflate compressor.");
  }
  ~Deflater() { deflateEnd(&stream_); }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  z_stream& Stream() { return stream_; }

 private:
  z_stream stream_{};
};

class ArchiveWriter {
 public:
  // An existing file at `path` is truncated.
  explicit ArchiveWriter(const fs::path& path) : path_(path), out_(path, std::ios::binary | std::ios::trunc) {
    if (!out_) throw plat::Exception("Cannot create file \"" + Shown(path) + "\".");
  }

  void Add(const Item& item) {
    Written w;
    w.offset = Position();
    // An empty file is stored with no data; every other file is deflated.
    w.method = item.size == 0 ? ex::kMethodStored : ex::kMethodDeflated;
    // Sizes and CRC are filled in once the data is written, so the local
    // header needs no data descriptor after it.
    Put(LocalHeader(item, w, 0));
    if (item.size > 0) Compress(item, w);
    const std::uint64_t end = Position();
    // The 32-bit compressed size and the offsets must stay below 0xFFFFFFFF, which would mean
    // ZIP64.
    if (w.compressed >= kMax32 || end >= kMax32)
      Refuse(item.name,
             "the archive passes 4 GiB here, which needs ZIP64, and the launcher's unpacker reads no "
             "ZIP64.");
    // Back to the header to fill in the CRC and sizes, then on to the end for the next entry.
    out_.seekp(static_cast<std::streamoff>(w.offset));
    Put(LocalHeader(item, w, item.size));
    out_.seekp(static_cast<std::streamoff>(end));
    written_.push_back(w);
  }

  // `items` must be the vector Add was given, in the same order, since entry i is paired with
  // written_[i].
  std::uint64_t Finish(const std::vector<Item>& items) {
    const std::uint64_t centralStart = Position();
    for (std::size_t i = 0; i < items.size(); ++i) {
      const Item& item = items[i];
      const Written& w = written_[i];
      LittleEndian h;
      h.U32(ex::kCentralSignature);
      h.U16(kVersion);
      h.U16(kVersion);
      h.U16(item.utf8 ? ex::kFlagUtf8 : 0);
      h.U16(w.method);
      h.U16(item.dosTime);
      h.U16(item.dosDate);
      h.U32(w.crc);
      h.U32(w.compressed);
      h.U32(item.size);
      h.U16(static_cast<std::uint32_t>(item.name.size()));
      h.U16(0);  // extra
      h.U16(0);  // comment
      h.U16(0);  // disk
      h.U16(0);  // internal attributes
      // External attributes: the low byte holds the DOS attributes, here the archive bit alone.
      h.U32(kAttrArchive);
      h.U32(w.offset);
      h.Text(item.name);
      Put(h);
    }
    const std::uint64_t centralEnd = Position();
    if (centralEnd >= kMax32)
      throw plat::Exception(
          "Cannot pack the folder: the archive passes 4 GiB, which needs ZIP64, and the "
          "launcher's unpacker reads no ZIP64.");
    LittleEndian e;
    e.U32(ex::kEndSignature);
    e.U16(0);
    e.U16(0);
    // Entries on this disk and in total; one disk, so the same count.
    e.U16(static_cast<std::uint32_t>(items.size()));
    e.U16(static_cast<std::uint32_t>(items.size()));
    e.U32(centralEnd - centralStart);
    e.U32(centralStart);
    e.U16(0);  // comment
    Put(e);
    out_.close();
    if (!out_) throw plat::Exception("Cannot write file \"" + Shown(path_) + "\".");
    // The archive's whole length: the end record follows the central directory, with no comment.
    return centralEnd + kEndSize;
  }

 private:
  // `size` is 0 in the placeholder and the file's scanned size once its data is written.
  static LittleEndian LocalHeader(const Item& item, const Written& w, std::uint64_t size) {
    LittleEndian h;
    h.U32(ex::kLocalSignature);
    h.U16(kVersion);
    h.U16(item.utf8 ? ex::kFlagUtf8 : 0);
    h.U16(w.method);
    h.U16(item.dosTime);
    h.U16(item.dosDate);
    h.U32(w.crc);
    h.U32(w.compressed);
    h.U32(size);
    h.U16(static_cast<std::uint32_t>(item.name.size()));
    h.U16(0);  // extra
    h.Text(item.name);
    return h;
  }

  // Reads up to 64 KiB at a time while the previous chunk is consumed and updates the CRC over the
  // raw bytes. On the chunk that exhausts the scanned size it switches to Z_FINISH. Every deflate
  // call gets the whole output buffer, and all it produced is written. A 150 KiB file is read as
  // 64, 64 and 22 KiB, and deflate is called until it returns Z_STREAM_END.
  void Compress(const Item& item, Written& w) {
    std::ifstream in(item.host, std::ios::binary);
    if (!in) throw plat::Exception("Cannot open file \"" + Shown(item.host) + "\".");
    z_stream& z = deflater_.Stream();
    deflateReset(&z);
    // crc32 with no data gives the starting CRC.
    w.crc = static_cast<std::uint32_t>(crc32(0L, Z_NULL, 0));
    std::uint64_t remaining = item.size;
    int flush = Z_NO_FLUSH;
    do {
      // Once Z_FINISH is set, nothing more is read; deflate is called only to flush what it holds.
      if (z.avail_in == 0 && flush == Z_NO_FLUSH) {
        const auto want = static_cast<std::streamsize>(std::min<std::uint64_t>(remaining, in_.size()));
        in.read(reinterpret_cast<char*>(in_.data()), want);
        // Fewer bytes than asked means the file shrank or a read failed.
        if (in.gcount() != want)
          Refuse(item.name, "the file grew shorter while it was being packed, or could not be read.");
        w.crc = static_cast<std::uint32_t>(crc32(w.crc, in_.data(), static_cast<uInt>(want)));
        remaining -= static_cast<std::uint64_t>(want);
        z.next_in = in_.data();
        z.avail_in = static_cast<uInt>(want);
        if (remaining == 0) {
          // The size packed is the size scanned: a file that grew meanwhile would go out cut short.
          if (in.peek() != std::char_traits<char>::eof())
            Refuse(item.name, "the file grew while it was being packed.");
          flush = Z_FINISH;
        }
      }
      z.next_out = out_buffer_.data();
      z.avail_out = static_cast<uInt>(out_buffer_.size());
      const int rc = deflate(&z, flush);
      if (rc == Z_STREAM_ERROR)
        throw plat::Exception("The deflate compressor failed on \"" + item.name + "\".");
      const std::size_t produced = out_buffer_.size() - z.avail_out;
      out_.write(reinterpret_cast<const char*>(out_buffer_.data()), static_cast<std::streamsize>(produced));
      w.compressed += produced;
      if (rc == Z_STREAM_END) break;
    } while (true);
    if (!out_) throw plat::Exception("Cannot write file \"" + Shown(path_) + "\".");
  }

  void Put(const LittleEndian& bytes) {
    out_.write(bytes.Bytes().data(), static_cast<std::streamsize>(bytes.Bytes().size()));
    if (!out_) throw plat::Exception("Cannot write file \"" + Shown(path_) + "\".");
  }

  std::uint64_t Position() { return static_cast<std::uint64_t>(static_cast<std::streamoff>(out_.tellp())); }

  fs::path path_;
  std::ofstream out_;
  Deflater deflater_;
  std::vector<Written> written_;
  std::vector<unsigned char> in_ = std::vector<unsigned char>(kBufferSize);
  std::vector<unsigned char> out_buffer_ = std::vector<unsigned char>(kBufferSize);
};

// True when `inner` is `outer` or lies somewhere below it.
bool IsWithin(const fs::path& inner, const fs::path& outer) {
  // weakly_canonical resolves what exists of each path, so a relative zipPath or one reached
  // through a link is compared by where it really lies. `inner` equal to `outer` gives "." and
  // counts as within.
  const fs::path rel = fs::weakly_canonical(inner).lexically_relative(fs::weakly_canonical(outer));
  return !rel.empty() && *rel.begin() != "..";
}

}  // namespace

PackResult PackFolder(const fs::path& folder, const fs::path& zipPath, std::string_view destination) {
  std::vector<Item> items;
  try {
    // A filesystem error from these checks or the scan becomes a plat::Exception naming the
    // folder.
    if (!fs::is_directory(folder))
      throw plat::Exception("Cannot pack \"" + Shown(folder) + "\": not a folder.");
    if (IsWithin(zipPath, folder))
      throw plat::Exception("Cannot pack \"" + Shown(folder) + "\" into \"" + Shown(zipPath) +
                            "\": the archive would lie inside the folder it packs.");
    items = Scan(folder);
  } catch (const fs::filesystem_error& e) {
    throw plat::Exception("Cannot read the folder \"" + Shown(folder) + "\": " + e.what());
  }
  // Every check runs on the whole list before any file is created.
  for (const Item& item : items) CheckName(item.name, destination);
  CheckCollisions(items);
  CheckLimits(items);

  fs::path partial = zipPath;
  partial += ".partial";
  PackResult result;
  try {
    ArchiveWriter writer(partial);
    for (const Item& item : items) writer.Add(item);
    result.ArchiveSize = writer.Finish(items);
    // Only a complete archive is moved onto `zipPath`, replacing one already there.
    fs::rename(partial, zipPath);
  } catch (const fs::filesystem_error& e) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw plat::Exception("Cannot put the archive in place as \"" + Shown(zipPath) + "\": " + e.what());
  } catch (...) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    throw;
  }
  // The same name-sorted order as the entries in the archive.
  result.Files.reserve(items.size());
  for (const Item& item : items) result.Files.push_back({item.name, item.size});
  return result;
}

}  // namespace korvan::publisher
