/*
 * Turns ffmpeg's key=value progress lines into progress reports. The handler feeds its lines to
 * one FfmpegStatus, which holds the latest time and speed until a progress line closes the block;
 * only then is a report built from them.
 */
#include "tools/ffmpeg_progress.h"

#include <algorithm>
#include <memory>

#include "app/text.h"
#include "tools/timestamps.h"

namespace vantrel {

bool FfmpegStatus::consume(std::string_view line) {
  line = trimSpace(line);
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    return false;
  }
  const std::string_view key = line.substr(0, eq);
  const std::string_view value = line.substr(eq + 1);
  if (key == "out_time_us") {
    // A negative or unreadable time leaves the last good one standing; 12000000 becomes 12
    // seconds.
    if (auto us = parseNumber(value); us && *us >= 0) {
      outTime = *us / 1'000'000;
    }
  } else if (key == "out_time") {
    if (auto t = parseTimestamp(value)) {
      outTime = *t;
    }
  } else if (key == "speed") {
    speed = std::string(trimSpace(value));
  } else if (key == "progress") {
    // ffmpeg closes a block with progress=continue or progress=end, so the value does not matter
    // here.
    return true;
  }
  return false;
}

std::string FfmpegStatus::text(std::string_view label, double total) const {
  std::string out = fmt::format("{}: {}", label, formatClock(outTime));
  if (total > 0) {
    double pct = outTime / total * 100;
    if (pct > 100) {
      pct = 100;
    }
    // The cast drops the fraction: 199 of 200 seconds is 99.5 and shows as 99%.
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
      if (auto rate = parseNumber(std::string_view(speed).substr(0, speed.size() - 1))) {
        out.secondsLeft = secondsLeft(outTime, total, *rate);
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
  const double expected = total();
  // Copies of a std::function copy what it captured, so the state sits behind a shared pointer and
  // all copies continue the same block.
  auto status = std::make_shared<FfmpegStatus>();
  return [ctx, label, expected, status](const std::string& line) {
    if (status->consume(line)) {
      reportProgress(ctx, status->progress(label, expected));
    }
  };
}

}  // namespace vantrel
