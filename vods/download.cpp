/*
 * Builds yt-dlp command lines for a channel's finished VODs, runs them and works out which files
 * in the raw folder go on to processing. The two downloads share one path: arguments, then
 * runDownload, which watches each output line and stops yt-dlp when the disk would fill, then a
 * listing of the raw folder. File names carry the state between steps, as upload date and id are
 * read back from them. The download archive and "waiting.txt" carry it between runs. The raw
 * folder must exist before it is listed, and the first listing must come before yt-dlp starts.
 */
#include "vods/download.h"
#include "vods/download_internal.h"

#include <algorithm>
#include <array>

#include "app/text.h"
#include "tools/process.h"
#include "tools/tool_paths.h"
#include "tools/ytdlp.h"
#include "tools/ytdlp_install.h"
#include "tools/ytdlp_progress.h"
#include "vods/bookkeeping.h"
#include "vods/channel.h"

namespace vantrel {

namespace {

// Mode 0750: the owner may do everything, the group may list and enter, others get nothing.
constexpr auto rawMode = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
// Gives names such as "20240131-v12.mp4". isVodFileName, vodIdFromFilename and vodOf take this
// form apart again, so they must change with it. With the date in front, byte order of the names
// is also upload order.
constexpr std::string_view outputTemplate = "%(upload_date)s-%(id)s.%(ext)s";

// Takes the left side by value, so a chain of temporaries passes one growing vector along instead
// of copying it at each step.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

std::string rawTemplate(const fs::path& raw) {
  return pathToUtf8(raw / outputTemplate);
}

// What every download passes after its own options: the file name, progress lines, the names
// and chapters files, the format, the connections and the channel.
std::vector<std::string> downloadTail(const Config& cfg, const Bookkeeping& books,
                                      const fs::path& raw) {
  // The "after_move:" stage makes yt-dlp write the names and chapters lines only once a VOD's file
  // is in its final place, so a broken-off download adds none.
  return std::vector<std::string>{"-o", rawTemplate(raw)} + ytdlpProgressArgs() +
         ytdlpNamesArgs("after_move:", books) +
         std::vector<std::string>{"--print-to-file", fmt::format("after_move:{}", streamTemplate),
                                  pathToUtf8(books.chaptersPath())} +
         downloadFormatArgs(cfg) + connectionArgs(cfg) +
         std::vector<std::string>{channelVideosUrl(cfg)};
}

}  // namespace

fs::path rawDir(const Config& cfg) {
  return pathFromUtf8(cfg.workDir) / "raw";
}

std::vector<std::string> downloadFormatArgs(const Config& cfg) {
  // "-S" only ranks the formats, so a VOD without H.264 and AAC is still fetched in what it has.
  // Remuxing changes the container and does not encode again.
  std::vector<std::string> args = {"-S", "codec:h264:aac", "--remux-video", "mp4"};
  const std::string ffmpeg = resolveFfmpeg(cfg);
  // Only an absolute path is worth passing on; for anything else yt-dlp looks for ffmpeg by
  // itself.
  if (pathFromUtf8(ffmpeg).is_absolute()) {
    args.insert(args.end(), {"--ffmpeg-location", ffmpeg});
  }
  return args;
}

std::vector<std::string> connectionArgs(const Config& cfg) {
  // Kept in range here too: yt-dlp refuses the whole command for a count below 1.
  const int64_t n =
      std::clamp(cfg.downloadConnections, downloadConnectionsMin, downloadConnectionsMax);
  return {"--concurrent-fragments", std::to_string(n)};
}

std::vector<std::string> ytdlpArgs(const Config& cfg, const Bookkeeping& books,
                                   const fs::path& raw) {
  // With the archive, yt-dlp passes over the ids listed there and adds each VOD it finishes. The
  // filter leaves out a broadcast still running, which would otherwise be archived half done.
  // "--no-quiet" keeps the output coming that runDownload reads sizes and errors from.
  return std::vector<std::string>{"--download-archive", pathToUtf8(books.archivePath()),
                                  "--match-filter",     "!is_live",
                                  "--no-simulate",      "--no-quiet"} +
         downloadTail(cfg, books, raw);
}

std::vector<std::string> latestArgs(const Config& cfg, const Bookkeeping& books,
                                    const fs::path& raw) {
  // No archive is given, so a VOD handled before is fetched again. The list is newest first: if
  // item 1 is live, the filter drops it, item 2 is downloaded and the limit of one ends the run
  // with status 101. Looking at three items leaves room for that.
  return std::vector<std::string>{"--playlist-items", "1-3", "--match-filter", "!is_live",
                                  "--max-downloads",  "1",   "--no-simulate",  "--no-quiet"} +
         downloadTail(cfg, books, raw);
}

bool isVodFileName(std::string_view name) {
  const size_t dash = name.find('-');
  const size_t dot = name.rfind('.');
  // The first dash ends the date, since an id may hold dashes itself. In "20240131-v12.mp4" the
  // dash is at 8 and the dot at 12, which leaves 3 characters of id. An empty id, as in
  // "20240131-.mp4" with the dot at 9, is refused here, before the subtraction below could wrap
  // around.
  if (dash == std::string_view::npos || dot == std::string_view::npos || dot <= dash + 1) {
    return false;
  }
  // The date is "NA" when yt-dlp does not know it.
  const std::string_view date = name.substr(0, dash);
  const bool dated =
      (date.size() == 8 && date.find_first_not_of("0123456789") == date.npos) || date == "NA";
  // The id may not hold a dot, which also keeps out names with a second suffix, such as
  // "20240131-v12.temp.mp4", whose id would read "v12.temp".
  const std::string_view id = name.substr(dash + 1, dot - dash - 1);
  static constexpr std::string_view idChars =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
  static constexpr std::array<std::string_view, 7> videoExtensions = {"mp4", "mkv", "webm", "mov",
                                                                      "m4v", "flv", "ts"};
  return dated && id.find_first_not_of(idChars) == id.npos &&
         std::ranges::find(videoExtensions, name.substr(dot + 1)) != videoExtensions.end();
}

bool isUnfinishedDownload(std::string_view name) {
  // ".part" is looked for anywhere in the name, as yt-dlp's fragment files carry more text after
  // it.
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
  // A failing increment turns the iterator into the end iterator, so the loop just stops; the
  // check of `ec` after it tells an error from a complete listing.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code statErr;
    // Only yt-dlp's own files: Windows puts a "desktop.ini" or "Thumbs.db" in a folder too.
    const std::string name = pathToUtf8(it->path().filename());
    // When the type cannot be read, is_directory answers false and the name alone decides.
    if (it->is_directory(statErr) || !isVodFileName(name) || isUnfinishedDownload(name)) {
      continue;
    }
    // Built from `dir` and the bare name, so that paths from two listings, and those of
    // waitingForSpace, compare equal.
    files.insert(dir / it->path().filename());
  }
  if (ec) {
    return Unexpected(osError("readdir", dir, ec));
  }
  return files;
}

