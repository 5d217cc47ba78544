#pragma once
// The window's busy-cursor provider: the wait cursor for as long as database
// work of the controller connection runs. The engine only tells it when work
// starts and ends; the cursor is the window's business.
#include <optional>

#include "controller/odbc/Connection.h"
#include "platform/Window.h"

namespace korvan::launcher {

class BusyCursor final : public odbc::BusyIndicator {
 public:
  // Work nests (an open inside a statement's run): the outermost shows the
  // cursor and takes it away.
  void Begin() override {
    if (depth_++ == 0) cursor_.emplace();
  }
  void End() noexcept override {
    if (--depth_ == 0) cursor_.reset();
  }

 private:
  int depth_ = 0;
  std::optional<plat::ui::WaitCursor> cursor_;
};

}  // namespace korvan::launcher
