#include <cstdio>

#include "platform/FileSystem.h"
#include "platform/PathText.h"
#include "platform/common/ScratchName.h"

namespace plat::fs {

void File::ReadExact(void* buffer, std::size_t count) {
  auto* p = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const std::size_t n = Read(p, count);
    if (n == 0) throw Exception("Stream read error");
    p += n;
    count -= n;
  }
}

namespace {

// Characters as the system counts them: bytes on POSIX, UTF-16 units on Windows.
std::size_t Units(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
#ifdef _WIN32
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
#else
    (void)c;
    ++n;
#endif
  }
  return n;
}

// A name the file system would refuse: a last part past 255 characters, or on
// Windows a path past MAX_PATH.
bool TooLong(std::string_view path) {
  const auto sep = path.find_last_of("\\/");
  const std::string_view last = sep == std::string_view::npos ? path : path.substr(sep + 1);
#ifdef _WIN32
  if (Units(path) >= 260) return true;
#endif
  return Units(last) > 255;
}

// A fresh, unused scratch name in the folder of `path`, as a full path.
std::string TempNameBeside(std::string_view path) {
  std::string folder = path::TextBeforeLastSeparator(ExpandFileName(path));
  if (folder.empty() || folder.back() != '\\') folder += '\\';
  return folder + detail::FreshScratchName([&folder](const std::string& name) {
           return GetAttributes(folder + name) != 0xFFFFFFFFu;
         });
}

}  // namespace

std::string FixedScratchNameOf(std::string_view path) {
  std::string scratch = std::string(path) + ".~kz";
  if (!TooLong(scratch)) return scratch;
  const std::string full = ExpandFileName(path);
  const std::string folder = full.substr(0, full.find_last_of("\\/") + 1);
  // Made from the name alone, upper-cased as the file system compares names,
  // so that every run arrives at the same one (FNV-1a, 64 bits).
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (char c : path::UpperAscii(std::string_view(full).substr(folder.size()))) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001b3ull;
  }
  char name[32];
  std::snprintf(name, sizeof name, "~kz%016llx.~kz", static_cast<unsigned long long>(hash));
  return folder + name;
}

std::string ScratchNameFor(std::string_view path) {
  // A fixed name: whatever an interrupted write leaves behind, the next write
  // of the same file clears. What cannot be cleared (held open elsewhere, a
  // folder) stays, and a fresh name is taken instead.
  std::string scratch = FixedScratchNameOf(path);
  DeleteFile(scratch);
  if (GetAttributes(scratch) != 0xFFFFFFFFu) scratch = TempNameBeside(path);
  return scratch;
}

std::string Folder::ScratchNameFor(std::string_view name) {
  std::string scratch = path::FileNamePart(FixedScratchNameOf(PathOf(name)));
  DeleteFile(scratch);
  if (GetAttributes(scratch) != 0xFFFFFFFFu) scratch = TempName();
  return scratch;
}

std::string Folder::TempName() const {
  return detail::FreshScratchName(
      [this](const std::string& name) { return GetAttributes(name) != 0xFFFFFFFFu; });
}

}  // namespace plat::fs