namespace {

std::vector<fs::path> newFiles(const PathSet& before, const PathSet& after) {
  std::vector<fs::path> out;
  for (const auto& p : after) {  // a set iterates in ascending byte order
    if (!before.contains(p)) {
      out.push_back(p);
    }
  }
  return out;
}

// With a and b there before the run and c downloaded by it, dev mode takes c, and also b if it is
// in the waiting list. Otherwise all three are taken and 3 - 1 = 2 are logged as earlier
// downloads.
std::vector<fs::path> filesToProcess(const Config& cfg, const LogFunc& logf, const PathSet& before,
                                     const PathSet& after) {
  if (cfg.devMode) {
    std::vector<fs::path> files = newFiles(before, after);
    size_t waited = 0;
    for (const auto& p : waitingForSpace(cfg)) {
      // A listed VOD that this run downloaded anew is already in `files` and must not be processed
      // twice.
      if (after.contains(p) && std::find(files.begin(), files.end(), p) == files.end()) {
        files.push_back(p);
        ++waited;
      }
    }
    // The waiting files were added behind the new ones; sorting restores oldest first.
    std::sort(files.begin(), files.end());
    if (waited > 0 && logf) {
      logf(fmt::format("processing {} VOD(s) that waited for free space", waited));
    }
    return files;
  }
  std::vector<fs::path> all = newFiles({}, after);
  const size_t earlier = all.size() - newFiles(before, after).size();
  if (earlier > 0 && logf) {
    logf(fmt::format("processing {} earlier download(s) left in the raw folder", earlier));
  }
  return all;
}

// The VOD a downloaded file holds, as far as its name tells.
ProcessedVod vodOf(const fs::path& file) {
  const std::string name = pathToUtf8(file.filename());
  // A name without an id gives an empty one rather than an error. The name does not tell the last
  // two fields, so they stay empty.
  return {vodIdFromFilename(file).value_or(""), name.substr(0, name.find('-')), {}, {}};
}

}  // namespace

