/*
 * Turns output lines of yt-dlp and ffmpeg into progress reports for a Context, and converts the
 * times and dates in them. For yt-dlp, ytdlpProgressArgs asks for marked lines of six fields;
 * handleYtdlpLine reports the ones that parse and logs the other non-blank ones. For ffmpeg,
 * ffmpegProgressArgs asks for key=value lines, which ffmpegProgressHandler feeds to one
 * FfmpegStatus until a block is complete and can be reported. The parsers rely on these arguments,
 * so the two sides must change together.
 */
#include "tools/progress.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/text.h"

namespace vantrel {

namespace {

constexpr std::string_view progressMarker = "VANTREL-PROGRESS ";

int64_t wholeSeconds(double seconds) {
  if (!(seconds > 0)) {  // negative and NaN count as 0
    return 0;
  }
  // Just below 2^63 (about 9.223e18): converting a double that int64_t cannot hold is undefined
  // behaviour.
  constexpr double limit = 9.2e18;
  return seconds >= limit ? static_cast<int64_t>(limit) : static_cast<int64_t>(seconds);
}

}  // namespace

// The text after "download:" must begin with progressMarker and hold the six fields in the order
// parseYtdlpProgress reads them: date, id, percent, size, speed, time left. The size falls back to
// yt-dlp's estimate when the exact total is missing.
std::vector<std::string> ytdlpProgressArgs() {
  return {"--newline", "--progress-delta", "1", "--progress-template",
          "download:VANTREL-PROGRESS "
          "%(info.upload_date)s|%(info.id)s|%(progress._percent_str)s|%(progress._total_bytes_"
          "str,progress._total_bytes_estimate_str)s|%(progress._speed_str)s|%(progress._eta_"
          "str)s"};
}

std::string formatUploadDate(std::string_view raw) {
  if (raw.size() != 8) {
    return std::string(raw);
  }
  // Only digits are checked, not the calendar: "20240131" becomes "2024-01-31", and "20241399"
  // would become "2024-13-99".
  for (char c : raw) {
    if (c < '0' || c > '9') {
      return std::string(raw);
    }
  }
  return fmt::format("{}-{}-{}", raw.substr(0, 4), raw.substr(4, 2), raw.substr(6, 2));
}

// The returned views point into the characters of `line`, so they must not be used after those are
// gone.
std::optional<std::array<std::string_view, 6>> ytdlpProgressFields(std::string_view line) {
  line = trimSpace(line);
  if (!line.starts_with(progressMarker)) {
    return std::nullopt;
  }
  line.remove_prefix(progressMarker.size());
  const auto fields = splitOn(line, '|');
  // The array has room for exactly six views and the transform below does not check bounds, so
  // this test must come first. A '|' inside a value changes the count and the line is not taken as
  // progress.
  if (fields.size() != 6) {
    return std::nullopt;
  }
  std::array<std::string_view, 6> out;
  std::transform(fields.begin(), fields.end(), out.begin(), trimSpace);
  return out;
}

std::optional<Progress> parseYtdlpProgress(std::string_view line) {
  const auto f = ytdlpProgressFields(line);
  if (!f) {
    return std::nullopt;
  }
  Progress out{fmt::format("downloading VOD {} (id {}): {} of {} at {}, {} left",
                           formatUploadDate((*f)[0]), (*f)[1], (*f)[2], (*f)[3], (*f)[4], (*f)[5]),
               std::nullopt, std::nullopt};
  // "42.3%" gives 42.3. Text without a number leaves percent unset while the message still shows
  // it as printed; NaN fails the >= 0 test, and values above 100 are capped.
  if (const auto pct = (*f)[2]; pct.ends_with('%')) {
    if (auto n = parseNumber(pct.substr(0, pct.size() - 1)); n && *n >= 0) {
      out.percent = std::min(*n, 100.0);
    }
  }
  if (auto left = parseTimestamp((*f)[5])) {  // "NA" and "Unknown" while yt-dlp cannot tell
    out.secondsLeft = *left;
  }
  return out;
}

void handleYtdlpLine(const Context& ctx, const LogFunc& logf, const std::string& line) {
  if (auto progress = parseYtdlpProgress(line)) {
    reportProgress(ctx, *progress);
    return;
  }
  if (!trimSpace(line).empty() && logf) {
    logf("yt-dlp: " + line);
  }
}

std::optional<PlaylistItem> parsePlaylistItem(std::string_view line) {
  // Not anchored, so a prefix such as "[download] " does not matter; static, so the pattern is
  // built once.
  static const QRegularExpression playlistItemPattern(
      QStringLiteral("Downloading item (\\d+) of (\\d+)"));
  const auto m = playlistItemPattern.match(QString::fromUtf8(line.data(), qsizetype(line.size())));
  if (!m.hasMatch()) {
    return std::nullopt;
  }
  bool okItem = false;
  bool okCount = false;
  // The pattern guarantees digits but not their number: a value too large for 64 bits clears the
  // flag, and the line then counts as no playlist item.
  const qint64 item = m.captured(1).toLongLong(&okItem);
  const qint64 count = m.captured(2).toLongLong(&okCount);
  if (!okItem || !okCount) {
    return std::nullopt;
  }
  return PlaylistItem{item, count};
}

void handleCatalogLine(const Context& ctx, const LogFunc& logf, const std::string& channel,
                       const std::string& line) {
  if (auto item = parsePlaylistItem(line)) {
    reportProgress(ctx, fmt::format("cataloging {}: {} of {}", channel, item->item, item->count));
    return;
  }
  if (logf &&
      (line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos)) {
    logf("yt-dlp: " + line);
  }
}

std::vector<std::string> ffmpegProgressArgs() {
  return {"-progress", "pipe:1"};
}

// Takes one key=value line and returns true only at the "progress" key, with which ffmpeg ends
// each block of values. Until then the values are just stored. A value that does not parse, such
// as "N/A", leaves the earlier one in place, so a report can carry figures from an older block.
bool FfmpegStatus::consume(std::string_view line) {
  line = trimSpace(line);
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    return false;
  }
  const std::string_view key = line.substr(0, eq);
  const std::string_view value = line.substr(eq + 1);
  if (key == "out_time_us") {
    if (auto us = parseNumber(value); us && *us >= 0) {
      // Microseconds to seconds: 1500000 becomes 1.5.
      outTime = *us / 1'000'000;
    }
  } else if (key == "out_time") {
    if (auto t = parseTimestamp(value)) {
      outTime = *t;
    }
  } else if (key == "speed") {
    // Trimmed because ffmpeg may pad the number, and progress() parses all that stands before the
    // 'x'.
    speed = std::string(trimSpace(value));
  } else if (key == "progress") {
    return true;
  }
  return false;
}

