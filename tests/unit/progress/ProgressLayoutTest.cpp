#include <gtest/gtest.h>

#include <vector>

#include "launcher/progress/ProgressLayout.h"

namespace {
std::vector<int> Tops(int count) {
  std::vector<int> tops;
  for (int i = 0; i < count; ++i) tops.push_back(korvan::progress::LineTop(i, count, 13));
  return tops;
}
}  // namespace

TEST(ProgressLayout, LinesStackOneRowBelowTheTopUntil36ThenScroll) {
  EXPECT_EQ(Tops(1), std::vector<int>{13});

  auto t36 = Tops(36);
  EXPECT_EQ(t36.front(), 13);  // the strip 0..12 stays empty
  EXPECT_EQ(t36.back(), 468);

  auto t37 = Tops(37);
  EXPECT_EQ(t37.front(), 0);  // the oldest moves into the top strip
  EXPECT_EQ(t37.back(), 468);

  auto t40 = Tops(40);
  EXPECT_EQ((std::vector<int>{t40[0], t40[1], t40[2], t40[3], t40[4]}),
            (std::vector<int>{-39, -26, -13, 0, 13}));
  EXPECT_EQ(t40.back(), 468);  // the newest always ends at 481, inside the 482-high window
}
