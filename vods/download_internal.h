#pragma once

// The pieces of a download that its tests check one by one; no other module uses them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vods/download.h"

namespace vantrel {

Result<void> recordLatestInArchive(const Context& ctx, const Config& cfg, const Folders& folders,
                                   const LogFunc& logf, const fs::path& vodPath);

std::string vodUrl(std::string_view id);
// yt-dlp's exit status 101: the "--max-downloads" limit was reached.
bool isMaxDownloadsAbort(const Error& err);

std::vector<std::string> ytdlpArgs(const Config& cfg, const Bookkeeping& books,
                                   const fs::path& raw);
std::vector<std::string> latestArgs(const Config& cfg, const Bookkeeping& books,
                                    const fs::path& raw);
std::vector<std::string> downloadFormatArgs(const Config& cfg);
// The fragments of the VOD yt-dlp fetches at once, as "downloadConnections" sets them.
std::vector<std::string> connectionArgs(const Config& cfg);

bool isUnfinishedDownload(std::string_view name);
// A name yt-dlp's output template gives a finished download: "YYYYMMDD-<id>.<video extension>".
bool isVodFileName(std::string_view name);
// The newest VOD among the files, by upload date, then id; empty when there is none.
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

// The listed VODs that are still in the raw folder.
PathSet waitingForSpace(const Config& cfg);

}  // namespace vantrel
