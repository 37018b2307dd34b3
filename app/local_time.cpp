#include "app/local_time.h"

#include <optional>

namespace vantrel {

using namespace std::chrono;

std::chrono::year_month_day LocalTime::date() const {
  return year_month_day{year{fields.tm_year + 1900},
                        month{static_cast<unsigned>(fields.tm_mon + 1)},
                        day{static_cast<unsigned>(fields.tm_mday)}};
}

LocalTime localTime(std::time_t t) {
  LocalTime out;
#ifdef _WIN32
  if (localtime_s(&out.fields, &t) != 0) {
    return out;
  }
#else
  if (::localtime_r(&t, &out.fields) == nullptr) {
    return out;
  }
#endif
  // The offset is what the local reading is ahead of the instant; this needs no field that only
  // some platforms have.
  const sys_seconds reading = sys_days(out.date()) + hours(out.fields.tm_hour) +
                              minutes(out.fields.tm_min) + seconds(out.fields.tm_sec);
  out.utcOffset = reading.time_since_epoch() - seconds(t);
  return out;
}

namespace {

seconds offsetAt(sys_seconds t) {
  return localTime(static_cast<std::time_t>(t.time_since_epoch().count())).utcOffset;
}

}  // namespace

WallClock::time_point firstLocalInstant(year_month_day date, seconds timeOfDay) {
  // The reading as if it were UTC; the instant is the reading minus the offset in force then.
  const sys_seconds reading = sys_days(date) + timeOfDay;
  // A day either side lie the offsets before and after any change near the reading.
  const seconds before = offsetAt(reading - days(1));
  const seconds after = offsetAt(reading + days(1));
  std::optional<sys_seconds> first;
  for (const seconds offset : {before, after}) {
    const sys_seconds t = reading - offset;
    if (offsetAt(t) == offset && (!first || t < *first)) {
      first = t;
    }
  }
  if (first) {
    return *first;
  }
  // The clocks skip the reading: find the instant they jump, between the two candidates.
  sys_seconds lo = reading - after;
  sys_seconds hi = reading - before;
  if (hi <= lo || offsetAt(hi) != after) {
    return hi;
  }
  while (hi - lo > seconds(1)) {
    const sys_seconds mid = lo + (hi - lo) / 2;
    if (offsetAt(mid) == after) {
      hi = mid;
    } else {
      lo = mid;
    }
  }
  return hi;
}

}  // namespace vantrel
