#include "vods/channel.h"
#include "vods/channel_internal.h"

#include <QRegularExpression>
#include <QString>

#include <deque>

#include "app/text.h"
#include "tools/process.h"
#include "tools/tool_faults.h"
#include "tools/ytdlp.h"
#include "tools/ytdlp_install.h"
#include "tools/ytdlp_progress.h"
#include "tools/ytdlp_version.h"
#include "vods/bookkeeping.h"
#include "vods/download.h"

namespace vantrel {

const Error errChannelNotFound("channel not found");
const Error errLookupFailed("channel lookup could not run");
const Error errCatalogEmpty("the catalog listed no VOD");

namespace {

constexpr std::string_view namesTemplate = "%(id)s\t%(upload_date)s\t%(title)s";

}  // namespace

// Each of the words holds a blank or a colon, so no channel name (letters, digits, underscore)
// can look like one.
bool isNetworkFailure(std::string_view line) {
  static const QRegularExpression network(
      QStringLiteral("urlopen error|timed out|name resolution|name or service not known|"
                     "network is unreachable|connection (refused|reset|aborted)|"
                     "HTTP Error (5\\d\\d|429)|SSL:|certificate verify"),
      QRegularExpression::CaseInsensitiveOption);
  return network.match(QString::fromStdString(std::string(line))).hasMatch();
}

std::string channelVideosUrl(const Config& cfg) {
  return fmt::format("{}/{}/videos?filter=archives", twitchUrl, cfg.channel);
}

std::vector<std::string> ytdlpNamesArgs(std::string_view stage, const Bookkeeping& books) {
  return {"--print-to-file", fmt::format("{}{}", stage, namesTemplate),
          pathToUtf8(books.vodNamesPath())};
}

std::string lastLine(std::string_view output) {
  const auto lines = splitOn(trimSpace(output), '\n');
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    if (const auto line = trimSpace(*it); !line.empty()) {
      return std::string(line);
    }
  }
  return "no output";
}

Result<void> lookupChannel(const Context& ctx, const Config& cfg, const Folders& folders,
                           const LogFunc& logf) {
  if (!ctx.valid() || !logf) {
    return Unexpected(internalFault("the channel lookup", "a context or a log"));
  }
  if (cfg.channel.empty()) {
    return Unexpected(Error("channel is empty"));
  }
  if (auto login = requireTwitchLogin(cfg.channel); !login) {
    // Not a name Twitch could know: the channel is wrong, not the lookup.
    return Unexpected(Error::wrap(errChannelNotFound, login.error().text()));
  }
  auto cmd = ytdlpCommand(ctx, cfg, folders.managedBin,
                          {"--simulate", "--flat-playlist", "--playlist-items", "1", "--print",
                           "%(uploader)s", "--no-progress", channelVideosUrl(cfg)},
                          logf, "look up the Twitch channel " + cfg.channel);
  std::string output;
  const auto run = cmd ? runCombinedOutput(*cmd, output) : Result<void>(Unexpected(cmd.error()));
  if (run) {
    return {};
  }
  // Only an answer about the channel itself may refuse it.
  if (auto done = ctx.err()) {
    return Unexpected(*done);
  }
  if (is(run.error(), errNoUsableYtdlp)) {
    return Unexpected(wrapf(errLookupFailed, "{}", run.error()));
  }
  if (is(run.error(), errStartFailed)) {
    return Unexpected(wrapf(errLookupFailed, "yt-dlp is not available yet: {}", run.error()));
  }
  if (is(run.error(), errSilent)) {
    return Unexpected(wrapf(errLookupFailed, "{}", ytdlpFailure("yt-dlp", run.error())));
  }
  logTail(logf, "yt-dlp", OutdatedWarningFilter().apply(output));
  const std::string last = lastLine(output);
  if (isNetworkFailure(last)) {
    return Unexpected(
        wrapf(errLookupFailed, "could not reach Twitch: {}", last).alsoIs(errNetworkDown));
  }
  // yt-dlp's own words (often a bare "HTTP Error 404") are in the log; the user gets plain ones.
  return Unexpected(Error::wrap(errChannelNotFound, "Twitch has no channel named " + cfg.channel));
}

std::vector<std::string> seedArgs(const Config& cfg, const Bookkeeping& books) {
  return {"--download-archive",
          pathToUtf8(books.archivePath()),
          "--simulate",
          "--force-write-download-archive",
          "--playlist-items",
          "4:",
          "--no-progress",
          "--no-quiet",
          "--print-to-file",
          std::string(namesTemplate),
          pathToUtf8(books.vodNamesPath()),
          "--print-to-file",
          "%(id)s",
          pathToUtf8(books.catalogedPath()),
          channelVideosUrl(cfg)};
}

namespace {

// The catalog's lines that were neither reported nor logged: what yt-dlp printed before it
// failed, which the log then takes, as the option parser's complaints about an old copy.
class UnloggedLines {
 public:
  void keep(const std::string& line) {
    if (trimSpace(line).empty()) {
      return;
    }
    if (lines_.size() == kept) {
      lines_.pop_front();
    }
    lines_.push_back(line.substr(0, 1000));
  }
  void log(const LogFunc& logf) const {
    for (const auto& line : lines_) {
      logf("yt-dlp: " + line);
    }
  }

