/*
 * Checks whether a path is a plain drive path, returning empty when it is and the reason when not.
 * First the drive prefix and the forbidden characters are checked over the whole text. Then each
 * backslash-separated name is walked, refusing empty names, "." and "..", names ending in a dot or
 * space, and device names.
 */
#include "shared/trust/CanonicalPath.h"

#include <array>

namespace korvan::trust {
namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices, with any extension.
bool IsDeviceName(std::string_view name) {
  // The stem is the text before the first dot, so "nul.txt" and "COM1.tar.gz" count as devices.
  // Trailing spaces are dropped, so "CON .x" does too.
  const std::string_view stem = name.substr(0, name.find('.'));
  std::string upper;
  for (char c : stem) upper += Upper(c);
  while (!upper.empty() && upper.back() == ' ') upper.pop_back();
  static constexpr std::array<std::string_view, 4> plain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : plain)
    if (upper == device) return true;
  // Only a single digit from 1 to 9 may follow COM or LPT, so COM0 and COM10 are not treated as
  // devices.
  return upper.size() == 4 && (upper.substr(0, 3) == "COM" || upper.substr(0, 3) == "LPT") &&
         upper[3] >= '1' && upper[3] <= '9';
}

}  // namespace

std::string WhyNotCanonical(std::string_view path) {
  if (path.find('/') != std::string_view::npos) return "it holds a forward slash";
  // Requiring at least four characters demands at least one character after "X:\".
  if (path.size() < 4 || Upper(path[0]) < 'A' || Upper(path[0]) > 'Z' || path[1] != ':' || path[2] != '\\')
    return "it is not a path on a drive (X:\\...)";
  for (char c : path) {
    if (static_cast<unsigned char>(c) < 32) return "it holds a control character";
    if (c == '<' || c == '>' || c == '"' || c == '|' || c == '?' || c == '*')
      return std::string("it holds the character ") + c;
  }
  // The search starts at index 2, past the drive's colon at index 1.
  if (path.find(':', 2) != std::string_view::npos) return "it holds a colon after the drive";
  std::string_view rest = path.substr(3);
  for (;;) {
    const std::size_t end = rest.find('\\');
    const std::string_view name = rest.substr(0, end);
    if (name.empty())
      return end == std::string_view::npos ? "it ends in a backslash" : "it holds an empty name";
    if (name == "." || name == "..") return "it holds a \"" + std::string(name) + "\" name";
    if (name.back() == '.' || name.back() == ' ') return "a name in it ends in a dot or a space";
    if (IsDeviceName(name)) return "it names a device (" + std::string(name) + ")";
    // The last name has no backslash after it, so reaching it ends the walk with an empty result.
    if (end == std::string_view::npos) return {};
    rest.remove_prefix(end + 1);
  }
}

}  // namespace korvan::trust
