#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"
#include "app/logger.h"
#include "tools/tool_paths.h"

namespace vantrel {

inline constexpr uint64_t maxChecksumListBytes = uint64_t{1} << 20;
inline constexpr uint64_t maxYtdlpBytes = uint64_t{200} << 20;
inline constexpr std::chrono::minutes ytdlpSetupDeadline{10};
// How long an install or update holds before the next run tries again; for a run started by
// hand, which always asks, only long enough not to ask twice for one click.
inline constexpr std::chrono::hours ytdlpFreshFor{24};
inline constexpr std::chrono::minutes ytdlpFreshForByHand{1};

// Where the latest yt-dlp comes from; tests point it at a loopback server.
struct YtdlpRelease {
  std::string exeUrl;   // the executable of this platform
  std::string sumsUrl;  // "SHA2-256SUMS" of the same release
  std::string asset;    // the executable's name in that list; empty: none for this machine
  std::chrono::milliseconds deadline = ytdlpSetupDeadline;

  static YtdlpRelease latest();
};

// Installs yt-dlp when there is none fit to use, or lets the existing copy update itself. Never
// fails: problems are logged and the program carries on with whatever yt-dlp it finds. On Linux
// a recent enough copy beside the program belongs to the system and is left to it; an older one
// is passed over for the managed copy. False when the copy to keep could not be installed or
// updated.
bool ensureYtdlp(const Context& ctx, const Config& cfg, const LogFunc& logf,
                 const YtdlpRelease& release, const YtdlpPlaces& places);

// Keeps the managed yt-dlp installed and current in a program that runs for weeks: asked at
// start and before each run, it installs or updates when the last attempt failed or succeeded
// longer ago than the caller allows. An attempt that ends as the one before it did is not
// logged again.
// Threading: any thread; one attempt at a time, a second caller waits for the first.
class YtdlpUpkeep {
 public:
  YtdlpUpkeep(YtdlpRelease release, YtdlpPlaces places)
      : release_(std::move(release)), places_(std::move(places)) {}
  // An install or update unless one succeeded within `freshFor`; returns when it has ended or
  // the context has.
  void keep(const Context& ctx, const Config& cfg, const LogFunc& logf,
            std::chrono::milliseconds freshFor);
  const YtdlpPlaces& places() const { return places_; }

 private:
  const YtdlpRelease release_;
  const YtdlpPlaces places_;
  std::mutex mu_;
  std::condition_variable_any idle_;
  bool busy_ = false;
  std::optional<std::chrono::steady_clock::time_point> current_;  // the last success
  std::vector<std::string> lastOutcome_;                          // the last attempt's lines
};

// Logs the last ten non-empty lines of a tool's output as "name: line".
void logTail(const LogFunc& logf, std::string_view name, std::string_view output);

}  // namespace vantrel
