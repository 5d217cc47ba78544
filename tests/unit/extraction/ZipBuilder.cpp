/*
 * Writes ZIP archives into a byte string in three passes. The first writes each entry's local
 * header, its name, its extra field, its data and an optional data descriptor. The second writes a
 * central header per entry. The last writes the end record. Per-entry overrides in TestEntry and
 * ZipOptions change only the fields they name, so a test can make one field lie while the rest
 * stays consistent. Every multi-byte field goes through Put16 and Put32, which write
 * little-endian.
 */
#include "tests/unit/extraction/ZipBuilder.h"

#include <zlib.h>

#include <stdexcept>

namespace korvan::extraction::testing {
namespace {

// Keeps only the low 16 bits and writes the low byte first, so 0x1234 becomes the bytes 34 12.
void Put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, v & 0xFFFF);
  Put16(out, v >> 16);
}

}  // namespace

std::string RawDeflate(const std::string& data) {
  z_stream s{};
  // Negative window bits select raw deflate with no zlib header or trailer, which is the form ZIP
  // method 8 stores.
  if (deflateInit2(&s, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    throw std::runtime_error("deflateInit2");
  // deflateBound sizes the buffer so one Z_FINISH call always completes. total_out then trims the
  // unused tail.
  std::string out(deflateBound(&s, static_cast<uLong>(data.size())), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::uint32_t Crc32(const std::string& data) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string UnicodePathField(const std::string& utf8Name, std::uint32_t nameCrc) {
  std::string f;
  Put16(f, 0x7075);
  // Data length is 1 version byte, 4 CRC bytes and the name, so "u.txt" gives 10.
  Put16(f, static_cast<std::uint32_t>(5 + utf8Name.size()));
  f += '\x01';
  Put32(f, nameCrc);
  f += utf8Name;
  return f;
}

std::string BuildZip(const std::vector<TestEntry>& entries, const ZipOptions& options) {
  std::string out;
  std::vector<std::uint32_t> offsets;
  std::vector<std::string> packed;
  for (const TestEntry& e : entries) {
    // A compressed override wins even over the method. Method 8 deflates data, and any other
    // method stores it unchanged.
    std::string data = e.compressed ? *e.compressed : (e.method == 8 ? RawDeflate(e.data) : e.data);
    packed.push_back(data);
    // An offset is recorded for every entry, including sharing ones, so offsets stays indexed like
    // entries.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    if (e.shareLocalOf >= 0) continue;
    const std::string& localName = e.localName ? *e.localName : e.name;
    // Flag bit 3 zeroes the CRC and sizes in the local header. The real values follow the data in
    // a descriptor.
    const bool descriptor = (e.flags & 0x08) != 0;
    Put32(out, 0x04034b50);
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put16(out, e.dosTime);
    Put16(out, e.dosDate);
    // The local header always carries the real CRC and sizes. The crc and size overrides affect
    // only the central header.
    Put32(out, descriptor ? 0 : Crc32(e.data));
    Put32(out, descriptor ? 0 : static_cast<std::uint32_t>(data.size()));
    Put32(out, descriptor ? 0 : static_cast<std::uint32_t>(e.data.size()));
    Put16(out, static_cast<std::uint32_t>(localName.size()));
    Put16(out, static_cast<std::uint32_t>(e.localExtra.size()));
    out += localName;
    out += e.localExtra;
    out += data;
    if (descriptor) {
      Put32(out, 0x08074b50);
      Put32(out, Crc32(e.data));
      Put32(out, static_cast<std::uint32_t>(data.size()));
      Put32(out, static_cast<std::uint32_t>(e.data.size()));
    }
  }
  const auto centralOffset = static_cast<std::uint32_t>(out.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const TestEntry& e = entries[i];
    Put32(out, 0x02014b50);
    Put16(out, e.versionMadeBy);
    Put16(out, 20);
    Put16(out, e.flags);
    Put16(out, e.method);
    Put16(out, e.dosTime);
    Put16(out, e.dosDate);
    // An override replaces the value computed from data, so a test can make the central header
    // disagree with the bytes.
    Put32(out, e.crc ? *e.crc : Crc32(e.data));
    Put32(out, e.compressedSize ? *e.compressedSize : static_cast<std::uint32_t>(packed[i].size()));
    Put32(out, e.uncompressedSize ? *e.uncompressedSize : static_cast<std::uint32_t>(e.data.size()));
    Put16(out, static_cast<std::uint32_t>(e.name.size()));
    Put16(out, static_cast<std::uint32_t>(e.centralExtra.size()));
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, 0);  // internal attributes
    Put32(out, e.externalAttributes);
    // By this point the first loop has filled offsets for every entry, so shareLocalOf can select
    // any entry's local header.
    Put32(out, e.shareLocalOf >= 0 ? offsets[static_cast<std::size_t>(e.shareLocalOf)] : offsets[i]);
    out += e.name;
    out += e.centralExtra;
  }
  const auto centralSize = static_cast<std::uint32_t>(out.size() - centralOffset);
  // One count is written as both this disk's and the total entry count.
  const std::uint16_t count =
      options.entryCount ? *options.entryCount : static_cast<std::uint16_t>(entries.size());
  Put32(out, 0x06054b50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count);
  Put16(out, count);
  Put32(out, centralSize);
  // An override lets the end record point somewhere other than the real central directory.
  Put32(out, options.centralOffset ? *options.centralOffset : centralOffset);
  Put16(out, static_cast<std::uint32_t>(options.comment.size()));
  out += options.comment;
  return out;
}

}  // namespace korvan::extraction::testing
