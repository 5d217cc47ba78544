/*
 * Turns a RunStatus into the status line by filling the user texts' "%1"/"%2" templates with
 * formatted figures. Counts get dots between thousands, sizes get binary units with a decimal
 * comma, and durations read in s, min or h.
 */
#include "launcher/progress/StatusText.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <string_view>

#include "launcher/UserTexts.h"

namespace korvan::progress {
namespace {

// The text with "%1" and "%2" replaced by the figures.
std::string Fill(std::string_view text, const std::string& first, const std::string& second = {}) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' followed by anything else, or at the end, is copied as it is.
    if (text[i] == '%' && i + 1 < text.size() && (text[i + 1] == '1' || text[i + 1] == '2')) {
      out += text[++i] == '1' ? first : second;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string FormatCount(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A dot goes where a multiple of three digits remains, so 1234567 gives "1.234.567".
    if (i > 0 && (digits.size() - i) % 3 == 0) out += '.';
    out += digits[i];
  }
  return out;
}

std::string FormatBytes(std::uint64_t bytes) {
  static const char* const kUnits[] = {"KB", "MB", "GB", "TB", "PB"};
  if (bytes < 1024) return std::to_string(bytes) + " B";
  double value = static_cast<double>(bytes) / 1024;
  std::size_t unit = 0;
  // Rounded first, so that 1023,96 KB shows as "1,0 MB" and not "1.024,0 KB".
  auto tenths = [&] { return static_cast<std::uint64_t>(std::llround(value * 10)); };
  // Past PB the value stays in PB, however large.
  while (tenths() >= 10240 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  const std::uint64_t t = tenths();
  // 1536 bytes is 1.5 KB, 15 tenths, which gives "1,5 KB".
  return FormatCount(t / 10) + "," + std::to_string(t % 10) + " " + kUnits[unit];
}

std::string FormatDuration(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  // Rounded to the nearest minute: 89 s gives "1 min", 90 s gives "2 min", and 3599 s reaches 60
  // and shows "1 h 00 min".
  const std::uint64_t minutes = (seconds + 30) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const std::uint64_t m = minutes % 60;
  return FormatCount(minutes / 60) + " h " + (m < 10 ? "0" : "") + std::to_string(m) + " min";
}

std::string StatusText(const RunStatus& s) {
  using Stage = RunStatus::Stage;
  const std::string dot(texts::kStatusSeparator);
  switch (s.stage) {
    case Stage::Idle:
      return "";
    case Stage::Connecting:
      return std::string(texts::kStatusConnecting);
    case Stage::Extracting:
      return Fill(texts::kStatusExtracting, FormatCount(s.entries), FormatCount(s.entriesTotal));
    case Stage::Fetching:
      // Fetching leaves the switch to build the file, bytes, rate and time-left text below.
      break;
  }
  std::string text = Fill(texts::kStatusFile, FormatCount(s.file), FormatCount(s.files)) + dot;
  text += s.size ? Fill(texts::kStatusReceivedOfSize, FormatBytes(s.received), FormatBytes(*s.size))
                 : FormatBytes(s.received);
  if (s.bytesPerSecond) {
    // A negative rate shows as zero.
    const double rate = std::max(0.0, *s.bytesPerSecond);
    text += dot + Fill(texts::kStatusRate, FormatBytes(static_cast<std::uint64_t>(std::llround(rate))));
    // Nothing to promise while nothing arrives.
    if (s.remaining && rate >= 1) {
      // Rounded up, so 1 byte left at 1000 B/s shows "1 s".
      const auto seconds = static_cast<std::uint64_t>(std::ceil(static_cast<double>(*s.remaining) / rate));
      const std::string left = FormatDuration(seconds);
      // The singular text is chosen only for exactly "1 s" or "1 min".
      text +=
          dot + Fill(left == "1 s" || left == "1 min" ? texts::kStatusLeftOne : texts::kStatusLeftMany, left);
    }
  }
  return text;
}

}  // namespace korvan::progress
