/*
 * Parses the ZIP records that extraction reads, from byte ranges already in memory. A ByteCursor
 * reads little-endian fields and turns any overrun into a single failure; the Parse functions
 * build end, central and local records from their fixed parts; and the name functions turn raw
 * name bytes into UTF-8 with backslashes, preferring a local Unicode Path field whose CRC matches.
 * DosDateTime refuses stored times that form no real date.
 */
#include "launcher/extraction/ZipFormat.h"

#include <zlib.h>

#include "launcher/extraction/CodePage437.h"

namespace korvan::extraction {

std::string_view ByteCursor::Bytes(std::size_t count) {
  // A failed read is sticky: the cursor jumps to the end, so Remaining is 0 and every later read
  // returns empty or 0.
  if (!ok_ || count > Remaining()) {
    ok_ = false;
    pos_ = bytes_.size();
    return {};
  }
  std::string_view out = bytes_.substr(pos_, count);
  pos_ += count;
  return out;
}

std::uint8_t ByteCursor::U8() {
  std::string_view b = Bytes(1);
  return b.empty() ? 0 : static_cast<std::uint8_t>(b[0]);
}

std::uint16_t ByteCursor::U16() {
  std::string_view b = Bytes(2);
  if (b.empty()) return 0;
  // Little-endian: bytes 0x34 0x12 give 0x1234.
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(b[0]) | (static_cast<std::uint8_t>(b[1]) << 8));
}

std::uint32_t ByteCursor::U32() {
  std::string_view b = Bytes(4);
  if (b.empty()) return 0;
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<std::uint8_t>(b[static_cast<std::size_t>(i)]);
  return v;
}

std::optional<std::size_t> FindEndSignature(std::string_view tail) {
  static constexpr char kSig[] = {'P', 'K', 5, 6};
  if (tail.size() < 4) return std::nullopt;
  // Searched from the last possible start backwards, so of several matches the one nearest the end
  // is returned; a tail of exactly 4 bytes tests offset 0 only.
  for (std::size_t i = tail.size() - 4 + 1; i-- > 0;) {
    if (tail[i] == kSig[0] && tail[i + 1] == kSig[1] && tail[i + 2] == kSig[2] && tail[i + 3] == kSig[3])
      return i;
  }
  return std::nullopt;
}

std::optional<EndRecord> ParseEndRecord(std::string_view fixed) {
  ByteCursor c(fixed);
  EndRecord r;
  r.thisDisk = c.U16();
  r.centralDisk = c.U16();
  c.Skip(2);  // entries on this disk
  r.entryCount = c.U16();
  c.Skip(4);  // size of the central directory
  r.centralOffset = c.U32();
  r.commentLength = c.U16();
  if (!c.Ok()) return std::nullopt;
  return r;
}

std::optional<CentralHeader> ParseCentralFixed(std::string_view fixed) {
  ByteCursor c(fixed);
  CentralHeader h;
  h.versionMadeBy = c.U16();
  c.Skip(2);  // version needed
  h.flags = c.U16();
  h.method = c.U16();
  c.Skip(4);  // time and date: the local header's are used
  h.crc32 = c.U32();
  h.compressedSize = c.U32();
  h.uncompressedSize = c.U32();
  h.nameLength = c.U16();
  h.extraLength = c.U16();
  h.commentLength = c.U16();
  c.Skip(2 + 2);  // disk number start, internal attributes
  h.externalAttributes = c.U32();
  h.localOffset = c.U32();
  if (!c.Ok()) return std::nullopt;
  return h;
}

std::optional<LocalHeader> ParseLocalFixed(std::string_view fixed) {
  ByteCursor c(fixed);
  LocalHeader h;
  c.Skip(2);  // version needed
  h.flags = c.U16();
  c.Skip(2);  // method: the central header's is used
  h.modTime = c.U16();
  h.modDate = c.U16();
  c.Skip(4 + 4 + 4);  // CRC and sizes: the central header's are used
  h.nameLength = c.U16();
  h.extraLength = c.U16();
  if (!c.Ok()) return std::nullopt;
  return h;
}

