#include "platform/FileSystem.h"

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

std::string ScratchNameFor(std::string_view path) {
  // A fixed name: whatever an interrupted write leaves behind, the next write
  // of the same file clears.
  std::string scratch = std::string(path) + ".~kz";
  DeleteFile(scratch);
  if (FileExists(scratch)) scratch = TempNameBeside(path);
  return scratch;
}

std::string Folder::ScratchNameFor(std::string_view name) {
  std::string scratch = std::string(name) + ".~kz";
  DeleteFile(scratch);
  if (GetAttributes(scratch) != 0xFFFFFFFFu) scratch = TempName();
  return scratch;
}

}  // namespace plat::fs
