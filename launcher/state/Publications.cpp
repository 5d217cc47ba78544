/*
 * Keeps the publication ledger as a text file. A lookup loads the whole file and returns the stamp
 * of the first well-formed line that names the path or key. A recording loads the file, drops
 * every malformed line and every line for the names being recorded, appends fresh lines and saves
 * everything in one write. Paths match ignoring ASCII case, keys match exactly, and the "key:"
 * prefix keeps the two kinds apart.
 */
#include "launcher/state/Publications.h"

#include <algorithm>

#include "launcher/state/TextFile.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"

namespace korvan::state {
namespace {

constexpr std::size_t kStampLength = 20;  // "2026-12-13T11:22:33Z"
constexpr std::string_view kKeyPrefix = "key:";

struct Entry {
  std::string stamp, name;
};

bool Read(const std::string& line, Entry& entry) {
  // A line needs the 20-character stamp, one blank at index 20 and at least one character of name,
  // so at least 22 characters; "2026-12-13T11:22:33Z a" is the shortest that reads.
  if (line.size() < kStampLength + 2 || line[kStampLength] != ' ') return false;
  entry = {line.substr(0, kStampLength), line.substr(kStampLength + 1)};
  return true;
}

bool IsKey(std::string_view name) { return name.substr(0, kKeyPrefix.size()) == kKeyPrefix; }

// A path is the same file in any letter case; a key is the same object only as written.
bool Names(const Entry& entry, std::string_view name) {
  if (IsKey(name) || IsKey(entry.name)) return entry.name == name;
  return plat::path::EqualsNoCaseAscii(entry.name, name);
}

TextLines Load(const std::string& file) {
  // A missing ledger counts as an empty one, to be written as UTF-8 with its mark.
  if (!plat::fs::FileExists(file)) return {{}, TextEncoding::Utf8Bom};
  return LoadTextFile(file);
}

std::string Lookup(const std::string& file, std::string_view name) {
  try {
    for (const std::string& line : Load(file).Lines) {
      Entry entry;
      if (Read(line, entry) && Names(entry, name)) return entry.stamp;
    }
  } catch (const std::exception&) {
    // Unreadable: as if nothing was recorded.
  }
  return {};
}

}  // namespace

std::string PublishedAt(const std::string& file, std::string_view target) {
  // A key record is never a path's.
  return IsKey(target) ? std::string() : Lookup(file, target);
}

std::string KeyPublishedAt(const std::string& file, std::string_view key) {
  return Lookup(file, std::string(kKeyPrefix) + std::string(key));
}

void RecordPublished(const std::string& file, const std::vector<std::string>& targets, std::string_view key,
                     std::string_view published) {
  TextLines text;
  try {
    text = Load(file);
  } catch (const std::exception&) {
    text = {};
  }
  // Set after loading, because a file read back in another encoding could not hold every character
  // a path may carry.
  text.Encoding = TextEncoding::Utf8Bom;
  std::vector<std::string> names(targets.begin(), targets.end());
  if (!key.empty()) names.push_back(std::string(kKeyPrefix) + std::string(key));
  // Lines that fail to read are dropped here as well, so every save also clears anything
  // malformed.
  std::erase_if(text.Lines, [&](const std::string& line) {
    Entry entry;
    return !Read(line, entry) || std::any_of(names.begin(), names.end(),
                                             [&](const std::string& name) { return Names(entry, name); });
  });
  for (const std::string& name : names) text.Lines.push_back(std::string(published) + " " + name);
  SaveTextFile(file, text);
}

}  // namespace korvan::state
