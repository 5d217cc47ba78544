/*
 * Writes and reads the resume record as newline-ended lines: a head, the key, the quoted ETag, the
 * byte count and, in version 2, one "name: value" line per checksum. Formatting refuses any field
 * that would not parse back identically. Parsing refuses anything short of a full, well-formed
 * record, so a damaged record leads to a download from zero rather than a wrong request.
 */
#include "launcher/state/ResumeRecord.h"

#include "platform/FileSystem.h"
#include "platform/PathText.h"

namespace korvan::state {
namespace {

constexpr std::string_view kHeadV1 = "korvan-resume 1";
constexpr std::string_view kHead = "korvan-resume 2";
constexpr std::string_view kChecksumPrefix = "x-amz-checksum-";
constexpr std::size_t kMostETag = 256;

// Only bytes 0x20 to 0x7E pass, which shuts out line breaks and every non-ASCII byte.
bool Printable(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) return false;
  return true;
}

bool IsChecksum(std::string_view name, std::string_view value) {
  // Barring colons and blanks in the name makes the first ": " of a line the separator, so a value
  // such as "a: b" still parses back whole.
  return name.size() > kChecksumPrefix.size() &&
         plat::path::EqualsNoCaseAscii(name.substr(0, kChecksumPrefix.size()), kChecksumPrefix) &&
         name.find(':') == std::string_view::npos && name.find(' ') == std::string_view::npos &&
         Printable(name) && !value.empty() && Printable(value);
}

// At most 18 digits, so that it fits; no sign, no blank.
std::optional<std::uint64_t> Count(std::string_view text) {
  // Eighteen digits stay below 10^18, well under 2^64, so the loop below cannot wrap.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
    return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) value = value * 10 + static_cast<std::uint64_t>(c - '0');
  return value;
}

}  // namespace

bool IsWellFormedETag(std::string_view etag) {
  // Three bytes at least, so something stands between the quotes; "" alone is refused.
  if (etag.size() < 3 || etag.size() > kMostETag || etag.front() != '"' || etag.back() != '"') return false;
  const std::string_view inside = etag.substr(1, etag.size() - 2);
  return Printable(inside) && inside.find('"') == std::string_view::npos;
}

std::optional<std::string> FormatResumeRecord(const ResumeRecord& record) {
  // A zero count, an empty key or a key holding a line break could not be parsed back, so no text
  // is produced.
  if (record.Bytes == 0 || record.Key.empty() || record.Key.find('\n') != std::string::npos ||
      record.Key.find('\r') != std::string::npos || !IsWellFormedETag(record.ETag))
    return std::nullopt;
  std::string text = std::string(kHead) + "\n" + record.Key + "\n" + record.ETag + "\n" +
                     std::to_string(record.Bytes) + "\n";
  for (const auto& [name, value] : record.Checksums) {
    if (!IsChecksum(name, value)) return std::nullopt;
    text += name + ": " + value + "\n";
  }
  return text;
}

std::optional<ResumeRecord> ParseResumeRecord(std::string_view text) {
  std::vector<std::string_view> lines;
  // For example, "korvan-resume 2\nk\n\"e\"\n5\n" splits into four lines; text without a final
  // newline is refused as cut off.
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return std::nullopt;  // a record always ends in a newline
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  if (lines.size() < 4 || (lines[0] != kHead && lines[0] != kHeadV1)) return std::nullopt;
  // Version 1 records carry no checksum lines, so any fifth line makes them invalid.
  if (lines[0] == kHeadV1 && lines.size() != 4) return std::nullopt;
  const auto bytes = Count(lines[3]);
  if (lines[1].empty() || !IsWellFormedETag(lines[2]) || !bytes || *bytes == 0) return std::nullopt;
  ResumeRecord record{std::string(lines[1]), std::string(lines[2]), *bytes, {}};
  for (std::size_t i = 4; i < lines.size(); ++i) {
    const std::size_t colon = lines[i].find(": ");
    if (colon == std::string_view::npos) return std::nullopt;
    const std::string_view name = lines[i].substr(0, colon), value = lines[i].substr(colon + 2);
    if (!IsChecksum(name, value)) return std::nullopt;
    record.Checksums.emplace_back(name, value);
  }
  return record;
}

std::optional<ResumeRecord> ReadResumeRecord(const std::string& path) {
  if (!plat::fs::FileExists(path)) return std::nullopt;
  try {
    return ParseResumeRecord(plat::fs::ReadWholeFile(path));
  } catch (const std::exception&) {
    return std::nullopt;  // unreadable: the download starts from zero
  }
}

bool WriteResumeRecord(const std::string& path, const ResumeRecord& record) {
  const auto text = FormatResumeRecord(record);
  if (!text) return false;
  plat::fs::WriteFileAtomic(path, *text);
  return true;
}

}  // namespace korvan::state
