#pragma once
// A file's bytes seen as memory: the pages come from the file and go back to
// it, so that a large file is worked on in place without holding a copy of
// it. Move-only; unmapped by its destructor.
#include <cstdint>
#include <string_view>

#include "platform/FileSystem.h"

namespace plat::fs {

class MappedFile {
 public:
  // The whole file, read-only; others may read it but not write it while it
  // is mapped. Raises SystemError.
  static MappedFile OpenRead(std::string_view path);
  // `file` (open to read and write) sized to `size` bytes and mapped for
  // writing. The view ends before `file` may be closed or renamed.
  static MappedFile MapForWrite(File& file, std::uint64_t size);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  const char* Data() const { return data_; }
  char* WritableData() { return data_; }
  std::uint64_t Size() const { return size_; }
  // Hands the written pages to the file; its File::Flush then makes them durable.
  void Flush();
  void Close() noexcept;

 private:
  File held_;  // of a read-only view: keeps others from writing under it
  char* data_ = nullptr;
  std::uint64_t size_ = 0;
  std::intptr_t mapping_ = 0;  // the section handle on Windows; unused on POSIX
};

}  // namespace plat::fs
