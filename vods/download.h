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

// What the daily download hands on.
struct Downloads {
  std::vector<fs::path> files;   // to process, oldest first
  std::optional<Error> refused;  // the download was refused or stopped for lack of room
};

// Downloads every finished VOD the archive of `folders` does not list; the files to process.
// Without room
// in the work folder yt-dlp is not started, or is stopped before the VOD it fetches fills the
// drive; a VOD it did not finish is fetched by a later run, and the files already there are
// handed on as after any download. `freeSpace` is also called from the task that reads yt-dlp's
// output.
Result<Downloads> downloadNew(const Context& ctx, const Config& cfg, const Folders& folders,
                              const LogFunc& logf, const FreeSpace& freeSpace = systemFreeSpace);
// Downloads the newest finished VOD, handled before or not, and records it in the archive.
// Refuses, as DownloadNew does, to fill the work folder.
Result<fs::path> downloadLatest(const Context& ctx, const Config& cfg, const Folders& folders,
                                const LogFunc& logf, const FreeSpace& freeSpace = systemFreeSpace);
// The id of the channel's newest VOD (possibly still live).
Result<std::string> latestVodid(const Context& ctx, const Config& cfg, const Folders& folders,
                                const LogFunc& logf);
Result<void> recordLatestInArchive(const Context& ctx, const Config& cfg, const Folders& folders,
                                   const LogFunc& logf, const fs::path& vodPath);

Result<std::string> vodIDFromFilename(const fs::path& path);
std::string vodURL(std::string_view id);
// yt-dlp's exit status 101: the "--max-downloads" limit was reached.
bool isMaxDownloadsAbort(const Error& err);

fs::path rawDir(const Config& cfg);
std::vector<std::string> ytdlpArgs(const Config& cfg, const Bookkeeping& books,
                                   const fs::path& raw);
std::vector<std::string> latestArgs(const Config& cfg, const Bookkeeping& books,
                                    const fs::path& raw);
std::vector<std::string> downloadFormatArgs(const Config& cfg);

Result<PathSet> listVideoFiles(const fs::path& dir);
bool isUnfinishedDownload(std::string_view name);
std::vector<fs::path> newFiles(const PathSet& before, const PathSet& after);
std::vector<fs::path> filesToProcess(const Config& cfg, const LogFunc& logf, const PathSet& before,
                                     const PathSet& after);
fs::path newestFile(const PathSet& files);

// yt-dlp's expectation for the VOD it downloads, from a progress line.
struct DownloadSize {
  std::uint64_t total = 0;  // bytes, often an estimate
  double done = 0;          // fraction downloaded
  // The room the VOD still takes: the rest of the download and a copy of the whole, which
  // yt-dlp writes when it turns the download into an MP4.
  std::uint64_t stillNeeded() const;
};
std::optional<DownloadSize> parseDownloadSize(std::string_view line);
// "1.50GiB", "512.00KiB", "300B" as yt-dlp prints sizes.
std::optional<std::uint64_t> parseByteCount(std::string_view text);

// In dev mode processed VODs stay in the raw folder, so a run takes only what it downloaded. A
// VOD refused for lack of room is listed in "waiting.txt" in the work folder, so that a later
// run takes it too.
fs::path waitingListPath(const Config& cfg);
Result<void> setWaitingForSpace(const Config& cfg, const fs::path& vodPath, bool waiting);
// The listed VODs that are still in the raw folder.
PathSet waitingForSpace(const Config& cfg);

}  // namespace vantrel
