// The daily run time and the typed cut time: an accepted time is a real clock time, and the
// program's own writing of it reads back to the same time.
#include <cmath>
#include <string>

#include <fmt/format.h>

#include "app/config.h"
#include "fuzz/fuzz_check.h"
#include "tools/timestamps.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzText(data, size);
  if (const auto t = vantrel::parseRunTime(text)) {
    FUZZ_CHECK(t->hour >= 0 && t->hour <= 23 && t->minute >= 0 && t->minute <= 59);
    const int h12 = t->hour % 12 == 0 ? 12 : t->hour % 12;
    const std::string written =
        fmt::format("{}:{:02} {}", h12, t->minute, t->hour < 12 ? "AM" : "PM");
    const auto again = vantrel::parseRunTime(written);
    FUZZ_CHECK(again.has_value() && *again == *t);
  }
  if (const auto cut = vantrel::parseTimestamp(text)) {
    FUZZ_CHECK(std::isfinite(*cut) && *cut >= 0);
    const std::string shown = vantrel::formatTimestamp(*cut);
    const auto again = vantrel::parseTimestamp(shown);
    FUZZ_CHECK(again.has_value());
    // Beyond that, a double no longer holds every tenth of a second; no video is that long.
    if (*cut < 1e12) {
      FUZZ_CHECK(std::fabs(*again - *cut) <= 0.05 + 1e-9 * *cut);
      FUZZ_CHECK(vantrel::formatTimestamp(*again) == shown);
    }
  }
  return 0;
}
