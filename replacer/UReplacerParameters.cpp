/*
 * Reads the replacer's parameter text into two launcher paths. The text is trimmed and one
 * enclosing pair of quotes is dropped. The code then searches backwards for a drive path that
 * follows a blank, which marks where the second path starts. Each half is checked with CheckPath,
 * and two names for the same file are refused. Any failure returns a ParseResult that holds only
 * an error text.
 */
#include "replacer/UReplacerParameters.h"

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool StartsDrivePath(std::string_view s, std::size_t i) {
  // An opening quote is stepped over, so text such as "C:\... also counts as the start of a drive
  // path.
  if (i < s.size() && s[i] == '"') ++i;
  // The letter, the colon and the backslash must all lie inside s; for a short tail this check
  // returns false instead of reading past the end.
  return i + 2 < s.size() && IsLetter(s[i]) && s[i + 1] == ':' && s[i + 2] == '\\';
}

// \\server\share\... : a launcher run from a network share. The device
// forms \\.\ and \\?\ are not taken.
bool IsUncPath(std::string_view s) {
  if (s.size() < 5 || s[0] != '\\' || s[1] != '\\') return false;
  const std::size_t serverEnd = s.find('\\', 2);
  if (serverEnd == std::string_view::npos || serverEnd == 2) return false;
  const std::string_view server = s.substr(2, serverEnd - 2);
  if (server == "." || server == "?") return false;
  const std::size_t shareEnd = s.find('\\', serverEnd + 1);
  // The share name must be non-empty and followed by a backslash: "\\srv\share\a.exe" passes, but
  // "\\srv\\a.exe" and "\\srv\share" do not.
  return shareEnd != std::string_view::npos && shareEnd > serverEnd + 1;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string_view Unquote(std::string_view s) {
  if (s.size() >= 2 && s.front() == '"' && s.back() == '"') return s.substr(1, s.size() - 2);
  return s;
}

bool EndsWithExe(std::string_view s) {
  if (s.size() < 4) return false;
  std::string_view tail = s.substr(s.size() - 4);
  const char* want = ".exe";
  for (int i = 0; i < 4; ++i) {
    char c = tail[i];
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
    if (c != want[i]) return false;
  }
  return true;
}

// Empty when `path` is a full path of an .exe file; otherwise why not.
std::string CheckPath(std::string_view path, const char* which) {
  const std::string name(which);
  if (path.empty()) return "the " + name + " is missing";
  // A drive path must start at the very first character, with no quote; otherwise only a UNC path
  // is taken. An unpaired leading quote, which Unquote leaves in place, therefore fails here.
  if ((!StartsDrivePath(path, 0) || path.front() == '"') && !IsUncPath(path))
    return "the " + name + " is not a full path";
  for (std::size_t i = 0; i < path.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(path[i]);
    // A colon is allowed only at index 0 or 1, so the drive's colon passes and any later colon is
    // refused.
    if (c < 0x20 || (i > 1 && c == ':') || c == '"' || c == '<' || c == '>' || c == '|' || c == '?' ||
        c == '*')
      return "the " + name + " holds a character no file name may hold";
  }
  const std::size_t slash = path.find_last_of('\\');
  // If there is no backslash, npos + 1 wraps to 0 and file is the whole path.
  const std::string_view file = path.substr(slash + 1);
  // The size check refuses a bare ".exe" that has no name before the extension.
  if (!EndsWithExe(file) || file.size() == 4 || IsBlank(path.back()))
    return "the " + name + " does not name an .exe file";
  return {};
}

bool SamePathNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'a' && x <= 'z') x = char(x - 32);
    if (y >= 'a' && y <= 'z') y = char(y - 32);
    if (x != y) return false;
  }
  return true;
}

}  // namespace

ParseResult ParseReplacerParameters(std::string_view text) {
  ParseResult r;
  std::string_view t = Trim(text);
  // Both paths in one pair of quotes, as a caller that quotes its one argument writes them.
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"' && t.substr(1, t.size() - 2).find('"') == t.npos)
    t = Trim(t.substr(1, t.size() - 2));
  if (t.empty()) {
    r.error = "no parameters";
    return r;
  }
  std::size_t split = std::string_view::npos;
  // The scan runs from the end, so the last qualifying start wins. In "C:\a b\x.exe  D:\y.exe" the
  // split falls at D. The i-- > 1 test keeps t[i - 1] within range.
  for (std::size_t i = t.size(); i-- > 1;)
    if (IsBlank(t[i - 1]) && StartsDrivePath(t, i)) {
      split = i;
      break;
    }
  if (split == std::string_view::npos) {
    r.error = "the path of the new launcher is missing";
    return r;
  }
  // Trimming removes the separating blanks from the first path. The second path needs no trim,
  // because the whole text was already trimmed at its end.
  const std::string_view first = Unquote(Trim(t.substr(0, split)));
  const std::string_view second = Unquote(t.substr(split));
  if (std::string e = CheckPath(first, "path of the launcher to replace"); !e.empty()) {
    r.error = e;
    return r;
  }
  if (std::string e = CheckPath(second, "path of the new launcher"); !e.empty()) {
    r.error = e;
    return r;
  }
  // Only ASCII letters are folded, so "C:\A.exe" and "c:\a.EXE" count as the same file.
  if (SamePathNoCase(first, second)) {
    r.error = "both paths name the same file";
    return r;
  }
  r.parameters = ReplacerParameters{std::string(first), std::string(second)};
  return r;
}
