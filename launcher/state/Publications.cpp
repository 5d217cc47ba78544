#include "launcher/state/Publications.h"

#include "launcher/state/TextFile.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"

namespace korvan::state {
namespace {

constexpr std::size_t kStampLength = 20;  // "2026-12-13T11:22:33Z"

struct Entry {
  std::string stamp, path;
};

bool Read(const std::string& line, Entry& entry) {
  if (line.size() < kStampLength + 2 || line[kStampLength] != ' ') return false;
  entry = {line.substr(0, kStampLength), line.substr(kStampLength + 1)};
  return true;
}

TextLines Load(const std::string& file) {
  if (!plat::fs::FileExists(file)) return {{}, TextEncoding::Utf8Bom};
  return LoadTextFile(file);
}

}  // namespace

std::string PublishedAt(const std::string& file, std::string_view target) {
  try {
    for (const std::string& line : Load(file).Lines) {
      Entry entry;
      if (Read(line, entry) && plat::path::EqualsNoCaseAscii(entry.path, target)) return entry.stamp;
    }
  } catch (const std::exception&) {
    // Unreadable: as if nothing was recorded.
  }
  return {};
}

void RecordPublished(const std::string& file, std::string_view target, std::string_view published) {
  TextLines text;
  try {
    text = Load(file);
  } catch (const std::exception&) {
    text = {};
  }
  text.Encoding = TextEncoding::Utf8Bom;
  std::erase_if(text.Lines, [&](const std::string& line) {
    Entry entry;
    return !Read(line, entry) || plat::path::EqualsNoCaseAscii(entry.path, target);
  });
  text.Lines.push_back(std::string(published) + " " + std::string(target));
  SaveTextFile(file, text);
}

}  // namespace korvan::state
