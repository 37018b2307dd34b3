#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/error.h"

namespace vantrel {

// H:MM:SS of whole seconds.
std::string formatClock(double seconds);
// "90", "1:30" and "0:01:30" are all 90 seconds.
Result<double> parseTimestamp(std::string_view text);
// HH:MM:SS.s
std::string formatTimestamp(double seconds);
// The seconds a step needs from `done` to `total` at `rate` a second; none while the rate is
// not known (0 or less).
std::optional<double> secondsLeft(double done, double total, double rate);

// YYYYMMDD as YYYY-MM-DD; anything else unchanged.
std::string formatUploadDate(std::string_view raw);

}  // namespace vantrel
