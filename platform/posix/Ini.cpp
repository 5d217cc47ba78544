// INI reader with the rules of Windows' profile functions: the first section
// of the name, the first key of the name in it, names compared without regard
// to letter case, blanks around names and values dropped, and one pair of
// matching quotes around a value removed. Text is UTF-16 or UTF-8 when it
// starts with a byte-order mark, else the ANSI code page.
#include "platform/Ini.h"

#include <optional>

#include "platform/Encoding.h"
#include "platform/FileSystem.h"

namespace plat::ini {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

std::string_view TrimBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char Fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

std::string Decode(std::string_view bytes) {
  auto starts = [&](std::string_view bom) { return bytes.substr(0, bom.size()) == bom; };
  if (starts("\xEF\xBB\xBF")) return std::string(bytes.substr(3));
  if (starts("\xFF\xFE") || starts("\xFE\xFF")) {
    bool little = bytes[0] == '\xFF';
    std::u16string units;
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      auto lo = static_cast<unsigned char>(bytes[little ? i : i + 1]);
      auto hi = static_cast<unsigned char>(bytes[little ? i + 1 : i]);
      units.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    return Utf16ToUtf8(units);
  }
  return AnsiToUtf8(bytes);
}

// The rules over a file's text already decoded to UTF-8.
std::string ReadStringFromText(std::string_view text, std::string_view section, std::string_view key,
                               std::string_view defaultValue) {
  const std::string_view wantedSection = TrimBlanks(section);
  const std::string_view wantedKey = TrimBlanks(key);
  // Lines before the first header belong to no section; -1 until the wanted
  // section starts, 1 inside it, 2 after it (only its first occurrence counts).
  int state = -1;
  std::size_t pos = 0;
  while (pos <= text.size()) {
    std::size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = TrimBlanks(text.substr(pos, end - pos));
    pos = end + 1;
    if (line.empty()) continue;
    if (line.front() == '[') {
      std::size_t close = line.rfind(']');
      if (close == std::string_view::npos) continue;
      std::string_view name = TrimBlanks(line.substr(1, close - 1));
      if (state == 1) return std::string(defaultValue);
      if (state == -1 && SameName(name, wantedSection)) state = 1;
      continue;
    }
    if (state != 1) continue;
    std::size_t eq = line.find('=');
    std::string_view name = TrimBlanks(line.substr(0, eq == std::string_view::npos ? line.size() : eq));
    if (!SameName(name, wantedKey)) continue;
    if (eq == std::string_view::npos) return std::string(defaultValue);
    std::string_view value = TrimBlanks(line.substr(eq + 1));
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  }
  return std::string(defaultValue);
}

}  // namespace

std::string ReadString(std::string_view file, std::string_view section, std::string_view key,
                       std::string_view defaultValue) {
  std::string bytes;
  try {
    if (!fs::FileExists(file)) return std::string(defaultValue);
    bytes = fs::ReadWholeFile(file);
  } catch (const Exception&) {
    return std::string(defaultValue);
  }
  return ReadStringFromText(Decode(bytes), section, key, defaultValue);
}

}  // namespace plat::ini
