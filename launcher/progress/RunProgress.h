#pragma once
// Where an update run stands, gathered from its progress events, for the
// status text and the bar. The clock is passed in, so that the speed and the
// time left can be checked without waiting.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "launcher/progress/StatusText.h"

namespace korvan::progress {

class RunProgress {
 public:
  using Clock = std::chrono::steady_clock;
  // Over how long the speed is averaged.
  static constexpr std::chrono::seconds kSpeedWindow{5};

  void Connecting(bool underWay);
  void RowsListed(std::size_t count);
  // The next row's turn has come.
  void RowStarted();
  // Row `index` (0-based) has `received` bytes; `length` is its announced one, -1 when none.
  void RowBytes(std::size_t index, std::uint64_t received, long long length);
  // Bytes that arrived, over all rows, at `now`.
  void Received(std::uint64_t count, Clock::time_point now);
  void Extracting(std::size_t done, std::size_t total);
  void Finished();

  RunStatus Status(Clock::time_point now) const;
  // Of the whole run, 0 to 1: by bytes once every size is known, else by rows
  // with the current one's share.
  double Fraction() const;
  RunStatus::Stage Stage() const { return stage_; }

 private:
  struct Row {
    std::uint64_t received = 0;
    std::optional<std::uint64_t> length;
  };
  bool AllSizesKnown() const;
  std::uint64_t DoneBytes() const;

  RunStatus::Stage stage_ = RunStatus::Stage::Idle;
  std::vector<Row> rows_;
  std::size_t turn_ = 0;  // 1-based; 0 before the first row
  std::size_t entries_ = 0, entriesTotal_ = 0;
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples_;
  std::optional<Clock::time_point> firstSample_;
};

}  // namespace korvan::progress