fs::path newestFile(const PathSet& files) {
  // newerVod serves as "less than", so the smallest element is the newest VOD.
  const auto newest = std::ranges::min_element(
      files, [](const fs::path& a, const fs::path& b) { return newerVod(vodOf(a), vodOf(b)); });
  return newest == files.end() ? fs::path() : *newest;
}

bool isMaxDownloadsAbort(const Error& err) {
  return exitCode(err) == 101;
}

std::string vodUrl(std::string_view id) {
  // yt-dlp's id has a "v" that the address lacks: "v123" becomes ".../videos/123".
  if (id.starts_with('v')) {
    id.remove_prefix(1);
  }
  return fmt::format("{}/videos/{}", twitchUrl, id);
}

Result<std::string> vodIdFromFilename(const fs::path& path) {
  const std::string name = pathToUtf8(path.filename());
  // Cuts at the last dot and then at the first dash: "20240131-v12.mp4" gives "v12". Unlike
  // isVodFileName, this does not check the date or the characters of the id.
  const std::string stem = name.substr(0, name.rfind('.'));
  const size_t dash = stem.find('-');
  if (dash == std::string::npos || dash + 1 == stem.size()) {
    return Unexpected(errorf("no VOD id in file name {}", quoted(pathToUtf8(path))));
  }
  return stem.substr(dash + 1);
}

std::optional<DownloadSize> parseDownloadSize(std::string_view line) {
  const auto progress = readYtdlpProgress(line);
  if (!progress) {
    return std::nullopt;
  }
  const auto size = progress->size();
  if (!size) {
    return std::nullopt;
  }
  // Only the bytes tell how much is on the disk; without them, count it all still to come.
  const bool bytesKnown = progress->downloaded.has_value();
  return DownloadSize{*size, bytesKnown ? progress->done().value_or(0) : 0};
}

std::uint64_t DownloadSize::stillNeeded() const {
  // For 1000 bytes with a quarter done, this is 750 still to fetch plus 1000 for the copy, 1750 in
  // all. The part already fetched is left out because the free space has shrunk by it already.
  return static_cast<std::uint64_t>(static_cast<double>(total) * (1 - done)) + total;
}

fs::path waitingListPath(const Config& cfg) {
  return pathFromUtf8(cfg.workDir) / "waiting.txt";
}

namespace {

std::set<std::string> waitingNames(const Config& cfg) {
  std::set<std::string> names;
  // A list that is missing or cannot be read counts as empty.
  auto text = readFile(waitingListPath(cfg), 1 << 20);
  if (!text) {
    return names;
  }
  for (const auto line : splitOn(*text, '\n')) {
    if (!trimSpace(line).empty()) {
      // The name is kept untrimmed, as it is compared with file names byte for byte.
      names.emplace(line);
    }
  }
  return names;
}

// Runs one yt-dlp download, stopping it when the VOD it fetches would not fit in the work folder.
struct DownloadRun {
  // Also an error when the run was stopped for lack of room, so callers look at `refused` first.
  Result<void> run;
  std::optional<Error> refused;
  YtdlpWords words;  // its error lines and last lines that are not progress

