#include "vods/download.h"

#include "app/text.h"
#include "tools/process.h"
#include "tools/progress.h"
#include "tools/tool_paths.h"
#include "tools/ytdlp.h"
#include "tools/ytdlp_install.h"
#include "vods/bookkeeping.h"
#include "vods/channel.h"

namespace vantrel {

namespace {

constexpr auto rawMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
constexpr std::string_view outputTemplate = "%(upload_date)s-%(id)s.%(ext)s";

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string rawTemplate(const fs::path& raw) {
  return pathToUtf8(raw / outputTemplate);
}

// What every download passes after its own options: the file name, progress lines, the names
// file, the format and the channel.
std::vector<std::string> downloadTail(const Config& cfg, const fs::path& raw) {
  return std::vector<std::string>{"-o", rawTemplate(raw)} + ytdlpProgressArgs() +
         ytdlpNamesArgs("after_move:") + downloadFormatArgs(cfg) +
         std::vector<std::string>{channelVideosURL(cfg)};
}

}  // namespace

fs::path rawDir(const Config& cfg) {
  return pathFromUtf8(cfg.WorkDir) / "raw";
}

std::vector<std::string> downloadFormatArgs(const Config& cfg) {
  std::vector<std::string> args = {"-S", "codec:h264:aac", "--remux-video", "mp4"};
  const std::string ffmpeg = resolveFfmpeg(cfg);
  if (pathFromUtf8(ffmpeg).is_absolute()) {
    args.insert(args.end(), {"--ffmpeg-location", ffmpeg});
  }
  return args;
}

std::vector<std::string> ytdlpArgs(const Config& cfg, const fs::path& raw) {
  return std::vector<std::string>{"--download-archive", pathToUtf8(archivePath()), "--match-filter",
                                  "!is_live",           "--no-simulate",           "--no-quiet"} +
         downloadTail(cfg, raw);
}

std::vector<std::string> latestArgs(const Config& cfg, const fs::path& raw) {
  return std::vector<std::string>{"--playlist-items", "1-3", "--match-filter", "!is_live",
                                  "--max-downloads",  "1",   "--no-simulate",  "--no-quiet"} +
         downloadTail(cfg, raw);
}

bool isUnfinishedDownload(std::string_view name) {
  return name.find(".part") != std::string_view::npos ||
         name.find(".temp.") != std::string_view::npos || name.ends_with(".ytdl") ||
         name.ends_with(".tmp");
}

Result<PathSet> listVideoFiles(const fs::path& dir) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    return Unexpected(osError("open", dir, ec));
  }
  PathSet files;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code statErr;
    if (it->is_directory(statErr) || isUnfinishedDownload(pathToUtf8(it->path().filename()))) {
      continue;
    }
    files.insert(dir / it->path().filename());
  }
  if (ec) {
    return Unexpected(osError("readdir", dir, ec));
  }
  return files;
}

std::vector<fs::path> newFiles(const PathSet& before, const PathSet& after) {
  std::vector<fs::path> out;
  for (const auto& p : after) {  // a set iterates in ascending byte order
    if (!before.contains(p)) {
      out.push_back(p);
    }
  }
  return out;
}

std::vector<fs::path> filesToProcess(const Config& cfg, const LogFunc& logf, const PathSet& before,
                                     const PathSet& after) {
  if (cfg.DevMode) {
    return newFiles(before, after);
  }
  std::vector<fs::path> all = newFiles({}, after);
  const size_t earlier = all.size() - newFiles(before, after).size();
  if (earlier > 0 && logf) {
    logf(fmt::format("processing {} earlier download(s) left in the raw folder", earlier));
  }
  return all;
}

fs::path newestFile(const PathSet& files) {
  return files.empty() ? fs::path() : *files.rbegin();
}

bool isMaxDownloadsAbort(const Error& err) {
  return exitCode(err) == 101;
}

std::string vodURL(std::string_view id) {
  if (id.starts_with('v')) {
    id.remove_prefix(1);
  }
  return fmt::format("{}/videos/{}", twitchURL, id);
}

