#pragma once
// Builds ZIP archives byte by byte, so tests can make both good archives and
// every kind of damaged or hostile one without outside tools.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace korvan::extraction::testing {

struct TestEntry {
  std::string name;          // raw name bytes, central and local
  std::string data;          // uncompressed content
  std::uint16_t method = 8;  // 8: raw deflate of data; anything else: data stored as is
  std::uint16_t flags = 0;
  std::uint16_t versionMadeBy = 20;  // MS-DOS host, version 2.0
  std::uint32_t externalAttributes = 0x20;
  std::uint16_t dosDate = (41 << 9) | (6 << 5) | 15;    // 2021-06-15
  std::uint16_t dosTime = (13 << 11) | (45 << 5) | 15;  // 13:45:30
  std::string localExtra;
  std::string centralExtra;
  std::optional<std::string> localName;   // when the local header says something else
  std::optional<std::string> compressed;  // data bytes as written, instead of deflating `data`
  std::optional<std::uint32_t> crc;       // central CRC-32, instead of the real one
  std::optional<std::uint32_t> compressedSize;
  std::optional<std::uint32_t> uncompressedSize;
  int shareLocalOf = -1;  // point the central header at an earlier entry's local header
};

struct ZipOptions {
  std::string comment;
  std::optional<std::uint16_t> entryCount;
  std::optional<std::uint32_t> centralOffset;
};

std::string RawDeflate(const std::string& data);
std::uint32_t Crc32(const std::string& data);
std::string BuildZip(const std::vector<TestEntry>& entries, const ZipOptions& options = {});

// Unicode Path extra field (0x7075) for `utf8Name`, claiming a name CRC of `nameCrc`.
std::string UnicodePathField(const std::string& utf8Name, std::uint32_t nameCrc);

}  // namespace korvan::extraction::testing
