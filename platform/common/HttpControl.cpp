#include "platform/Http.h"

namespace plat::http {

void CallControl::Cancel() {
  // The abort runs under the lock, so that the call cannot end and free
  // what it breaks off while it runs.
  std::lock_guard<std::mutex> hold(lock_);
  if (cancelled_) return;
  cancelled_ = true;
  if (abort_) abort_();
}

bool CallControl::Cancelled() const {
  std::lock_guard<std::mutex> hold(lock_);
  return cancelled_;
}

bool CallControl::Arm(std::function<void()> abort) {
  std::lock_guard<std::mutex> hold(lock_);
  if (cancelled_) return false;
  abort_ = std::move(abort);
  return true;
}

void CallControl::Disarm() {
  std::lock_guard<std::mutex> hold(lock_);
  abort_ = nullptr;
}

}  // namespace plat::http
