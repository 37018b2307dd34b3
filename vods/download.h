#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/disk_space.h"
#include "app/folders.h"
#include "app/fs.h"
#include "app/logger.h"
#include "vods/bookkeeping.h"

namespace vantrel {

using PathSet = std::set<fs::path>;

// A download does not start with less room than this in the work folder.
inline constexpr std::uint64_t minDownloadSpace = 5 * gigabyte;

// A VOD yt-dlp would not fetch, such as a subscriber-only one, and its reason.
struct SkippedVod {
  std::string id;
  std::string reason;  // yt-dlp's words
  friend bool operator==(const SkippedVod&, const SkippedVod&) = default;
};

// yt-dlp's error line about one VOD it would not fetch, "ERROR: [twitch:vod] 123: <reason>"; none
// for any other line, and for a VOD that the network failed, which may come the next time.
std::optional<SkippedVod> parseSkippedVod(std::string_view line);

// What the daily download hands on.
struct Downloads {
  std::vector<fs::path> files;  // to process, oldest first
  // The download was refused or stopped for lack of room, or yt-dlp failed as a whole; the
  // files that are there are handed on all the same.
  std::optional<Error> refused;
  // Refused one by one while yt-dlp fetched the others; remembered, so not asked for again.
  std::vector<SkippedVod> skipped;
};

// Downloads every finished VOD the archive of `folders` does not list; the files to process.
// A VOD yt-dlp refuses on its own is skipped and remembered in the bookkeeping. Without room
// in the work folder yt-dlp is not started, or is stopped before the VOD it fetches fills the
// drive; a VOD it did not finish is fetched by a later run, and the files already there are
// handed on as after any download. `freeSpace` is also called from the task that reads yt-dlp's
// output.
Result<Downloads> downloadNew(const Context& ctx, const Config& cfg, const Folders& folders,
                              const LogFunc& logf, const FreeSpace& freeSpace = systemFreeSpace);
// Downloads the newest finished VOD, handled before or not, and records it in the archive.
// Refuses, as downloadNew does, to fill the work folder.
Result<fs::path> downloadLatest(const Context& ctx, const Config& cfg, const Folders& folders,
                                const LogFunc& logf, const FreeSpace& freeSpace = systemFreeSpace);

// The id of the VOD downloadLatest would take: the channel's newest that is not live.
Result<std::string> latestVodId(const Context& ctx, const Config& cfg, const Folders& folders,
                                const LogFunc& logf);
Result<std::string> vodIdFromFilename(const fs::path& path);

fs::path rawDir(const Config& cfg);

// The finished downloads in `dir`: files named as yt-dlp's output template names them.
Result<PathSet> listVideoFiles(const fs::path& dir);

// In dev mode processed VODs stay in the raw folder, so a run takes only what it downloaded. A
// VOD refused for lack of room is listed in "waiting.txt" in the work folder, so that a later
// run takes it too.
fs::path waitingListPath(const Config& cfg);
Result<void> setWaitingForSpace(const Config& cfg, const fs::path& vodPath, bool waiting);

}  // namespace vantrel
