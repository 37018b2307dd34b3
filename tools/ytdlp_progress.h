#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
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

// Reads one download's progress lines into reports that stay right while yt-dlp fetches several
// fragments at once. Its threads then share one count of bytes that steps back and forth, and
// the speed it prints is that of one connection. Here the part done never goes back, and the
// speed and time left are the whole download's, measured over its last seconds; until there is
// a measure, both are unknown. A new VOD id starts afresh.
// Threading: one run's, used by the thread that reads its output.
class YtdlpProgressReader {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;
  explicit YtdlpProgressReader(Now now = Clock::now) : now_(std::move(now)) {}

  std::optional<Progress> read(std::string_view line);
  // As handleYtdlpLine, with the reports read here; yt-dlp's warning that its speed is one
  // connection's is not logged, as the speed reported is of them all.
  void handle(const Context& ctx, const LogFunc& logf, const std::string& line);

 private:
  struct Sample {
    Clock::time_point at;
    double done = 0;
  };
  // The part done a second over the samples kept, once they span long enough.
  std::optional<double> pace() const;

  Now now_;
  std::string id_;
  std::optional<double> done_;
  std::deque<Sample> samples_;
};

// Playlist-item lines are reported; lines with ERROR or WARNING logged; the rest dropped. True
// when the line was reported or logged.
bool handleCatalogLine(const Context& ctx, const LogFunc& logf, const std::string& channel,
                       const std::string& line);

}  // namespace vantrel
