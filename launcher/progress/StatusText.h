#pragma once
// The status text under the progress lines and the fraction of its bar, in
// Portuguese and with Brazilian numbers ("1,2 MB", "1.234"), made from plain
// figures so that they can be checked without a window.
#include <cstdint>
#include <optional>
#include <string>

namespace korvan::progress {

// "1.234.567": thousands grouped with dots.
std::string FormatCount(std::uint64_t n);
// "512 B", "1,2 KB", "4,0 MB", "1.023,5 GB": powers of 1024, one decimal after a comma.
std::string FormatBytes(std::uint64_t bytes);
// "45 s", "1 min", "1 h 05 min": whole minutes, to the nearest, from a minute on.
std::string FormatDuration(std::uint64_t seconds);

struct RunStatus {
  enum class Stage { Idle, Connecting, Fetching, Extracting };
  Stage stage = Stage::Idle;
  // Fetching: the row whose turn it is (1-based) of how many, and its file.
  std::size_t file = 0, files = 0;
  std::uint64_t received = 0;
  std::optional<std::uint64_t> size;     // its announced length
  std::optional<double> bytesPerSecond;  // none before the first measure
  // Bytes still to come of what the time left covers (the file, or the whole
  // run when every size is known); none when unknown.
  std::optional<std::uint64_t> remaining;
  // Extracting: entries done of how many.
  std::size_t entries = 0, entriesTotal = 0;
};

// "Conectando…", "Arquivo 3 de 200 · 1,2 MB de 4,0 MB · 5,4 MB/s · 1 min restante",
// "Extraindo 1.234 de 5.000 arquivos"; "" when idle.
std::string StatusText(const RunStatus& status);

}  // namespace korvan::progress