  // The run's failure, with yt-dlp's own words for Details.
  Error failure(std::string_view step) const { return words.failure(step, run.error()); }
  // yt-dlp refused some VODs one by one and fetched the others; nothing else went wrong.
  bool onlyVodsRefused() const {
    // Ask only after a failed run, as there is no error to read otherwise. The check for an empty
    // list matters because all_of is true for one. A single error line of another kind, a network
    // failure included, makes the whole run count as failed.
    return exitCode(run.error()) == 1 && !words.errors().empty() &&
           std::ranges::all_of(words.errors(), [](const std::string& line) {
             return parseSkippedVod(line).has_value();
           });
  }
};
DownloadRun runDownload(const Context& ctx, const Config& cfg, const fs::path& managedBin,
                        const LogFunc& logf, std::vector<std::string> args,
                        const FreeSpace& freeSpace, const std::string& task) {
  // A context of its own lets stop() end this yt-dlp while `ctx` stays live, which is how callers
  // tell a lack of room from the user's cancelling.
  auto [downloadCtx, stop] = Context::withCancel(ctx);
  const fs::path work = pathFromUtf8(cfg.workDir);
  DownloadRun out;
  auto cmd = ytdlpCommand(downloadCtx, cfg, managedBin, std::move(args), logf, task);
  if (!cmd) {
    out.run = Unexpected(cmd.error());
    return out;
  }
  OutdatedWarningFilter outdated;
  YtdlpProgressReader progress;
  out.run = runStreaming(*cmd, [&, stop = stop](const std::string& line) {
    if (outdated.check(line) != OutdatedWarningFilter::Verdict::drop) {
      progress.handle(ctx, logf, line);
    }
    // Progress lines are kept out, so that the words for a failure are not buried under them.
    if (!readYtdlpProgress(line)) {
      out.words.keep(line);
    }
    const auto size = parseDownloadSize(line);
    // yt-dlp may print more lines before it ends; the first refusal stands and stop() is called
    // once.
    if (out.refused || !size) {
      return;
    }
    // Asked again at each progress line with a size, as the estimate changes and other programs
    // use the drive too.
    auto room = requireFreeSpace(freeSpace, work, size->stillNeeded());
    if (!room) {
      out.refused = room.error();
      stop();
    }
  });
  return out;
}

}  // namespace

PathSet waitingForSpace(const Config& cfg) {
  PathSet files;
  for (const auto& name : waitingNames(cfg)) {
    const fs::path p = rawDir(cfg) / pathFromUtf8(name);
    // Only names of files in the raw folder itself count, whatever the list holds.
    if (pathToUtf8(p.filename()) == name && fileExists(p)) {
      files.insert(p);
    }
  }
  return files;
}

Result<void> setWaitingForSpace(const Config& cfg, const fs::path& vodPath, bool waiting) {
  auto names = waitingNames(cfg);
  const std::string name = pathToUtf8(vodPath.filename());
  // The list already says so, and the file is left untouched.
  if (names.contains(name) == waiting) {
    return {};
  }
  if (waiting) {
    names.insert(name);
  } else {
    names.erase(name);
  }
  // An empty list is no file at all. Removing one that is already gone is not an error.
  if (names.empty()) {
    std::error_code ec;
    fs::remove(waitingListPath(cfg), ec);
    return ec ? Result<void>(Unexpected(osError("remove", waitingListPath(cfg), ec)))
              : Result<void>();
  }
  std::string text;
  for (const auto& n : names) {
    text += n + "\n";
  }
  return writeFileAtomic(waitingListPath(cfg), text,
                         fs::perms::owner_read | fs::perms::owner_write);
}

std::optional<SkippedVod> parseSkippedVod(std::string_view line) {
  constexpr std::string_view prefix = "ERROR: [twitch:vod] ";
  line = trimSpace(line);
  if (!line.starts_with(prefix)) {
    return std::nullopt;
  }
  line.remove_prefix(prefix.size());
  // The first ": " ends the id, so the reason may hold colons of its own. "ERROR: [twitch:vod]
  // 123: Gone" gives "v123" and "Gone".
  const size_t colon = line.find(": ");
  if (colon == std::string_view::npos) {
    return std::nullopt;
  }
  // yt-dlp names the VOD by its digits here, without the "v" of its id.
  std::string_view digits = line.substr(0, colon);
  if (digits.starts_with('v')) {
    digits.remove_prefix(1);
  }
  const std::string_view reason = trimSpace(line.substr(colon + 2));
  // Whatever passes here is remembered and not asked for again, so text that is no plain number is
  // refused, and so is a network failure, which may pass.
  if (digits.empty() || digits.size() > 19 ||
      digits.find_first_not_of("0123456789") != std::string_view::npos || reason.empty() ||
      isNetworkFailure(reason)) {
    return std::nullopt;
  }
  return SkippedVod{"v" + std::string(digits), std::string(reason)};
}

