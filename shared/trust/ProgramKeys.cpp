/*
 * Reads and judges the list of trusted keys that a program carries inside its own bytes. A build
 * stores its list as one marked block in kTrustedKeysBlock. KeysIn scans any bytes for that mark
 * and reads the comma-separated base64 list up to a closing "]". KeysInProgram applies it to a
 * mapped program file, and CompiledInKeys applies it to this build's own block. WhyNotHandOver and
 * WhyNotSignLauncher turn a found list into a reason for refusal, or "" when the step may go
 * ahead.
 */
#include "shared/trust/ProgramKeys.h"

#include <algorithm>

#include "KorvanConfig.h"
#include "platform/MappedFile.h"

namespace korvan::trust {
namespace {

// Room for two keys and more: a P-256 key is 124 base64 characters.
constexpr std::size_t kMaxBlock = 1024;

// The base64 alphabet plus '=' padding; with the comma, these are the only characters a block's
// list may hold.
bool Base64Char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/' ||
         c == '=';
}

}  // namespace

// Another program finds it in this one's file: it has external linkage, so
// it stays the bytes it is rather than folded into code that reads it.
extern const char kTrustedKeysBlock[];
const char kTrustedKeysBlock[] = KORVAN_TRUSTED_KEYS_BLOCK;

std::string KeysBlock(const std::vector<std::string>& keys) {
  std::string block(kBlockMark);
  // For {"A","B"} this gives "KorvanTrustedKeys/1[A,B]"; for no keys it gives the mark followed
  // directly by "]".
  for (std::size_t i = 0; i < keys.size(); ++i) block += (i ? "," : "") + keys[i];
  return block + "]";
}

ProgramKeys KeysIn(std::string_view bytes) {
  ProgramKeys found;
  std::string_view first;
  for (std::size_t at = bytes.find(kBlockMark); at != std::string_view::npos;
       at = bytes.find(kBlockMark, at + 1)) {
    const std::size_t from = at + kBlockMark.size();
    std::size_t end = from;
    // The scan stops at the first character outside base64 and comma, or after kMaxBlock
    // characters, so a longer list is never taken as a block.
    while (end < bytes.size() && end - from < kMaxBlock && (Base64Char(bytes[end]) || bytes[end] == ','))
      ++end;
    // The mark alone, as the reader's own text holds it, is no block.
    if (end >= bytes.size() || bytes[end] != ']') continue;
    const std::string_view list = bytes.substr(from, end - from);
    // Identical copies of the block are accepted, but any differing copy makes the whole result
    // empty with Marked false.
    if (found.Marked && list != first) return {};
    found.Marked = true;
    first = list;
  }
  if (!found.Marked) return found;
  // The comma search is clamped to the list's end, and empty pieces are skipped. For "A,B" this
  // yields "A" and then "B", and the loop ends once start is 4. An empty list leaves Marked true
  // and Keys empty.
  for (std::size_t start = 0; start <= first.size();) {
    const std::size_t comma = std::min(first.find(',', start), first.size());
    if (comma > start) found.Keys.emplace_back(first.substr(start, comma - start));
    start = comma + 1;
  }
  return found;
}

ProgramKeys KeysInProgram(const std::string& path) {
  const plat::fs::MappedFile program = plat::fs::MappedFile::OpenRead(path);
  return KeysIn({program.Data(), static_cast<std::size_t>(program.Size())});
}

std::vector<std::string> CompiledInKeys() { return KeysIn(kTrustedKeysBlock).Keys; }

std::string WhyNotHandOver(const std::vector<std::string>& ours, const ProgramKeys& theirs) {
  // An installation that trusts no key makes no promise, so any handover is allowed.
  if (ours.empty()) return {};
  if (!theirs.Marked) return "it carries no list of trusted keys, so it would take unsigned updates";
  if (theirs.Keys.empty()) return "it trusts no key, so it would take unsigned updates";
  // One key shared by both lists is enough.
  for (const std::string& key : theirs.Keys)
    if (std::find(ours.begin(), ours.end(), key) != ours.end()) return {};
  return "it trusts none of the keys this installation trusts";
}

// The comparison is case-insensitive for ASCII letters only.
bool IsLauncherKey(std::string_view key) {
  constexpr std::string_view name = "KorvanZentaro.exe";
  if (key.size() != name.size()) return false;
  for (std::size_t i = 0; i < key.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(key[i]) != lower(name[i])) return false;
  }
  return true;
}

std::string WhyNotSignLauncher(const ProgramKeys& keys) {
  if (!keys.Marked)
    return "it is a launcher that carries no list of trusted keys: signed, it could be put back with a row, "
           "and installations would take unsigned updates from it on";
  if (keys.Keys.empty())
    return "it is a launcher built without a trusted key: signed, it could be put back with a row, and "
           "installations would take unsigned updates from it on (build it with -DKORVAN_TRUSTED_KEY_1)";
  return {};
}

}  // namespace korvan::trust
