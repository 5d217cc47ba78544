#pragma once

namespace korvan::progress {

// Top of the progress line at `index` (0 = oldest) when `count` lines exist and
// a line is `lineHeight` high: lines stack one row below the top edge until 36
// exist; from then on the newest stays at row 36 and the log scrolls up.
constexpr int LineTop(int index, int count, int lineHeight) {
  const int shift = count > 36 ? 36 - count : 0;
  return (index + 1 + shift) * lineHeight;
}

}  // namespace korvan::progress
