#pragma once

#include <chrono>
#include <ctime>

namespace vantrel {

using WallClock = std::chrono::system_clock;

// An instant as the machine's time zone shows it.
struct LocalTime {
  std::tm fields{};                   // as the C library's local time gives them
  std::chrono::seconds utcOffset{0};  // ahead of UTC; summer time included

  std::chrono::year_month_day date() const;
};

// The one way the program reads local time, on every platform. Only for instants the C library
// can convert (any date from 1970 to 3000).
LocalTime localTime(std::time_t t);

// The first instant at which the local clock reads `timeOfDay` on `date` or later. A reading that
// comes twice (the hour repeated when summer time ends) gives the first of the two; a reading the
// clocks skip (the spring gap) gives the end of the gap.
WallClock::time_point firstLocalInstant(std::chrono::year_month_day date,
                                        std::chrono::seconds timeOfDay);

}  // namespace vantrel
