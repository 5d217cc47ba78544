/*
 * Gathers an update run's events into per-row byte counts, a 1-based turn, an extraction count and
 * a window of speed samples. Status and Fraction read that state on demand without changing it.
 * RowsListed resets the rows and the turn, RowStarted advances the turn, and RowBytes and Received
 * feed the byte figures.
 */
#include "launcher/progress/RunProgress.h"

#include <algorithm>

namespace korvan::progress {

// Ending a connection clears only the Connecting stage, so a Fetching or Extracting stage set
// meanwhile stays.
void RunProgress::Connecting(bool underWay) {
  if (underWay)
    stage_ = RunStatus::Stage::Connecting;
  else if (stage_ == RunStatus::Stage::Connecting)
    stage_ = RunStatus::Stage::Idle;
}

void RunProgress::RowsListed(std::size_t count) {
  rows_.assign(count, Row{});
  turn_ = 0;
  stage_ = RunStatus::Stage::Idle;
}

void RunProgress::RowStarted() {
  // A row fetched on its own (outside a listed run) counts as a run of one.
  if (turn_ >= rows_.size()) rows_.resize(turn_ + 1);
  ++turn_;
  stage_ = RunStatus::Stage::Fetching;
}

void RunProgress::RowBytes(std::size_t index, std::uint64_t received, long long length) {
  // A row beyond the listed count grows the list, so its bytes still count.
  if (index >= rows_.size()) rows_.resize(index + 1);
  rows_[index].received = received;
  // A length of -1 keeps whatever length was announced before.
  if (length >= 0) rows_[index].length = static_cast<std::uint64_t>(length);
}

void RunProgress::Received(std::uint64_t count, Clock::time_point now) {
  if (!firstSample_) firstSample_ = now;
  // After each sample, those older than kSpeedWindow before `now` are dropped.
  samples_.emplace_back(now, count);
  while (!samples_.empty() && samples_.front().first < now - kSpeedWindow) samples_.pop_front();
}

void RunProgress::Extracting(std::size_t done, std::size_t total) {
  stage_ = RunStatus::Stage::Extracting;
  entries_ = done;
  entriesTotal_ = total;
}

void RunProgress::Finished() { stage_ = RunStatus::Stage::Idle; }

bool RunProgress::AllSizesKnown() const {
  return !rows_.empty() &&
         std::all_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.length.has_value(); });
}

// Rows before the current one count whole: they are done, whatever became of them.
std::uint64_t RunProgress::DoneBytes() const {
  std::uint64_t done = 0;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    const Row& r = rows_[i];
    // A row with no announced length counts what it has received.
    const std::uint64_t length = r.length.value_or(r.received);
    // With turn_ 2, row 0 counts its whole length; row 1 counts its received bytes, capped at its
    // length; later rows count received bytes.
    done += i + 1 < turn_ ? length : std::min(r.received, length);
  }
  return done;
}

RunStatus RunProgress::Status(Clock::time_point now) const {
  RunStatus s;
  s.stage = stage_;
  s.entries = entries_;
  s.entriesTotal = entriesTotal_;
  s.files = rows_.size();
  s.file = turn_;
  if (turn_ >= 1 && turn_ <= rows_.size()) {
    const Row& r = rows_[turn_ - 1];
    s.received = r.received;
    s.size = r.length;
    // The current row's remainder is replaced below by the whole run's once every length is known.
    if (r.length) s.remaining = *r.length - std::min(r.received, *r.length);
  }
  if (AllSizesKnown()) {
    std::uint64_t total = 0;
    for (const Row& r : rows_) total += *r.length;
    s.remaining = total - std::min(total, DoneBytes());
  }
  // The average over the window, or over what there is of it when the run is younger.
  if (firstSample_) {
    // For a run 2 s old, span is 2 s and only samples in those 2 s are summed and divided by 2.
    // Under 0.5 s no speed is given.
    const auto span = std::min<Clock::duration>(kSpeedWindow, now - *firstSample_);
    if (span >= std::chrono::milliseconds(500)) {
      std::uint64_t bytes = 0;
      for (const auto& [at, count] : samples_)
        if (at > now - span) bytes += count;
      s.bytesPerSecond = static_cast<double>(bytes) / std::chrono::duration<double>(span).count();
    }
  }
  return s;
}

double RunProgress::Fraction() const {
  if (rows_.empty()) return 0;
  if (AllSizesKnown()) {
    std::uint64_t total = 0;
    for (const Row& r : rows_) total += *r.length;
    // Rows that are all empty leave no bytes to weigh, so progress goes by rows.
    return total == 0 ? static_cast<double>(turn_) / rows_.size()
                      : static_cast<double>(std::min(DoneBytes(), total)) / static_cast<double>(total);
  }
  if (turn_ == 0) return 0;
  const Row& r = rows_[turn_ - 1];
  double share = 0;
  if (r.length && *r.length > 0) share = std::min(1.0, static_cast<double>(r.received) / *r.length);
  // With 4 rows, turn 2 and the current row half received, this gives (1 + 0.5) / 4 = 0.375.
  return (static_cast<double>(turn_ - 1) + share) / rows_.size();
}

}  // namespace korvan::progress
