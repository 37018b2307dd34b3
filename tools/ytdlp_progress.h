#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/error.h"
#include "app/logger.h"

namespace vantrel {

// The yt-dlp options that make it print one progress line a second in the form read below.
std::vector<std::string> ytdlpProgressArgs();
// One progress line, read. yt-dlp's numbers are those it knows: a Twitch download (HLS) knows its
// total only at the end, and meanwhile an estimate from the fragments it has.
struct YtdlpProgress {
  std::string_view uploadDate;
  std::string_view id;
  std::optional<std::uint64_t> downloaded;  // bytes
  std::optional<std::uint64_t> total;
  std::optional<std::uint64_t> estimate;
  std::optional<std::uint64_t> fragment;  // fragments done
  std::optional<std::uint64_t> fragments;
  std::string_view speed;  // yt-dlp's own words
  std::string_view eta;

  // The total when known, else the estimate; none when neither is above 0.
  std::optional<std::uint64_t> size() const;
  // The part done, 0 to 1: the bytes against the size, else the fragments.
  std::optional<double> done() const;
};
std::optional<YtdlpProgress> readYtdlpProgress(std::string_view line);
// "1.50GiB", "300.00B", as yt-dlp writes sizes.
std::string formatBytes(double bytes);
// Progress lines are reported, every other non-blank line logged.
void handleYtdlpLine(const Context& ctx, const LogFunc& logf, const std::string& line);

// Playlist-item lines are reported; lines with ERROR or WARNING logged; the rest dropped. True
// when the line was reported or logged.
bool handleCatalogLine(const Context& ctx, const LogFunc& logf, const std::string& channel,
                       const std::string& line);

}  // namespace vantrel
