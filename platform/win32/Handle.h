#pragma once
// One owner for the Win32 handles of the platform layer. Move-only: a copy
// would close the handle twice.
#include <utility>

#include "platform/win32/Win32.h"

namespace plat::win32 {

// Traits name the handle type, tell an owned handle from none (kernel calls
// answer with either NULL or INVALID_HANDLE_VALUE) and close it.
template <typename Traits>
class UniqueHandle {
 public:
  using Type = typename Traits::Type;

  UniqueHandle() = default;
  explicit UniqueHandle(Type h) : h_(h) {}
  UniqueHandle(UniqueHandle&& other) noexcept : h_(std::exchange(other.h_, Type{})) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(std::exchange(other.h_, Type{}));
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { Reset(); }

  Type Get() const { return h_; }
  explicit operator bool() const { return Traits::Owns(h_); }
  // Forgets the handle without closing it: someone else closed it, or takes it over.
  Type Release() { return std::exchange(h_, Type{}); }
  void Reset(Type h = Type{}) {
    if (Traits::Owns(h_)) Traits::Close(h_);
    h_ = h;
  }

 private:
  Type h_{};
};

struct KernelHandleTraits {
  using Type = HANDLE;
  static bool Owns(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static void Close(HANDLE h) { CloseHandle(h); }
};

// Files, processes, snapshots: whatever CloseHandle closes.
using KernelHandle = UniqueHandle<KernelHandleTraits>;

}  // namespace plat::win32
