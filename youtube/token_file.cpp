/*
 * Turns the OAuth tokens into the JSON text of their file and back, with the time conversions this
 * needs. encodeToken() writes the expiry through formatRFC3339(), and decodeToken() reads it
 * through parseRFC3339(), which takes any UTC offset, so a file written under one local offset
 * gives the same instant under another. The parser refuses whatever does not fit completely,
 * trailing characters included. Nothing here touches the disk or keeps state between calls.
 */
#include "youtube/token_file.h"

#include "app/json.h"
#include "app/text.h"

namespace vantrel {

namespace {

using namespace std::chrono;

}  // namespace

std::string formatRFC3339Utc(WallClock::time_point t) {
  // floor() rounds down before 1970 too, which keeps the time of day from 00:00:00 to 23:59:59:
  // half a second before 1970 gives 1969-12-31T23:59:59Z.
  const auto secs = floor<seconds>(t);
  const auto day = floor<days>(secs);
  const year_month_day date{day};
  const hh_mm_ss time{secs - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", int(date.year()),
                     unsigned(date.month()), unsigned(date.day()), time.hours().count(),
                     time.minutes().count(), time.seconds().count());
}

std::string formatRFC3339(WallClock::time_point t) {
  const auto ns = duration_cast<nanoseconds>(t.time_since_epoch());
  // Rounded down, so that the fraction is never negative, whichever side of 1970 the time is on.
  auto secs = floor<seconds>(ns);
  long long frac = (ns - secs).count();
  const std::time_t tt = static_cast<std::time_t>(secs.count());
  const LocalTime lt = localTime(tt);
  const std::tm& local = lt.fields;
  std::string out =
      fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (frac > 0) {
    std::string digits = fmt::format("{:09}", frac);
    // A fraction above 0 has a digit other than '0', which ends the loop: 250000000 becomes "25",
    // written as ".25".
    while (digits.back() == '0') {
      digits.pop_back();
    }
    out += "." + digits;
  }
  const long long offset = lt.utcOffset.count();
  if (offset == 0) {
    out += "Z";
  } else {
    // The sign is taken off first, as division and remainder of a negative number are negative:
    // -12600 seconds give 3 hours and 1800 seconds, so "-03:30".
    const long long abs = offset < 0 ? -offset : offset;
    out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', abs / 3600, (abs % 3600) / 60);
  }
  return out;
}

Result<WallClock::time_point> parseRFC3339(std::string_view s) {
  auto bad = [&] { return Unexpected(errorf("bad time {}", quoted(s))); };
  // Exactly `len` digits from `pos`, or nothing when the text is too short or holds another
  // character.
  auto num = [&](size_t pos, size_t len) -> std::optional<int> {
    if (pos + len > s.size()) {
      return std::nullopt;
    }
    int v = 0;
    for (size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') {
        return std::nullopt;
      }
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const auto year = num(0, 4), month = num(5, 2), day = num(8, 2), hour = num(11, 2),
             minute = num(14, 2), second = num(17, 2);
  // The fields come first: once the seconds are there the text has at least 19 characters, so the
  // separators can be indexed.
  if (!year || !month || !day || !hour || !minute || !second || s[4] != '-' || s[7] != '-' ||
      (s[10] != 'T' && s[10] != 't') || s[13] != ':' || s[16] != ':') {
    return bad();
  }
  const year_month_day ymd{std::chrono::year(*year),
                           std::chrono::month(static_cast<unsigned>(*month)),
                           std::chrono::day(static_cast<unsigned>(*day))};
  // The clock counts nanoseconds in 64 bits, which overflow before 1678 and after 2261.
  if (!ymd.ok() || *year < 1969 || *year > 2200 || *hour > 23 || *minute > 59 || *second > 60) {
    return bad();
  }
  size_t i = 19;
  nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    long long value = 0;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are read but dropped, since nanoseconds hold no more.
      if (digits < 9) {
        value = value * 10 + (s[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) {
      return bad();
    }
    // Scales to nanoseconds: ".25" gives 25 with two digits, and seven more tens make 250000000.
    for (int d = digits; d < 9; ++d) {
      value *= 10;
    }
    frac = nanoseconds(value);
  }
  seconds offset{0};
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    // The sign is at `i`, the hours at i + 1, the colon at i + 3 and the minutes at i + 4, six
    // characters in all.
    const auto oh = num(i + 1, 2), om = num(i + 4, 2);
    if (!oh || !om || i + 3 >= s.size() || s[i + 3] != ':') {
      return bad();
    }
    offset = hours(*oh) + minutes(*om);
    if (s[i] == '-') {
      offset = -offset;
    }
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) {
    return bad();
  }
  // The offset is what local time is ahead of UTC, so it is subtracted. That is why the years 1969
  // and 2200 pass the check above: 1969-12-31T19:00:00-05:00 is the first instant of 1970. A
  // second of 60 runs over into the next minute.
  const auto local = sys_days(ymd) + hours(*hour) + minutes(*minute) + seconds(*second) + frac;
  const auto instant = local - offset;
  // Local time is known from 1970 on; any instant in range is written in a form read back.
  if (instant < sys_days(std::chrono::year(1970) / 1 / 1) ||
      instant >= sys_days(std::chrono::year(2200) / 1 / 1)) {
    return bad();
  }
  return WallClock::time_point(duration_cast<WallClock::duration>(instant.time_since_epoch()));
}

std::string encodeToken(const YouTubeToken& token) {
  return fmt::format("{{\n  \"accessToken\": {},\n  \"refreshToken\": {},\n  \"expiry\": {}\n}}\n",
                     jsonQuote(token.accessToken), jsonQuote(token.refreshToken),
                     jsonQuote(formatRFC3339(token.expiry)));
}

Result<YouTubeToken> decodeToken(std::string_view data) {
  ASSIGN_OR_RETURN(auto doc, parseJson(data));
  if (!doc.is_object()) {
    return Unexpected(Error("the token file must hold a JSON object"));
  }
  // Errors name the key, never its value: the values are secrets.
  auto text = [&](const char* key, std::string& field) -> Result<void> {
    if (!doc.contains(key)) {
      return {};
    }
    const auto& v = doc.at(key);
    if (!v.is_string()) {
      return Unexpected(errorf("value of {} must be a string", quoted(key)));
    }
    field = v.get<std::string>();
    return {};
  };
  YouTubeToken token;
  std::string expiry;
  // The three calls run in the order written, and the first error among them is returned.
  for (auto r : {text("accessToken", token.accessToken), text("refreshToken", token.refreshToken),
                 text("expiry", expiry)}) {
    if (!r) {
      return Unexpected(r.error());
    }
  }
  // Asks for the key, not for a filled text: a missing key leaves the zero time, which counts as
  // expired, while an empty string is refused.
  if (doc.contains("expiry")) {
    auto when = parseRFC3339(expiry);
    if (!when) {
      // The parser's own error quotes the text it was given, so it is replaced here by one that
      // names only the key.
      return Unexpected(errorf("value of {} is not a valid time", quoted("expiry")));
    }
    token.expiry = *when;
  }
  return token;
}

}  // namespace vantrel