 private:
  static constexpr size_t kept = 50;
  std::deque<std::string> lines_;
};

// The ids of the channel's list items, from `first` to `last` ("" for its end), as yt-dlp
// prints them; yt-dlp's error output in `errorOutput`.
Result<std::vector<std::string>> listVodIds(const Context& ctx, const Config& cfg,
                                            const Folders& folders, const LogFunc& logf,
                                            const std::string& items, std::string& errorOutput) {
  ASSIGN_OR_RETURN(const auto cmd,
                   ytdlpCommand(ctx, cfg, folders.managedBin,
                                {"--simulate", "--flat-playlist", "--playlist-items", items,
                                 "--print", "id", "--no-progress", channelVideosUrl(cfg)},
                                logf, "list the VODs of " + cfg.channel));
  std::vector<std::string> ids;
  RETURN_IF_ERROR(runCapturingStderr(
      cmd,
      [&](const std::string& line) {
        if (const auto id = trimSpace(line); !id.empty()) {
          ids.emplace_back(id);
        }
      },
      errorOutput));
  return ids;
}

// Whether a catalog that ran recorded what it should: the ids of the channel's first four list
// items, asked again, show whether the list was empty when the catalog read it.
Result<void> checkCatalog(const Context& ctx, const Config& cfg, const Folders& folders,
                          const Bookkeeping& books, const LogFunc& logf) {
  std::string errorOutput;
  const auto ids = listVodIds(ctx, cfg, folders, logf, "1-4", errorOutput);
  if (!ids) {
    logTail(logf, "yt-dlp", OutdatedWarningFilter().apply(errorOutput));
    return Unexpected(YtdlpWords::of(errorOutput).failure("yt-dlp archive catalog", ids.error()));
  }
  // With one to three VODs there is nothing to record; with more, the fourth is recorded.
  const bool listed = !ids->empty() && (ids->size() < 4 || books.isArchived((*ids)[3]));
  if (!listed) {
    return Unexpected(wrapf(errCatalogEmpty,
                            "Twitch listed no VOD of {}: the catalog is not recorded as done, and "
                            "the next run catalogs {} again before it downloads",
                            cfg.channel, cfg.channel));
  }
  return {};
}

// yt-dlp goes on past an old VOD it may not read (a subscriber-only one) and then exits 1. When
// every error was such a VOD, they are recorded with the rest of the history, so that the catalog
// is done and no run asks for them; any other error fails the catalog.
bool passOverRefused(const Bookkeeping& books, const std::vector<std::string>& errors,
                     const LogFunc& logf) {
  std::vector<SkippedVod> refused;
  for (const auto& line : errors) {
    auto vod = parseSkippedVod(line);
    if (!vod) {
      return false;
    }
    refused.push_back(std::move(*vod));
  }
  for (const auto& vod : refused) {
    if (auto kept = books.rememberSkipped(vod.id, vod.reason); !kept) {
      logf(fmt::format("the catalog could not record VOD {}: {}", vod.id, kept.error()));
      return false;
    }
    logf(fmt::format("the catalog passed over VOD {}, which yt-dlp would not read: {}", vod.id,
                     vod.reason));
  }
  return !refused.empty();
}

}  // namespace

Result<void> seedArchive(const Context& ctx, const Config& cfg, const Folders& folders,
                         const LogFunc& logf) {
  if (!ctx.valid() || !logf) {
    return Unexpected(
        internalFault("the record of the channel's earlier VODs", "a context or a log"));
  }
  if (auto login = requireTwitchLogin(cfg.channel); !login) {
    return login;
  }
  const Bookkeeping books(folders.config);
  ASSIGN_OR_RETURN(const auto cmd, ytdlpCommand(ctx, cfg, folders.managedBin, seedArgs(cfg, books),
                                                logf, "catalog the VODs of " + cfg.channel));
  reportProgress(ctx, "cataloging " + cfg.channel);
  OutdatedWarningFilter outdated;
  YtdlpWords words;
  UnloggedLines unlogged;
  auto run = runStreaming(cmd, [&](const std::string& line) {
    words.keep(line);
    switch (outdated.check(line)) {
      case OutdatedWarningFilter::Verdict::log:
        logf("yt-dlp: " + line);
        break;
      case OutdatedWarningFilter::Verdict::drop:
        break;
      case OutdatedWarningFilter::Verdict::other:
        if (!handleCatalogLine(ctx, logf, cfg.channel, line)) {
          unlogged.keep(line);
        }
        break;
    }
  });
  if (!run && !(exitCode(run.error()) == 1 && passOverRefused(books, words.errors(), logf))) {
    if (!ctx.done()) {
      unlogged.log(logf);
    }
    return Unexpected(words.failure("yt-dlp archive catalog", run.error()));
  }
  // yt-dlp lists an empty channel, or one whose list Twitch refused, without complaint; such a
  // catalog must not count, or the next good day would fetch the channel's whole history.
  RETURN_IF_ERROR(checkCatalog(ctx, cfg, folders, books, logf));
  return books.markChannelScanned(cfg.channel);
}

Result<size_t> countNewVods(const Context& ctx, const Config& cfg, const Folders& folders,
                            const LogFunc& logf) {
  std::string errorOutput;
  ASSIGN_OR_RETURN(const auto ids, listVodIds(ctx, cfg, folders, logf, "1:", errorOutput));
  const Bookkeeping books(folders.config);
  return static_cast<size_t>(
      std::ranges::count_if(ids, [&](const std::string& id) { return !books.isArchived(id); }));
}

}  // namespace vantrel
