#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "app/error.h"
#include "app/local_time.h"

namespace vantrel {

// The stored OAuth tokens.
struct YouTubeToken {
  std::string accessToken;
  std::string refreshToken;
  WallClock::time_point expiry{};  // the zero time counts as expired
};

// The file's bytes: three keys in order, two-space indent, a line feed at the end.
std::string encodeToken(const YouTubeToken& token);
// Other keys are ignored; missing ones leave the field empty.
Result<YouTubeToken> decodeToken(std::string_view data);

// RFC 3339 with fractional seconds (trailing zeros dropped) and the local UTC offset.
std::string formatRFC3339(WallClock::time_point t);
// RFC 3339 in UTC to the second, as "2026-03-01T18:30:00Z".
std::string formatRFC3339Utc(WallClock::time_point t);
// Instants from 1970 to the end of 2199 only: the clock cannot hold the far past or future.
Result<WallClock::time_point> parseRFC3339(std::string_view text);

}  // namespace vantrel
