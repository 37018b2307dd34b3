#pragma once

#include <chrono>
#include <exception>
#include <string>
#include <string_view>

#include "app/error.h"

namespace vantrel {

using WallClock = std::chrono::system_clock;

// The stored OAuth tokens.
struct youtubeToken {
  std::string AccessToken;
  std::string RefreshToken;
  WallClock::time_point Expiry{};  // the zero time counts as expired
};

// The file's bytes: three keys in order, two-space indent, a line feed at the end.
std::string encodeToken(const youtubeToken& token);
// Other keys are ignored; missing ones leave the field empty.
Result<youtubeToken> decodeToken(std::string_view data);

// A JSON reading error in words that never quote what was read: files and answers may hold
// secrets.
std::string jsonErrorWithoutContent(const std::exception& e);

// RFC 3339 with fractional seconds (trailing zeros dropped) and the local UTC offset.
std::string formatRFC3339(WallClock::time_point t);
Result<WallClock::time_point> parseRFC3339(std::string_view text);

}  // namespace vantrel
