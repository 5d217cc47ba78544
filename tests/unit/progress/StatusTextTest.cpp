#include <gtest/gtest.h>

#include <string>

#include "launcher/progress/RunProgress.h"
#include "launcher/progress/StatusText.h"

namespace {

using korvan::progress::RunStatus;
using Stage = RunStatus::Stage;
constexpr std::uint64_t kMiB = 1024 * 1024;

TEST(StatusText, NumbersInBrazilianForm) {
  using korvan::progress::FormatBytes;
  using korvan::progress::FormatCount;
  using korvan::progress::FormatDuration;
  EXPECT_EQ(FormatCount(0), "0");
  EXPECT_EQ(FormatCount(999), "999");
  EXPECT_EQ(FormatCount(1234), "1.234");
  EXPECT_EQ(FormatCount(1234567), "1.234.567");
  EXPECT_EQ(FormatBytes(0), "0 B");
  EXPECT_EQ(FormatBytes(1023), "1023 B");
  EXPECT_EQ(FormatBytes(1024), "1,0 KB");
  EXPECT_EQ(FormatBytes(1258291), "1,2 MB");
  EXPECT_EQ(FormatBytes(4 * kMiB), "4,0 MB");
  EXPECT_EQ(FormatBytes(kMiB - 20), "1,0 MB");  // rounds up into the next unit, never "1.024,0 KB"
  EXPECT_EQ(FormatBytes(1000 * 1024 * kMiB - 1), "1.000,0 GB");
  EXPECT_EQ(FormatBytes(5ull << 40), "5,0 TB");
  EXPECT_EQ(FormatDuration(0), "0 s");
  EXPECT_EQ(FormatDuration(59), "59 s");
  EXPECT_EQ(FormatDuration(60), "1 min");
  EXPECT_EQ(FormatDuration(89), "1 min");
  EXPECT_EQ(FormatDuration(90), "2 min");
  EXPECT_EQ(FormatDuration(3600), "1 h 00 min");
  EXPECT_EQ(FormatDuration(2 * 3600 + 5 * 60), "2 h 05 min");
}

TEST(StatusText, Table) {
  auto fetching = [](std::size_t file, std::size_t files, std::uint64_t received,
                     std::optional<std::uint64_t> size, std::optional<double> rate,
                     std::optional<std::uint64_t> remaining) {
    RunStatus s;
    s.stage = Stage::Fetching;
    s.file = file;
    s.files = files;
    s.received = received;
    s.size = size;
    s.bytesPerSecond = rate;
    s.remaining = remaining;
    return s;
  };
  RunStatus connecting;
  connecting.stage = Stage::Connecting;
  RunStatus extracting;
  extracting.stage = Stage::Extracting;
  extracting.entries = 1234;
  extracting.entriesTotal = 5000;
  const double mibps = 5.4 * kMiB;
  const struct {
    const char* name;
    RunStatus status;
    std::string text;
  } cases[] = {
      {"idle", RunStatus{}, ""},
      {"connecting", connecting, "Conectando…"},
      {"extracting", extracting, "Extraindo 1.234 de 5.000 arquivos"},
      {"many files, one minute left", fetching(3, 200, 1258291, 4 * kMiB, mibps, 340 * kMiB),
       "Arquivo 3 de 200 · 1,2 MB de 4,0 MB · 5,4 MB/s · 1 min restante"},
      {"one file, seconds left", fetching(1, 1, 0, 2 * kMiB, 1.0 * kMiB, 2 * kMiB),
       "Arquivo 1 de 1 · 0 B de 2,0 MB · 1,0 MB/s · 2 s restantes"},
      {"one second left", fetching(1, 1, 0, 1000, 1000.0, 1000),
       "Arquivo 1 de 1 · 0 B de 1000 B · 1000 B/s · 1 s restante"},
      {"no size known", fetching(7, 9, 5000, std::nullopt, 2048.0, std::nullopt),
       "Arquivo 7 de 9 · 4,9 KB · 2,0 KB/s"},
      {"no speed yet", fetching(1, 2, 0, kMiB, std::nullopt, kMiB), "Arquivo 1 de 2 · 0 B de 1,0 MB"},
      {"nothing arriving: no time left promised", fetching(2, 2, 10, kMiB, 0.0, kMiB),
       "Arquivo 2 de 2 · 10 B de 1,0 MB · 0 B/s"},
      {"over an hour, large sizes", fetching(1234, 5000, 3ull << 30, 8ull << 30, 1.0 * kMiB, 5ull << 30),
       "Arquivo 1.234 de 5.000 · 3,0 GB de 8,0 GB · 1,0 MB/s · 1 h 25 min restantes"},
  };
  for (const auto& c : cases) EXPECT_EQ(korvan::progress::StatusText(c.status), c.text) << c.name;
}

TEST(RunProgress, CountsSpeedAndTimeLeftFromTheEvents) {
  using Clock = korvan::progress::RunProgress::Clock;
  korvan::progress::RunProgress run;
  const Clock::time_point t0{};
  run.Connecting(true);
  EXPECT_EQ(korvan::progress::StatusText(run.Status(t0)), "Conectando…");
  run.Connecting(false);
  run.RowsListed(4);
  run.RowStarted();
  // Row 1 under way with its size; rows 2 and 3 fetched ahead, row 4 not yet answered.
  run.RowBytes(0, 512 * 1024, kMiB);
  run.RowBytes(1, 0, kMiB);
  run.RowBytes(2, kMiB, kMiB);
  // 1 MiB a second since the first bytes.
  run.Received(kMiB, t0 + std::chrono::seconds(1));
  run.Received(kMiB, t0 + std::chrono::seconds(2));
  RunStatus s = run.Status(t0 + std::chrono::seconds(2));
  ASSERT_TRUE(s.bytesPerSecond);
  EXPECT_NEAR(*s.bytesPerSecond, 1.0 * kMiB, 1);
  EXPECT_EQ(s.remaining, kMiB / 2);  // the current file's, while a size is missing
  EXPECT_EQ(korvan::progress::StatusText(s), "Arquivo 1 de 4 · 512,0 KB de 1,0 MB · 1,0 MB/s · 1 s restante");
  EXPECT_DOUBLE_EQ(run.Fraction(), 0.5 / 4);

  // Every size known: the time left and the bar cover the whole run.
  run.RowBytes(3, 0, 2 * kMiB);
  s = run.Status(t0 + std::chrono::seconds(2));
  EXPECT_EQ(s.remaining, 5 * kMiB - (kMiB / 2 + kMiB));
  EXPECT_DOUBLE_EQ(run.Fraction(), 1.5 / 5);
  run.RowStarted();  // row 1 done whatever its count said
  EXPECT_DOUBLE_EQ(run.Fraction(), 2.0 / 5);

  // Nothing more arrives: the average falls to nothing once the window has passed.
  s = run.Status(t0 + std::chrono::seconds(8));
  EXPECT_EQ(s.bytesPerSecond, 0.0);
  run.Extracting(3, 10);
  EXPECT_EQ(korvan::progress::StatusText(run.Status(t0)), "Extraindo 3 de 10 arquivos");
  run.RowStarted();
  EXPECT_EQ(run.Stage(), Stage::Fetching);
}

}  // namespace
