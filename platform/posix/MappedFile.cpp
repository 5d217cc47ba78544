/*
 * Maps whole files into memory with shared mappings, so writes through the mapping reach the file
 * itself. OpenRead opens the file into held_, takes its size and maps it read-only; MapForWrite
 * first sets the caller's file to the wanted size through Truncate, then maps it read-write. A
 * zero-byte size leaves data_ null, which Flush and Close check before touching the mapping. Close
 * unmaps, zeroes the size and closes held_, swallowing any error from that close.
 */
#include "platform/MappedFile.h"

#include <sys/mman.h>

#include <cerrno>
#include <limits>
#include <string>

#include "platform/Error.h"

namespace plat::fs {
namespace {

SystemError MapError(const std::string& what, int err) {
  const std::string text = SystemErrorText(static_cast<std::uint32_t>(err));
  return SystemError(what + " " + text, static_cast<std::uint32_t>(err), text);
}

// A zero size returns null without calling mmap, which rejects a zero length; a size beyond size_t
// throws EFBIG rather than being cut short by the cast.
char* Map(std::intptr_t handle, std::uint64_t size, bool writable, const std::string& what) {
  if (size == 0) return nullptr;
  if (size > std::numeric_limits<std::size_t>::max()) throw MapError(what, EFBIG);
  void* at = mmap(nullptr, static_cast<std::size_t>(size), writable ? PROT_READ | PROT_WRITE : PROT_READ,
                  MAP_SHARED, static_cast<int>(handle), 0);
  if (at == MAP_FAILED) throw MapError(what, errno);
  return static_cast<char*>(at);
}

}  // namespace

MappedFile MappedFile::OpenRead(std::string_view path) {
  MappedFile m;
  m.held_ = File::OpenRead(path);
  m.size_ = m.held_.Size();
  m.data_ = Map(m.held_.handle_, m.size_, false, "Cannot map file \"" + std::string(path) + "\".");
  // Read once, front to back: the system may read ahead and drop behind.
  if (m.data_) madvise(m.data_, static_cast<std::size_t>(m.size_), MADV_SEQUENTIAL);
  return m;
}

MappedFile MappedFile::MapForWrite(File& file, std::uint64_t size) {
  file.Truncate(size);
  MappedFile m;
  m.size_ = size;
  m.data_ = Map(file.handle_, size, true, "Cannot map a file for writing.");
  return m;
}

void MappedFile::Flush() {
  if (data_ && msync(data_, static_cast<std::size_t>(size_), MS_SYNC) != 0)
    throw MapError("Cannot write a mapped file back.", errno);
}

void MappedFile::Close() noexcept {
  // munmap takes the length the mapping was made with, so size_ is cleared only after it; a second
  // Close skips unmapping because data_ is already null.
  if (data_) munmap(data_, static_cast<std::size_t>(size_));
  data_ = nullptr;
  size_ = 0;
  try {
    held_.Close();
  } catch (...) {
    // A read-only handle: nothing of it can be lost.
  }
}

}  // namespace plat::fs
