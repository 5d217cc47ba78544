#include "launcher/progress/StatusText.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace korvan::progress {
namespace {

constexpr const char* kDot = " \xC2\xB7 ";  // " · "

}  // namespace

std::string FormatCount(std::uint64_t n) {
  std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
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
  while (tenths() >= 10240 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  const std::uint64_t t = tenths();
  return FormatCount(t / 10) + "," + std::to_string(t % 10) + " " + kUnits[unit];
}

std::string FormatDuration(std::uint64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + " s";
  const std::uint64_t minutes = (seconds + 30) / 60;
  if (minutes < 60) return std::to_string(minutes) + " min";
  const std::uint64_t m = minutes % 60;
  return FormatCount(minutes / 60) + " h " + (m < 10 ? "0" : "") + std::to_string(m) + " min";
}

std::string StatusText(const RunStatus& s) {
  using Stage = RunStatus::Stage;
  switch (s.stage) {
    case Stage::Idle:
      return "";
    case Stage::Connecting:
      return "Conectando\xE2\x80\xA6";  // "Conectando…"
    case Stage::Extracting:
      return "Extraindo " + FormatCount(s.entries) + " de " + FormatCount(s.entriesTotal) + " arquivos";
    case Stage::Fetching:
      break;
  }
  std::string text = "Arquivo " + FormatCount(s.file) + " de " + FormatCount(s.files) + kDot;
  text += FormatBytes(s.received);
  if (s.size) text += " de " + FormatBytes(*s.size);
  if (s.bytesPerSecond) {
    const double rate = std::max(0.0, *s.bytesPerSecond);
    text += kDot + FormatBytes(static_cast<std::uint64_t>(std::llround(rate))) + "/s";
    // Nothing to promise while nothing arrives.
    if (s.remaining && rate >= 1) {
      const auto seconds = static_cast<std::uint64_t>(std::ceil(static_cast<double>(*s.remaining) / rate));
      const std::string left = FormatDuration(seconds);
      text += kDot + left + (left == "1 s" || left == "1 min" ? " restante" : " restantes");
    }
  }
  return text;
}

}  // namespace korvan::progress
