/*
 * Builds an entry's target path and holds the text rules applied to it. IsUnsafeEntryName splits a
 * name at backslashes and rejects rooted or drive names, parent-like parts and device names, while
 * CheckEntryFolder tests a full folder's UTF-16 length, colons, wildcards and drive before
 * anything is created. Utf16Length serves that length test.
 */
#include "launcher/extraction/EntryPath.h"

#include <array>

#include "launcher/extraction/ExtractionError.h"
#include "platform/FileSystem.h"
#include "platform/PathText.h"

namespace korvan::extraction {
namespace {

using plat::path::EqualsNoCaseAscii;

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Spaces are ignored while counting dots: ". ." counts two and is parent-like, while "." and "a.."
// are not.
bool IsParentLike(std::string_view part) {
  int dots = 0;
  for (char c : part) {
    if (c == '.')
      ++dots;
    else if (c != ' ')
      return false;
  }
  return dots >= 2;
}

// Windows opens the device for these names in any folder, with any extension.
bool IsDeviceName(std::string_view part) {
  // Only the text before the first dot, with trailing spaces cut, counts: "nul .txt" gives base
  // "nul", which matches NUL case aside.
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view d : kPlain)
    if (EqualsNoCaseAscii(base, d)) return true;
  // Four characters ending in 1 to 9: "lpt3" matches, while "COM0" and "COM10" do not.
  if (base.size() == 4 && base[3] >= '1' && base[3] <= '9')
    return EqualsNoCaseAscii(base.substr(0, 3), "COM") || EqualsNoCaseAscii(base.substr(0, 3), "LPT");
  return false;
}

}  // namespace

std::string TargetPathOf(std::string_view destination, std::string_view name) {
  // An empty destination leaves the name as a relative path.
  if (destination.empty()) return std::string(name);
  std::string out(destination);
  if (out.back() != '\\') out += '\\';
  out += name;
  return out;
}

bool HasInvalidPathCharacters(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 32 || c == '"' || c == '<' || c == '>' || c == '|') return true;
  }
  return false;
}

bool IsUnsafeEntryName(std::string_view name) {
  if (name.empty()) return false;
  if (name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    const auto end = name.find('\\', start);
    std::string_view part = name.substr(start, end == std::string_view::npos ? name.npos : end - start);
    if (IsParentLike(part) || IsDeviceName(part)) return true;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return false;
}

std::size_t Utf16Length(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) {
    const auto b = static_cast<unsigned char>(c);
    // Example: "é" is two bytes but one unit; a four-byte character counts as two units.
    if ((b & 0xC0) != 0x80) ++n;  // a character starts here
    if ((b & 0xF8) == 0xF0) ++n;  // beyond the BMP: a surrogate pair
  }
  return n;
}

void CheckEntryFolder(std::string_view fullFolder) {
  if (Utf16Length(fullFolder) >= 248) throw ExtractionError(ExtractionErrorCode::kPathTooLong);
  // A drive prefix needs a letter before the colon, so "1:\x" has no drive and fails on its colon.
  const bool drive = fullFolder.size() >= 2 && fullFolder[1] == ':' && IsLetter(fullFolder[0]);
  for (std::size_t i = 0; i < fullFolder.size(); ++i) {
    if (fullFolder[i] == ':' && !(drive && i == 1)) throw ExtractionError(ExtractionErrorCode::kPathFormat);
  }
  if (fullFolder.find_first_of("*?") != std::string_view::npos)
    throw ExtractionError(ExtractionErrorCode::kInvalidCharacters);
  if (drive && !plat::fs::DriveExists(fullFolder[0]))
    throw ExtractionError(ExtractionErrorCode::kDriveNotFound);
}

}  // namespace korvan::extraction