namespace {

std::vector<SkippedVod> skippedVods(const std::vector<std::string>& errors) {
  std::vector<SkippedVod> skipped;
  for (const auto& line : errors) {
    auto vod = parseSkippedVod(line);
    // yt-dlp may report a VOD more than once; the first reason is kept.
    if (vod && std::ranges::find(skipped, vod->id, &SkippedVod::id) == skipped.end()) {
      skipped.push_back(std::move(*vod));
    }
  }
  return skipped;
}

void rememberSkipped(const Bookkeeping& books, const std::vector<SkippedVod>& skipped,
                     const LogFunc& logf) {
  for (const auto& vod : skipped) {
    // Failing to remember a VOD does not fail the run; the log then says that it will be asked for
    // again.
    if (auto kept = books.rememberSkipped(vod.id, vod.reason); !kept) {
      logf(
          fmt::format("skipped VOD {}, which yt-dlp would not fetch: {}; it is asked for again on "
                      "the next run, as it could not be remembered: {}",
                      vod.id, vod.reason, kept.error()));
      continue;
    }
    logf(
        fmt::format("skipped VOD {}, which yt-dlp would not fetch: {}; it is not asked for again "
                    "until you press Try again in Processed videos",
                    vod.id, vod.reason));
  }
}

}  // namespace

Result<Downloads> downloadNew(const Context& ctx, const Config& cfg, const Folders& folders,
                              const LogFunc& logf, const FreeSpace& freeSpace) {
  // Checked once here, because the helpers below call `logf` without asking.
  if (!ctx.valid() || !logf) {
    return Unexpected(internalFault("the download of new VODs", "a context or a log"));
  }
  const fs::path raw = rawDir(cfg);
  RETURN_IF_ERROR(makeDirAll(raw, rawMode));
  ASSIGN_OR_RETURN(auto before, listVideoFiles(raw));
  Downloads out;
  // Set only when yt-dlp itself failed. A lack of room with no files to hand on is still a result,
  // with `refused` filled in.
  bool failed = false;
  if (auto room = requireFreeSpace(freeSpace, pathFromUtf8(cfg.workDir), minDownloadSpace); !room) {
    out.refused = room.error();
  } else {
    const Bookkeeping books(folders.config);
    auto dl = runDownload(ctx, cfg, folders.managedBin, logf, ytdlpArgs(cfg, books, raw), freeSpace,
                          "download the new VODs of " + cfg.channel);
    // After a cancel nothing is handed on; files already finished stay in the raw folder.
    if (!dl.run && ctx.done()) {
      return Unexpected(ytdlpFailure("yt-dlp", dl.run.error()));
    }
    out.refused = dl.refused;
    out.skipped = skippedVods(dl.words.errors());
    rememberSkipped(books, out.skipped, logf);
    // A run stopped for lack of room has failed too, so `refused` is tested first to keep that
    // reason from being replaced.
    if (!dl.run && !out.refused && !dl.onlyVodsRefused()) {
      out.refused = dl.failure("yt-dlp");
      failed = true;
    }
  }
  ASSIGN_OR_RETURN(auto after, listVideoFiles(raw));
  out.files = filesToProcess(cfg, logf, before, after);
  // What yt-dlp finished before it failed is archived, so it is handed on with the failure;
  // with nothing to hand on, the failure is the result.
  if (failed && out.files.empty()) {
    return Unexpected(*out.refused);
  }
  return out;
}

