/*
 * Stop and OnStop meet under one lock, so a break-off set either before or after the stop still
 * runs.
 */
#include "launcher/update/Storage.h"

namespace korvan::update {

void FetchControl::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
  // A repeat Stop returns here without calling the break-off again.
  if (stopped_) return;
  stopped_ = true;
  if (breakOff_) breakOff_();
}

bool FetchControl::Stopped() const {
  std::lock_guard<std::mutex> hold(lock_);
  return stopped_;
}

void FetchControl::OnStop(std::function<void()> breakOff) {
  std::lock_guard<std::mutex> hold(lock_);
  breakOff_ = std::move(breakOff);
  if (stopped_ && breakOff_) breakOff_();
}

}  // namespace korvan::update
