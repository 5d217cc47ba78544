#pragma once
// The record beside a download cut short ("<target>.<row>.~kr"): which object
// the scratch file holds the start of, and how much of it is durable, so that
// a later fetch asks only for the rest and still checks the whole object.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvan::state {

struct ResumeRecord {
  std::string Key;
  std::string ETag;  // quotes included, as the answer gave it
  std::uint64_t Bytes = 0;
  // The whole object's x-amz-checksum-* headers, as the first answer gave
  // them: the answer that brings the rest carries none of its own.
  std::vector<std::pair<std::string, std::string>> Checksums;
};

// A strong ETag as S3 sends it: printable ASCII between double quotes, no
// quote inside. Anything else found on disk is not put into a request.
bool IsWellFormedETag(std::string_view etag);

// "korvan-resume 2", the key, the ETag, the byte count, then one
// "name: value" line per checksum. Nothing when a field could not be read
// back (a newline in it, an ill-formed ETag or checksum).
std::optional<std::string> FormatResumeRecord(const ResumeRecord& record);
// Also reads "korvan-resume 1" (no checksums), as earlier builds wrote it.
// Nothing for anything else, and for a record of 0 bytes.
std::optional<ResumeRecord> ParseResumeRecord(std::string_view text);

// The record at `path`; nothing when it is missing, unreadable or not one.
std::optional<ResumeRecord> ReadResumeRecord(const std::string& path);
// Replaces the record at `path` in one step; false (and nothing written) when
// the record cannot be written down.
bool WriteResumeRecord(const std::string& path, const ResumeRecord& record);

}  // namespace korvan::state