Result<fs::path> downloadLatest(const Context& ctx, const Config& cfg, const Folders& folders,
                                const LogFunc& logf, const FreeSpace& freeSpace) {
  if (!ctx.valid() || !logf) {
    return Unexpected(internalFault("the download of the latest VOD", "a context or a log"));
  }
  const fs::path raw = rawDir(cfg);
  RETURN_IF_ERROR(makeDirAll(raw, rawMode));
  // Unlike in downloadNew, a lack of room is an error at once, as there are no other files to hand
  // on.
  RETURN_IF_ERROR(requireFreeSpace(freeSpace, pathFromUtf8(cfg.workDir), minDownloadSpace));
  auto dl = runDownload(ctx, cfg, folders.managedBin, logf,
                        latestArgs(cfg, Bookkeeping(folders.config), raw), freeSpace,
                        "download the newest VOD of " + cfg.channel);
  if (dl.refused && !ctx.done()) {
    return Unexpected(*dl.refused);
  }
  // Status 101 is the expected end here: the one VOD allowed has been downloaded.
  if (!dl.run && !isMaxDownloadsAbort(dl.run.error())) {
    return Unexpected(dl.failure("yt-dlp latest"));
  }
  ASSIGN_OR_RETURN(auto files, listVideoFiles(raw));
  // Chosen by name and not by what is new in the folder, since yt-dlp leaves a file alone that an
  // earlier run already fetched.
  fs::path newest = newestFile(files);
  if (newest.empty()) {
    return Unexpected(Error("no VOD file found after downloading the latest"));
  }
  RETURN_IF_ERROR(recordLatestInArchive(ctx, cfg, folders, logf, newest));
  return newest;
}

Result<void> recordLatestInArchive(const Context& ctx, const Config& cfg, const Folders& folders,
                                   const LogFunc& logf, const fs::path& vodPath) {
  ASSIGN_OR_RETURN(auto id, vodIdFromFilename(vodPath));
  // A simulated run with "--force-write-download-archive" adds the id to the archive without
  // downloading anything. It is needed because latestArgs passes no archive.
  ASSIGN_OR_RETURN(
      const auto cmd,
      ytdlpCommand(ctx, cfg, folders.managedBin,
                   {"--download-archive", pathToUtf8(Bookkeeping(folders.config).archivePath()),
                    "--simulate", "--force-write-download-archive", "--no-progress", vodUrl(id)},
                   logf, "record VOD " + id + " as handled"));
  std::string output;
  const auto run = runCombinedOutput(cmd, output);
  // Logged before the result is looked at, so the output is there for a failure too.
  logTail(logf, "yt-dlp", OutdatedWarningFilter().apply(output));
  if (!run) {
    return Unexpected(YtdlpWords::of(output).failure("yt-dlp archive record", run.error()));
  }
  // Reached only once yt-dlp has recorded the id, so a failure there leaves this mark unset.
  return Bookkeeping(folders.config).markDownloaded(id);
}

Result<std::string> latestVodId(const Context& ctx, const Config& cfg, const Folders& folders,
                                const LogFunc& logf) {
  if (!ctx.valid() || !logf) {
    return Unexpected(internalFault("the lookup of the latest VOD", "a context or a log"));
  }
  // The id comes from standard output alone: a warning on standard error is not part of it.
  // It is the id of the VOD that downloadLatest takes: the first finished one of the newest
  // three, after which yt-dlp stops with status 101.
  ASSIGN_OR_RETURN(
      const auto cmd,
      ytdlpCommand(ctx, cfg, folders.managedBin,
                   {"--simulate", "--print", "id", "--playlist-items", "1-3", "--match-filter",
                    "!is_live", "--max-downloads", "1", "--no-progress", channelVideosUrl(cfg)},
                   logf, "find the newest VOD of " + cfg.channel));
  std::string printed;
  std::string errorOutput;
  const auto run = runCapturingStderr(
      cmd, [&](const std::string& line) { printed += line + "\n"; }, errorOutput);
  // Status 101 means that the limit was reached after one id was printed, so it counts as success.
  if (!run && !isMaxDownloadsAbort(run.error())) {
    logTail(logf, "yt-dlp", OutdatedWarningFilter().apply(printed + errorOutput));
    return Unexpected(YtdlpWords::of(errorOutput).failure("yt-dlp latest id", run.error()));
  }
  // The first line that is not blank is the id.
  for (const auto line : splitOn(printed, '\n')) {
    if (const auto id = trimSpace(line); !id.empty()) {
      return std::string(id);
    }
  }
  return Unexpected(Error("channel has no VODs"));
}

}  // namespace vantrel
