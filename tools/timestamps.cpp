/*
 * Converts between seconds and the clock texts people and tools write, estimates the time a step
 * still needs, and puts dashes into compact dates. The functions keep no state. Formatting maps
 * negative and NaN seconds to zero, while parseTimestamp returns an error for text it cannot read.
 */
#include "tools/timestamps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "app/text.h"

namespace vantrel {

namespace {

int64_t wholeSeconds(double seconds) {
  if (!(seconds > 0)) {  // negative and NaN count as 0
    return 0;
  }
  constexpr double limit = 9.2e18;
  return seconds >= limit ? static_cast<int64_t>(limit) : static_cast<int64_t>(seconds);
}

}  // namespace

std::optional<double> secondsLeft(double done, double total, double rate) {
  // Written as a negation so that a NaN rate is refused along with 0 and below. With 30 of 90 done
  // at 2 a second, the result is 30.
  if (!(rate > 0)) {
    return std::nullopt;
  }
  return std::max(total - done, 0.0) / rate;
}

std::string formatClock(double seconds) {
  // Fractions are cut, not rounded, and hours may pass 24: 3725.9 gives 1:02:05 and 90000 gives
  // 25:00:00.
  const int64_t s = wholeSeconds(seconds);
  return fmt::format("{}:{:02}:{:02}", s / 3600, (s % 3600) / 60, s % 60);
}

Result<double> parseTimestamp(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  if (trimmed.empty()) {
    return Unexpected(Error("timestamp is empty"));
  }
  auto bad = [&] { return Unexpected(errorf("bad timestamp {}", quoted(text))); };
  const auto parts = splitOn(trimmed, ':');
  if (parts.size() > 3) {
    return bad();
  }
  double total = 0;
  for (const auto part : parts) {
    const auto n = parseNumber(part);
    if (!n || *n < 0) {
      return bad();
    }
    // "1:30" goes 1, then 1 * 60 + 30 = 90.
    total = total * 60 + *n;
  }
  // "inf" and "nan" read as numbers, but no media time is infinite or undefined.
  if (!std::isfinite(total)) {
    return bad();
  }
  return total;
}

std::string formatTimestamp(double seconds) {
  // Rounded to tenths before the split, so 3599.97 reads 01:00:00.0 and never 00:59:60.0.
  constexpr double limit = 9.2e17;  // tenths that fit 64 bits
  const int64_t tenths = seconds > 0 ? std::llround(std::min(seconds, limit) * 10) : 0;
  const int64_t whole = tenths / 10;
  return fmt::format("{:02}:{:02}:{:02}.{}", whole / 3600, (whole % 3600) / 60, whole % 60,
                     tenths % 10);
}

std::string formatUploadDate(std::string_view raw) {
  if (raw.size() != 8) {
    return std::string(raw);
  }
  for (char c : raw) {
    if (c < '0' || c > '9') {
      return std::string(raw);
    }
  }
  return fmt::format("{}-{}-{}", raw.substr(0, 4), raw.substr(4, 2), raw.substr(6, 2));
}

}  // namespace vantrel
