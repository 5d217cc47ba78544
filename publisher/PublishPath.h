#pragma once
// Which installation paths a published row may name. The row's NomeArquivo is
// VARCHAR(255) in Windows-1252; the launcher fetches the object named by the
// path's file name and writes it to the path as it stands, so a path must be
// one that every installation can hold and that leads to one file.
#include <string>
#include <string_view>
#include <vector>

namespace korvan::publisher {

// The most bytes NomeArquivo holds.
inline constexpr std::size_t kMaxPathBytes = 255;

struct PathCheck {
  // The storage key the launcher asks for (the file name); empty unless the path is sound.
  std::string Key;
  // What is wrong with the path, each in a sentence that leaves the path to its caller.
  std::vector<std::string> Problems;
  bool Ok() const { return Problems.empty(); }
};

// Checks a path as it came from the command line (UTF-8).
PathCheck CheckPublishPath(std::string_view utf8Path);

}  // namespace korvan::publisher
