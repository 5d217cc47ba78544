#include "platform/MappedFile.h"

#include <string>

#include "platform/Error.h"
#include "platform/win32/Win32.h"

namespace plat::fs {
namespace {

SystemError MapError(const std::string& what, DWORD code) {
  const std::string text = SystemErrorText(code);
  return SystemError(what + " " + text, code, text);
}

// A section over the file and a view of all of it; both or neither.
void Map(std::intptr_t file, std::uint64_t size, bool writable, const std::string& what,
         std::intptr_t& mapping, char*& data) {
  if (size == 0) return;
  HANDLE section =
      CreateFileMappingW(reinterpret_cast<HANDLE>(file), nullptr, writable ? PAGE_READWRITE : PAGE_READONLY,
                         static_cast<DWORD>(size >> 32), static_cast<DWORD>(size & 0xFFFFFFFFu), nullptr);
  if (!section) throw MapError(what, GetLastError());
  void* view = MapViewOfFile(section, writable ? FILE_MAP_WRITE : FILE_MAP_READ, 0, 0, 0);
  if (!view) {
    const DWORD code = GetLastError();
    CloseHandle(section);
    throw MapError(what, code);
  }
  mapping = reinterpret_cast<std::intptr_t>(section);
  data = static_cast<char*>(view);
}

}  // namespace

MappedFile MappedFile::OpenRead(std::string_view path) {
  MappedFile m;
  m.held_ = File::OpenRead(path);
  m.size_ = m.held_.Size();
  Map(m.held_.handle_, m.size_, false, "Cannot map file \"" + std::string(path) + "\".", m.mapping_, m.data_);
  return m;
}

MappedFile MappedFile::MapForWrite(File& file, std::uint64_t size) {
  file.Truncate(size);
  MappedFile m;
  m.size_ = size;
  Map(file.handle_, size, true, "Cannot map a file for writing.", m.mapping_, m.data_);
  return m;
}

void MappedFile::Flush() {
  if (data_ && !FlushViewOfFile(data_, 0)) throw MapError("Cannot write a mapped file back.", GetLastError());
}

void MappedFile::Close() noexcept {
  // The view and the section both go before the file may be renamed.
  if (data_) UnmapViewOfFile(data_);
  if (mapping_) CloseHandle(reinterpret_cast<HANDLE>(mapping_));
  data_ = nullptr;
  mapping_ = 0;
  size_ = 0;
  try {
    held_.Close();
  } catch (...) {
    // A read-only handle: nothing of it can be lost.
  }
}

}  // namespace plat::fs
