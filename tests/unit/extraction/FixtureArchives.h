#pragma once
// Archives written by independent tools (data/make-fixtures), carried as bytes.
#include <string>
#include <vector>

namespace korvan::extraction::testing {

struct TFixture {
  std::string name;
  std::string bytes;
};
const std::vector<TFixture>& Fixtures();

}  // namespace korvan::extraction::testing
