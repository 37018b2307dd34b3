#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/error.h"
#include "app/logger.h"
#include "tools/process.h"

namespace vantrel {

// The yt-dlp options that make it print one progress line a second in the form read below.
std::vector<std::string> ytdlpProgressArgs();
// The six fields of a progress line, trimmed: upload date, id, percent, size, speed, time left.
std::optional<std::array<std::string_view, 6>> ytdlpProgressFields(std::string_view line);
// "downloading VOD ... left" for a progress line, with the percentage and time left where
// yt-dlp knows them; nothing for any other line.
std::optional<Progress> parseYtdlpProgress(std::string_view line);
// Progress lines are reported, every other non-blank line logged.
void handleYtdlpLine(const Context& ctx, const LogFunc& logf, const std::string& line);

struct PlaylistItem {
  int64_t item = 0;
  int64_t count = 0;
};
std::optional<PlaylistItem> parsePlaylistItem(std::string_view line);
// Playlist-item lines are reported; lines with ERROR or WARNING logged; the rest dropped.
void handleCatalogLine(const Context& ctx, const LogFunc& logf, const std::string& channel,
                       const std::string& line);

// YYYYMMDD as YYYY-MM-DD; anything else unchanged.
std::string formatUploadDate(std::string_view raw);

std::vector<std::string> ffmpegProgressArgs();

// The running state of one reader of ffmpeg's "-progress" output.
struct FfmpegStatus {
  double outTime = 0;
  std::string speed;

  // Takes one key=value line; true when it ends an update block.
  bool consume(std::string_view line);
  std::string text(std::string_view label, double total) const;
  // The text, with the percentage when the total is known and the time left when the speed is
  // known too.
  Progress progress(std::string_view label, double total) const;
};

// A handler that reports each ffmpeg progress block; none when there is nobody to report to or
// no total function. The total is asked once, before the handler is returned.
LineHandler ffmpegProgressHandler(const Context& ctx, const std::string& label,
                                  const std::function<double()>& total);

// H:MM:SS of whole seconds.
std::string formatClock(double seconds);
// "90", "1:30" and "0:01:30" are all 90 seconds.
Result<double> parseTimestamp(std::string_view text);
// HH:MM:SS.s
std::string formatTimestamp(double seconds);

}  // namespace vantrel
