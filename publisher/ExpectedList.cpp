/*
 * Turns a sha256sum listing into a map from object key to lower-case SHA-256 digest.
 * ParseExpectedList walks the text one line at a time, counting every line, blank and comment
 * lines included, so messages name the line a person sees. ReadExpectedList reads the whole file,
 * wraps its read errors with the file's name, and hands the text to the parser under that name.
 */
#include "publisher/ExpectedList.h"

#include <iterator>

#include "platform/Error.h"
#include "platform/PathText.h"
#include "publisher/LocalFile.h"

namespace korvan::publisher {
namespace {

bool IsHex(std::string_view text) {
  for (const char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  }
  return true;
}

}  // namespace

std::map<std::string, std::string> ParseExpectedList(std::string_view text, std::string_view name) {
  std::map<std::string, std::string> expected;
  std::size_t number = 0;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line break is taken whole; a trailing break ends the loop without an
    // extra empty line.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    ++number;
    // Lines ending in CRLF read the same as LF.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = std::string(name) + ", line " + std::to_string(number);
    // sha256sum marks a name it had to escape (a backslash or a line break in
    // it) with a leading backslash; no key holds either.
    if (line.size() < 67 || !IsHex(line.substr(0, 64)) || line[64] != ' ' ||
        (line[65] != ' ' && line[65] != '*'))
      throw plat::Exception(where + ": not \"<SHA-256 in 64 hex digits>  <key>\" as sha256sum writes it");
    // The key starts after 64 digits, a blank and the ' ' or '*' marker; the length of at least 67
    // ensures it has at least one character.
    const std::string key(line.substr(66));
    // This also rejects a name sha256sum escaped, since its leading backslash lands in the key.
    if (key.find_first_of("/\\") != std::string::npos)
      throw plat::Exception(where + ": \"" + key +
                            "\" is no key: name each object by its file name alone (run sha256sum in the "
                            "files' folder)");
    // Lower-casing lets the same digest in upper and lower case count as one when a key repeats.
    const std::string sha = plat::path::LowerAscii(line.substr(0, 64));
    // A key listed again with the same digest is accepted once; with another digest the list is
    // rejected.
    if (const auto [at, fresh] = expected.emplace(key, sha); !fresh && at->second != sha)
      throw plat::Exception(where + ": " + key + " is listed with two SHA-256 digests");
  }
  // A text of only blank and comment lines is rejected like an empty one.
  if (expected.empty()) throw plat::Exception(std::string(name) + " lists no object");
  return expected;
}

std::map<std::string, std::string> ReadExpectedList(const std::filesystem::path& file) {
  std::string text;
  try {
    std::ifstream in = OpenToRead(file);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // Only a failed read raises here; reaching the end of the file is the loop's normal stop.
    if (in.bad()) throw plat::Exception("it could not be read");
  } catch (const std::exception& failure) {
    throw plat::Exception("The expected list \"" + Utf8Of(file) + "\": " + failure.what());
  }
  return ParseExpectedList(text, "The expected list \"" + Utf8Of(file) + "\"");
}

}  // namespace korvan::publisher
