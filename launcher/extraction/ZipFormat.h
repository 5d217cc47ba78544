#pragma once
// The records of a ZIP archive that extraction reads, parsed from bytes already
// in memory. Nothing here touches a file, so every rule can be tried on crafted
// bytes alone.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace korvan::extraction {

inline constexpr std::uint32_t kEndSignature = 0x06054b50;
inline constexpr std::uint32_t kCentralSignature = 0x02014b50;
inline constexpr std::uint32_t kLocalSignature = 0x04034b50;
inline constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
inline constexpr std::size_t kZip64LocatorSize = 20;  // right before the end record, signature included
inline constexpr std::uint16_t kZip64ExtraTag = 0x0001;
inline constexpr std::size_t kEndFixedSize = 18;      // after the signature
inline constexpr std::size_t kCentralFixedSize = 42;  // after the signature
inline constexpr std::size_t kLocalFixedSize = 26;    // after the signature
inline constexpr std::size_t kEndSearchSpan = 65535;  // the end record sits within this many final bytes

inline constexpr std::uint16_t kFlagEncrypted = 0x0001;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
inline constexpr std::uint16_t kFlagUtf8 = 0x0800;
inline constexpr std::uint8_t kMethodStored = 0;
inline constexpr std::uint8_t kMethodDeflated = 8;
inline constexpr std::uint8_t kHostMsDos = 0;

// Reads little-endian fields from a byte range and remembers when a read ran
// past its end: callers read a whole record, then check Ok() once.
class ByteCursor {
 public:
  explicit ByteCursor(std::string_view bytes) : bytes_(bytes) {}
  std::uint8_t U8();
  std::uint16_t U16();
  std::uint32_t U32();
  std::string_view Bytes(std::size_t count);
  void Skip(std::size_t count) { Bytes(count); }
  bool Ok() const { return ok_; }
  std::size_t Remaining() const { return bytes_.size() - pos_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

struct EndRecord {
  std::uint16_t thisDisk = 0;
  std::uint16_t centralDisk = 0;  // the disk on which the central directory starts
  std::uint16_t entryCount = 0;
  std::uint32_t centralOffset = 0;
  std::uint16_t commentLength = 0;
};

struct CentralHeader {
  std::uint16_t versionMadeBy = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t compressedSize = 0;
  std::uint32_t uncompressedSize = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
  std::uint16_t commentLength = 0;
  std::uint32_t externalAttributes = 0;
  std::uint32_t localOffset = 0;
  std::string name;  // raw bytes

  std::uint8_t Host() const { return static_cast<std::uint8_t>(versionMadeBy >> 8); }
  std::uint8_t MethodByte() const { return static_cast<std::uint8_t>(method & 0xFF); }
};

struct LocalHeader {
  std::uint16_t flags = 0;
  std::uint16_t modTime = 0;
  std::uint16_t modDate = 0;
  std::uint16_t nameLength = 0;
  std::uint16_t extraLength = 0;
  std::string name;   // raw bytes
  std::string extra;  // raw bytes
};

// Offset of the end-record signature nearest to the end of `tail`, if any.
std::optional<std::size_t> FindEndSignature(std::string_view tail);
// The fixed fields after each signature; nullopt when the bytes are too few.
std::optional<EndRecord> ParseEndRecord(std::string_view fixed);
std::optional<CentralHeader> ParseCentralFixed(std::string_view fixed);
std::optional<LocalHeader> ParseLocalFixed(std::string_view fixed);

// Well-formed UTF-8 kept as is; every byte that does not start or continue a
// valid sequence (overlong forms and surrogates included) becomes U+FFFD, so a
// crafted name cannot smuggle a separator or a dot past the path checks.
std::string SanitisedUtf8(std::string_view bytes);

// The UTF-8 name of an Info-ZIP Unicode Path field (tag 0x7075) in `extra`
// whose name CRC matches `rawName`; nullopt when there is none that matches.
std::optional<std::string> UnicodePathName(std::string_view extra, std::string_view rawName);

// The entry's name as text, slashes turned into backslashes: the matching
// Unicode Path field of the local header, else the central name as UTF-8 when
// flag bit 11 is set, else as code page 437.
std::string EntryName(const CentralHeader& central, const LocalHeader& local);
// The same without a local header, for messages about the central directory.
std::string CentralName(const CentralHeader& central);

// An extra field holds a ZIP64 field (tag 0x0001): the entry's true sizes or offset are there.
bool HasZip64Field(std::string_view extra);

// MS-DOS date and time; nullopt when they do not form a real date and time.
std::optional<plat::fs::LocalTime> DosDateTime(std::uint16_t date, std::uint16_t time);

}  // namespace korvan::extraction
