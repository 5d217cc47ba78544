// The lookup on the real process: its environment, the user's home, the disk.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/Encoding.h"
#include "publisher/Credentials.h"

namespace korvan::publisher {
namespace {

std::optional<std::string> SystemVariable(const std::string& name) {
#ifdef _WIN32
  // The wide environment: a home such as C:\Users\João survives any ANSI code page.
  const std::u16string wideName = plat::Utf8ToUtf16(name);
  // The pointer refers to the process environment; it is converted to UTF-8 at once into a string
  // of its own.
  const wchar_t* value = _wgetenv(reinterpret_cast<const wchar_t*>(wideName.c_str()));
  if (!value) return std::nullopt;
  return plat::Utf16ToUtf8(reinterpret_cast<const char16_t*>(value));
#else
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
#endif
}

std::optional<std::string> ReadWholeFile(const std::string& path) {
  // The path's bytes are taken as UTF-8, so non-ASCII folder names open correctly on Windows too.
  const std::u8string name(path.begin(), path.end());
  std::ifstream in(std::filesystem::path(name), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  // A missing or unreadable file and a failed copy all give nullopt, not an empty string.
  if (in.bad()) return std::nullopt;
  return text.str();
}

}  // namespace

Credentials LoadCredentials() {
#ifdef _WIN32
  const std::string home = SystemVariable("USERPROFILE").value_or("");
  const std::string folder = home + "\\.aws\\";
#else
  const std::string home = SystemVariable("HOME").value_or("");
  const std::string folder = home + "/.aws/";
#endif
  // The real environment reader and file reader are handed in; the default file names start empty.
  CredentialsLookup lookup{SystemVariable, ReadWholeFile, "", ""};
  // Without a home, both default file names stay "" rather than pointing at a folder under the
  // root.
  if (!home.empty()) {
    lookup.DefaultCredentialsFile = folder + "credentials";
    lookup.DefaultConfigFile = folder + "config";
  }
  return LoadCredentials(lookup);
}

}  // namespace korvan::publisher
