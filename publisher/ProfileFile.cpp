/*
 * Reads the text line by line into sections of key/value maps. `section` points at the map of the
 * last header, and `lastValue` at the value last set. A line indented deeper than that key is
 * appended to its value after a newline. Lines before any header, and lines without '=', are
 * skipped.
 */
#include "publisher/ProfileFile.h"

#include "shared/TextRules.h"

namespace korvan::publisher {

ProfileFile ParseProfileFile(std::string_view text) {
  // Notepad starts a UTF-8 file with a byte order mark.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  ProfileFile file;
  ProfileSection* section = nullptr;
  std::string* lastValue = nullptr;
  std::size_t keyIndent = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view raw = text.substr(0, end);
    // A last line with no '\n' is consumed whole.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    const std::string line = Trim(raw);
    if (line.empty() || line[0] == '#' || line[0] == ';') continue;
    const std::size_t indent = raw.find_first_not_of(" \t");
    // For example, after "s3 =" at column 0, a line "  region = x" makes the value "\nregion = x".
    if (lastValue && indent > keyIndent) {
      *lastValue += "\n" + line;
      continue;
    }
    lastValue = nullptr;
    if (line[0] == '[') {
      const std::size_t close = line.rfind(']');
      // A header without ']' sets `section` to null, so keys up to the next header are dropped. A
      // repeated header reopens the same map.
      section = close == std::string::npos ? nullptr : &file[Trim(line.substr(1, close - 1))];
      continue;
    }
    const std::size_t equals = line.find('=');
    if (!section || equals == std::string::npos) continue;
    keyIndent = indent;
    // Only key lines set keyIndent. A key repeated in its section overwrites the earlier value.
    lastValue = &((*section)[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1)));
  }
  return file;
}

}  // namespace korvan::publisher