std::string SanitisedUtf8(std::string_view bytes) {
  static constexpr char kReplacement[] = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b0 = static_cast<std::uint8_t>(bytes[i]);
    std::size_t len = 0;
    std::uint32_t cp = 0;
    std::uint32_t min = 0;
    if (b0 < 0x80) {
      out += static_cast<char>(b0);
      ++i;
      continue;
    } else if ((b0 & 0xE0) == 0xC0) {
      len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
      len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
      len = 4, cp = b0 & 0x07, min = 0x10000;
    }
    // A lead byte of the form 10xxxxxx or 11111xxx leaves len at 0, and a sequence cut off by the
    // end of the text is invalid too.
    bool valid = len != 0 && i + len <= bytes.size();
    for (std::size_t k = 1; valid && k < len; ++k) {
      const auto b = static_cast<std::uint8_t>(bytes[i + k]);
      if ((b & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    // Example: C0 AF would decode to 0x2F, below the two-byte minimum 0x80, so it is refused; AF
    // then stands alone and is replaced as well, giving two replacement characters and no slash.
    valid = valid && cp >= min && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    if (valid) {
      out.append(bytes.substr(i, len));
      i += len;
    } else {
      out += kReplacement;
      ++i;
    }
  }
  return out;
}

std::optional<std::string> UnicodePathName(std::string_view extra, std::string_view rawName) {
  ByteCursor c(extra);
  while (c.Remaining() >= 4) {
    const std::uint16_t tag = c.U16();
    const std::uint16_t size = c.U16();
    std::string_view data = c.Bytes(size);
    if (!c.Ok()) break;  // a field that claims more than is there ends the walk
    // Other tags, and a Unicode Path field too short for its version and CRC, are skipped; a field
    // whose CRC does not match lets the walk go on.
    if (tag != 0x7075 || data.size() < 5) continue;
    ByteCursor field(data);
    field.U8();  // version
    const std::uint32_t nameCrc = field.U32();
    // The CRC covers the raw name bytes as stored, so a field written for a different name is
    // ignored.
    const auto actual = static_cast<std::uint32_t>(
        crc32(0L, reinterpret_cast<const Bytef*>(rawName.data()), static_cast<uInt>(rawName.size())));
    if (nameCrc == actual) return SanitisedUtf8(data.substr(5));
  }
  return std::nullopt;
}

bool HasZip64Field(std::string_view extra) {
  ByteCursor c(extra);
  while (c.Remaining() >= 4) {
    const std::uint16_t tag = c.U16();
    const std::uint16_t size = c.U16();
    c.Skip(size);
    if (!c.Ok()) break;
    if (tag == kZip64ExtraTag) return true;
  }
  return false;
}

namespace {
std::string WithBackslashes(std::string name) {
  for (char& ch : name)
    if (ch == '/') ch = '\\';
  return name;
}
}  // namespace

std::string CentralName(const CentralHeader& central) {
  // The backslash swap comes after decoding, so it works on UTF-8 text in which '/' can only be
  // the single byte 0x2F.
  return WithBackslashes((central.flags & kFlagUtf8) ? SanitisedUtf8(central.name)
                                                     : Cp437ToUtf8(central.name));
}

std::string EntryName(const CentralHeader& central, const LocalHeader& local) {
  // The local header's name and extra are used here, so the Unicode field is matched against the
  // local name's CRC, not the central one's.
  if (auto unicode = UnicodePathName(local.extra, local.name)) return WithBackslashes(std::move(*unicode));
  return CentralName(central);
}

std::optional<plat::fs::LocalTime> DosDateTime(std::uint16_t date, std::uint16_t time) {
  plat::fs::LocalTime t;
  // Year in bits 15-9 counted from 1980, month in bits 8-5, day in bits 4-0; a date field of 0
  // gives month 0 and is refused.
  t.year = 1980 + (date >> 9);
  t.month = (date >> 5) & 0x0F;
  t.day = date & 0x1F;
  t.hour = time >> 11;
  t.minute = (time >> 5) & 0x3F;
  // Seconds are stored halved, so they run from 0 to 62 in steps of 2; 60 and 62 are refused
  // below.
  t.second = 2 * (time & 0x1F);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.month < 1 || t.month > 12) return std::nullopt;
  const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
  const int days = kDays[t.month - 1] + (t.month == 2 && leap ? 1 : 0);
  if (t.day < 1 || t.day > days || t.hour > 23 || t.minute > 59 || t.second > 59) return std::nullopt;
  return t;
}

}  // namespace korvan::extraction