std::string FfmpegStatus::text(std::string_view label, double total) const {
  std::string out = fmt::format("{}: {}", label, formatClock(outTime));
  if (total > 0) {
    // With outTime 45 and total 60 this is 75, shown as "0:00:45 of 0:01:00 (75%)". The cast below
    // cuts the fraction, so 99.9 shows as 99%.
    double pct = outTime / total * 100;
    if (pct > 100) {
      pct = 100;
    }
    out += fmt::format(" of {} ({}%)", formatClock(total), static_cast<int64_t>(pct));
  }
  if (!speed.empty() && speed != "N/A") {
    out += " at " + speed;
  }
  return out;
}

Progress FfmpegStatus::progress(std::string_view label, double total) const {
  Progress out{text(label, total), std::nullopt, std::nullopt};
  if (total > 0) {
    out.percent = std::clamp(outTime / total * 100, 0.0, 100.0);
    // ffmpeg's speed is media seconds per second, "250x".
    if (speed.ends_with('x')) {
      if (auto rate = parseNumber(std::string_view(speed).substr(0, speed.size() - 1));
          rate && *rate > 0) {
        // At 600 of 3600 seconds and "250x", 3000 media seconds remain, which take 12 seconds. An
        // outTime past the total gives 0, not a negative time.
        out.secondsLeft = std::max(total - outTime, 0.0) / *rate;
      }
    }
  }
  return out;
}

LineHandler ffmpegProgressHandler(const Context& ctx, const std::string& label,
                                  const std::function<double()>& total) {
  if (!hasProgress(ctx) || !total) {
    return nullptr;
  }
  // Asked once, here, and only when somebody listens for progress; the handler keeps this value
  // for the whole run.
  const double expected = total();
  // Held by pointer so that copies of the handler go on with the same status, and so that the
  // lambda, whose call operator is const, can still change it.
  auto status = std::make_shared<FfmpegStatus>();
  return [ctx, label, expected, status](const std::string& line) {
    if (status->consume(line)) {
      reportProgress(ctx, status->progress(label, expected));
    }
  };
}

std::string formatClock(double seconds) {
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
    // Each further part moves the sum up by a factor of 60: "1:02:03" goes 1, 62, 3723. Parts
    // above 59 are accepted, so "90:00" is 5400.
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
  // The limit keeps the product within what llround can return; negative and NaN input gives 0.
  // 75.26 becomes 753 tenths, shown as 00:01:15.3.
  const int64_t tenths = seconds > 0 ? std::llround(std::min(seconds, limit) * 10) : 0;
  const int64_t whole = tenths / 10;
  return fmt::format("{:02}:{:02}:{:02}.{}", whole / 3600, (whole % 3600) / 60, whole % 60,
                     tenths % 10);
}

}  // namespace vantrel
