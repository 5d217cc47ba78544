#include "launcher/update/Storage.h"

namespace korvan::update {

void FetchControl::Stop() {
  std::lock_guard<std::mutex> hold(lock_);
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

void FetchControl::Announce(BodyStart start) {
  std::lock_guard<std::mutex> hold(lock_);
  start_ = std::move(start);
}

void FetchControl::Announce(long long length) {
  BodyStart start;
  start.StatusCode = 200;
  start.Length = length;
  start.Total = length;
  Announce(std::move(start));
}

BodyStart FetchControl::Started() const {
  std::lock_guard<std::mutex> hold(lock_);
  return start_;
}

long long FetchControl::Announced() const {
  std::lock_guard<std::mutex> hold(lock_);
  return start_.Length;
}

}  // namespace korvan::update
