// What a mapping does alike on every system: it moves, and it ends.
#include "platform/MappedFile.h"

#include <utility>

namespace plat::fs {

MappedFile::MappedFile(MappedFile&& other) noexcept
    : held_(std::move(other.held_)),
      data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapping_(std::exchange(other.mapping_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    Close();
    held_ = std::move(other.held_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapping_ = std::exchange(other.mapping_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { Close(); }

}  // namespace plat::fs
