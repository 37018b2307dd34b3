#pragma once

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

// YYYYMMDD as YYYY-MM-DD; anything else unchanged.
std::string formatUploadDate(std::string_view raw);

}  // namespace vantrel
