#pragma once
// Archives written by independent tools (data/make-fixtures), carried as bytes.
#include <string>
#include <vector>

namespace korvan::extraction::testing {

struct FixtureArchive {
  std::string name;
  std::string bytes;
};
const std::vector<FixtureArchive>& Fixtures();

}  // namespace korvan::extraction::testing
