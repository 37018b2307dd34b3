#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"
#include "app/logger.h"

namespace vantrel {

using PathSet = std::set<fs::path>;

// Downloads every finished VOD the archive does not list; the files to process.
Result<std::vector<fs::path>> DownloadNew(const Context& ctx, const Config& cfg,
                                          const LogFunc& logf);
// Downloads the newest finished VOD, handled before or not, and records it in the archive.
Result<fs::path> DownloadLatest(const Context& ctx, const Config& cfg, const LogFunc& logf);
// The id of the channel's newest VOD (possibly still live).
Result<std::string> LatestVODID(const Context& ctx, const Config& cfg, const LogFunc& logf);
Result<void> recordLatestInArchive(const Context& ctx, const Config& cfg, const LogFunc& logf,
                                   const fs::path& vodPath);

Result<std::string> vodIDFromFilename(const fs::path& path);
std::string vodURL(std::string_view id);
// yt-dlp's exit status 101: the "--max-downloads" limit was reached.
bool isMaxDownloadsAbort(const Error& err);

fs::path rawDir(const Config& cfg);
std::vector<std::string> ytdlpArgs(const Config& cfg, const fs::path& raw);
std::vector<std::string> latestArgs(const Config& cfg, const fs::path& raw);
std::vector<std::string> downloadFormatArgs(const Config& cfg);

Result<PathSet> listVideoFiles(const fs::path& dir);
bool isUnfinishedDownload(std::string_view name);
std::vector<fs::path> newFiles(const PathSet& before, const PathSet& after);
std::vector<fs::path> filesToProcess(const Config& cfg, const LogFunc& logf, const PathSet& before,
                                     const PathSet& after);
fs::path newestFile(const PathSet& files);

}  // namespace vantrel