Result<std::string> vodIDFromFilename(const fs::path& path) {
  const std::string name = pathToUtf8(path.filename());
  const std::string stem = name.substr(0, name.rfind('.'));
  const size_t dash = stem.find('-');
  if (dash == std::string::npos || dash + 1 == stem.size()) {
    return Unexpected(errorf("no VOD id in file name {}", quoted(pathToUtf8(path))));
  }
  return stem.substr(dash + 1);
}

Result<std::vector<fs::path>> DownloadNew(const Context& ctx, const Config& cfg,
                                          const LogFunc& logf) {
  if (!ctx.valid() || !logf) {
    return Unexpected(Error("missing context or logger"));
  }
  const fs::path raw = rawDir(cfg);
  if (auto made = makeDirAll(raw, rawMode); !made) {
    return Unexpected(made.error());
  }
  auto before = listVideoFiles(raw);
  if (!before) {
    return Unexpected(before.error());
  }
  auto run = runStreaming(ytdlpCommand(ctx, cfg, ytdlpArgs(cfg, raw)),
                          [&](const std::string& line) { handleYtdlpLine(ctx, logf, line); });
  if (!run) {
    return Unexpected(ytdlpFailure("yt-dlp", run.error()));
  }
  auto after = listVideoFiles(raw);
  if (!after) {
    return Unexpected(after.error());
  }
  return filesToProcess(cfg, logf, *before, *after);
}

Result<fs::path> DownloadLatest(const Context& ctx, const Config& cfg, const LogFunc& logf) {
  if (!ctx.valid() || !logf) {
    return Unexpected(Error("missing context or logger"));
  }
  const fs::path raw = rawDir(cfg);
  if (auto made = makeDirAll(raw, rawMode); !made) {
    return Unexpected(made.error());
  }
  auto run = runStreaming(ytdlpCommand(ctx, cfg, latestArgs(cfg, raw)),
                          [&](const std::string& line) { handleYtdlpLine(ctx, logf, line); });
  if (!run && !isMaxDownloadsAbort(run.error())) {
    return Unexpected(ytdlpFailure("yt-dlp latest", run.error()));
  }
  auto files = listVideoFiles(raw);
  if (!files) {
    return Unexpected(files.error());
  }
  const fs::path newest = newestFile(*files);
  if (newest.empty()) {
    return Unexpected(Error("no VOD file found after downloading the latest"));
  }
  if (auto recorded = recordLatestInArchive(ctx, cfg, logf, newest); !recorded) {
    return Unexpected(recorded.error());
  }
  return newest;
}

Result<void> recordLatestInArchive(const Context& ctx, const Config& cfg, const LogFunc& logf,
                                   const fs::path& vodPath) {
  auto id = vodIDFromFilename(vodPath);
  if (!id) {
    return Unexpected(id.error());
  }
  const RunOutput run = runCombinedOutput(
      ytdlpCommand(ctx, cfg,
                   {"--download-archive", pathToUtf8(archivePath()), "--simulate",
                    "--force-write-download-archive", "--no-progress", vodURL(*id)}));
  logTail(logf, "yt-dlp", run.output);
  if (run.err) {
    return Unexpected(ytdlpFailure("yt-dlp archive record", *run.err));
  }
  return {};
}

Result<std::string> LatestVODID(const Context& ctx, const Config& cfg, const LogFunc& logf) {
  if (!ctx.valid() || !logf) {
    return Unexpected(Error("missing context or logger"));
  }
  // The id comes from standard output alone: a warning on standard error is not part of it.
  std::string printed;
  const RunOutput run =
      runCapturingStderr(ytdlpCommand(ctx, cfg,
                                      {"--simulate", "--print", "id", "--playlist-items", "1",
                                       "--no-progress", channelVideosURL(cfg)}),
                         [&](const std::string& line) { printed += line + "\n"; });
  if (run.err) {
    logTail(logf, "yt-dlp", printed + run.output);
    return Unexpected(ytdlpFailure("yt-dlp latest id", *run.err));
  }
  const std::string id(trimSpace(printed));
  if (id.empty()) {
    return Unexpected(Error("channel has no VODs"));
  }
  return id;
}

}  // namespace vantrel
