#include "pipeline/vod_processor.h"

#include <future>
#include <set>
#include <system_error>

#include "app/text.h"
#include "media/detect.h"
#include "media/edit.h"
#include "media/intro.h"
#include "media/media_files.h"
#include "tools/timestamps.h"
#include "vods/bookkeeping.h"
#include "vods/download.h"

namespace vantrel {

namespace {
std::string fileName(const fs::path& p) {
  return pathToUtf8(p.filename());
}
fs::path workFile(const Config& cfg, const char* name) {
  return pathFromUtf8(cfg.workDir) / name;
}

}  // namespace

fs::path outputPath(const Config& cfg, const fs::path& vodPath) {
  const std::string name = fileName(vodPath);
  const size_t dot = name.rfind('.');
  return pathFromUtf8(cfg.outputDir) / pathFromUtf8(name.substr(0, dot) + ".mp4");
}

Result<void> cutWithinVod(double cut, double duration) {
  if (duration > 0 && cut >= duration) {
    return Unexpected(errorf("the VOD is only {} long", formatClock(duration)));
  }
  return {};
}

VodProcessor::VodProcessor(std::shared_ptr<Logger> logger, JobObserver& observer,
                           Approval& approval, UploadHandoff& uploads)
    : logger_(std::move(logger)),
      logf_(logger_->logFunc()),
      observer_(observer),
      approval_(approval),
      uploads_(uploads) {}

void VodProcessor::setFreeSpace(FreeSpace freeSpace) {
  std::lock_guard lock(mu_);
  freeSpace_ = std::move(freeSpace);
}

FreeSpace VodProcessor::freeSpace() const {
  std::lock_guard lock(mu_);
  return freeSpace_;
}

Result<void> VodProcessor::process(const Context& ctx, const Config& cfg, const fs::path& vodPath) {
  vodFacts_.reset();
  RETURN_IF_ERROR(roomForOutput(cfg, vodPath));
  double cut = 0;
  if (cfg.cutEnabled) {
    ASSIGN_OR_RETURN(cut, resolveCut(ctx, cfg, vodPath));
  }
  const bool queuedFirst = cfg.autoUpload && !cfg.cutEnabled && !cfg.introEnabled;
  if (queuedFirst) {
    RETURN_IF_ERROR(queueUpload(cfg, vodPath, vodPath, true));
  }
  auto out = splice(ctx, cfg, vodPath, cut);
  if (!out) {
    if (queuedFirst) {
      uploads_.drop(outputPath(cfg, vodPath));
    }
    return Unexpected(out.error());
  }
  logger_->logf("finished {}", pathToUtf8(*out));
  std::optional<UploadEntry> queued;
  if (cfg.autoUpload) {
    // Queued while the download is still there: a crash from here on leaves the video either
    // to be made again or waiting in the queue, never finished and forgotten. A moved download
    // was queued before the move; it is queued again with the video's own size and time,
    // which differ when the move copied it to another drive.
    ASSIGN_OR_RETURN(queued, queueUpload(cfg, vodPath, *out, false));
  }
  if (!cfg.devMode) {
    removeIntermediates(cfg, vodPath);
  }
  if (queued) {
    return uploads_.upload(ctx, cfg, observer_, *queued);
  }
  return {};
}

Result<void> VodProcessor::roomForOutput(const Config& cfg, const fs::path& vodPath) {
  // The raw delivery only moves the file: on the same drive it needs no room, and a copy to
  // another drive that runs out is removed again.
  if (!cfg.cutEnabled && !cfg.introEnabled) {
    return {};
  }
  std::error_code ec;
  std::uint64_t need = fs::file_size(vodPath, ec);
  if (ec) {
    return {};  // the steps themselves say what is wrong with the file
  }
  if (cfg.introEnabled) {
    auto intro = fs::file_size(introReadyPath(cfg), ec);
    if (ec) {
      intro = fs::file_size(pathFromUtf8(cfg.introFile), ec);
    }
    need += ec ? 0 : intro;
  }
  auto room = requireFreeSpace(freeSpace(), pathFromUtf8(cfg.outputDir), need);
  markWaiting(cfg, vodPath, !room);
  return room;
}

void VodProcessor::markWaiting(const Config& cfg, const fs::path& vodPath, bool waiting) {
  if (!cfg.devMode) {
    return;  // outside dev mode every VOD left in the raw folder is taken by the next run
  }
  if (auto r = setWaitingForSpace(cfg, vodPath, waiting); !r) {
    logger_->logf("{}", r.error());
  }
}

Result<double> VodProcessor::resolveCut(const Context& ctx, const Config& cfg,
                                        const fs::path& vodPath) {
  observer_.began(State::detecting, fileName(vodPath));
  double cut = 0;
  auto detected = scanReadingHeader(ctx, cfg, vodPath);
  if (detected) {
    cut = *detected;
  } else if (is(detected.error(), errNoSceneChange)) {
    logger_->logf("{}; keeping the full VOD", detected.error());
  } else {
    return Unexpected(detected.error());
  }
  if (cut > 0) {
    logger_->logf("stream start found in {}; cutting at {}", fileName(vodPath),
                  formatTimestamp(cut));
  }
  if (cfg.devMode) {
    // Only the Approve pane shows the preview; outside dev mode nobody would look at it.
    fs::path preview = workFile(cfg, "preview.jpg");
    if (auto made = extractPreview(ctx, cfg, vodPath, cut, preview); !made) {
      logger_->logf("preview failed (continuing): {}", made.error());
      preview.clear();
    }
    // Measured here so that the Approve pane can refuse a time past the end as it is typed.
    const auto facts = factsOf(ctx, cfg, vodPath);
    const double duration = facts ? facts->duration : 0;
    auto approved =
        waitForApproval(ctx, PendingCut{pathToUtf8(vodPath), cut, pathToUtf8(preview), duration});
    if (!approved) {
      return approved;
    }
    // Past the end, the cut would leave a video of a second or two that passes every check.
    if (auto fits = cutWithinVod(*approved, duration); !fits) {
      return Unexpected(
          wrapf(fits.error(), "cannot cut at {}: {}", formatTimestamp(*approved), fits.error()));
    }
    return approved;
  }
  return cut;
}

Result<double> VodProcessor::scanReadingHeader(const Context& ctx, const Config& cfg,
                                               const fs::path& vodPath) {
  // The steps after the scan need the VOD's header; read while the scan decodes, it costs no
  // time of its own. Without a thread to spare, it is read when first needed.
  std::future<Result<MediaFacts>> header;
  try {
    header = std::async(std::launch::async, [&] { return probeFacts(ctx, cfg, vodPath); });
  } catch (const std::system_error& e) {
    logger_->logf("reading the header of {} after its scan: {}", fileName(vodPath), e.what());
  }
  auto detected = detectCut(ctx, cfg, vodPath);
  if (header.valid()) {
    if (auto facts = header.get()) {
      vodFacts_.emplace(vodPath, *std::move(facts));
    }
  }
  return detected;
}

Result<double> VodProcessor::waitForApproval(const Context& ctx, const PendingCut& cut) {
  const std::string waiting = fmt::format(
      "{} at {}", pathToUtf8(pathFromUtf8(cut.vodPath).filename()), formatTimestamp(cut.cut));
  return approval_.await(ctx, cut, [&] {
    observer_.began(State::awaitingApproval, waiting);
    observer_.tell(Notice::Kind::approvalWaiting,
                   "The stream start of " + waiting + " waits for your approval");
  });
}

Result<fs::path> VodProcessor::splice(const Context& ctx, const Config& cfg,
                                      const fs::path& vodPath, double cut) {
  observer_.began(State::splicing, fileName(vodPath));
  fs::path out = outputPath(cfg, vodPath);
  placement_ = {};
  Result<void> built;
  if (cfg.cutEnabled && cfg.introEnabled) {
    built = trimAndConcat(ctx, cfg, vodPath, cut, out);
  } else if (cfg.cutEnabled) {
    built = trimOnly(ctx, cfg, vodPath, cut, out);
  } else if (cfg.introEnabled) {
    built = trimAndConcat(ctx, cfg, vodPath, 0, out);
  } else {
    built = deliverRaw(ctx, vodPath, out);
  }
  if (!built) {
    return Unexpected(built.error());
  }
  return out;
}

Result<void> VodProcessor::trimAndConcat(const Context& ctx, const Config& cfg,
                                         const fs::path& vodPath, double cut, const fs::path& out) {
  if (cut <= 0) {  // nothing is cut: the join only puts the intro in front
    observer_.stepBegan(Step::addingIntro);
  }
  // The prepared intro is read and maybe rewritten from here to the check: nobody else may.
  ASSIGN_OR_RETURN(auto held, introLock().acquire(ctx));
  // The join copies the VOD's own streams, so the VOD is what the intro must match.
  ASSIGN_OR_RETURN(auto facts, factsOf(ctx, cfg, vodPath));
  ASSIGN_OR_RETURN(auto intro, readyIntro(ctx, cfg, facts.params));
  observer_.stepBegan(Step::addingIntro);
  auto joined = joinInOnePass(ctx, cfg, intro, vodPath, cut, out);
  if (joined || ctx.done()) {
    return joined;
  }
  logger_->logf("cutting and joining {} in one pass failed: {}; using two passes",
                fileName(vodPath), joined.error());
  observer_.began(State::splicing, fileName(vodPath));
  return trimThenConcat(ctx, cfg, vodPath, cut, out);
}

Result<void> VodProcessor::joinInOnePass(const Context& ctx, const Config& cfg,
                                         const fs::path& intro, const fs::path& vodPath, double cut,
                                         const fs::path& out) {
  ASSIGN_OR_RETURN(auto facts, factsOf(ctx, cfg, vodPath));
  ASSIGN_OR_RETURN(auto start, findCopyStart(ctx, cfg, vodPath, facts, cut));
  ASSIGN_OR_RETURN(auto introFacts, preparedIntroFacts(ctx, cfg));
  // The VOD's first packet follows the intro, as in a copy made by a trim.
  placement_ = {start.earliest - start.startTime, introFacts.duration};
  // Checked before the output takes its name, so that a join that went wrong leaves nothing
  // behind for the two passes to be mistaken for.
  return joinIntroFrom(ctx, cfg, intro, introFacts.duration, vodPath, start, out,
                       lengthCheck(ctx, cfg, out, {{introFacts.duration, start.kept()}}));
}

OutputCheck VodProcessor::lengthCheck(const Context& ctx, const Config& cfg, const fs::path& out,
                                      std::optional<std::pair<double, double>> parts) {
  return [this, &ctx, &cfg, out, parts](const fs::path& written) -> Result<void> {
    observer_.began(State::verifying, fileName(out));
    // ffmpeg's own account of what it wrote would be no check of the file: the one ffprobe left
    // in a join reads the written file's length, and only that.
    ASSIGN_OR_RETURN(auto length, mediaDuration(ctx, cfg, written));
    if (!parts) {
      return {};
    }
    return verifyDuration(parts->first, parts->second, length, verifyTolerance);
  };
}

Result<MediaFacts> VodProcessor::factsOf(const Context& ctx, const Config& cfg,
                                         const fs::path& vodPath) {
  if (vodFacts_ && vodFacts_->first == vodPath) {
    return vodFacts_->second;
  }
  ASSIGN_OR_RETURN(auto facts, probeFacts(ctx, cfg, vodPath));
  vodFacts_.emplace(vodPath, facts);
  return facts;
}

double VodProcessor::copySkips(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                               double cut) {
  if (cut <= 0 || !cfg.autoUpload) {
    return cut;  // only an upload's chapters need it
  }
  const auto facts = factsOf(ctx, cfg, vodPath);
  const auto start = facts ? findCopyStart(ctx, cfg, vodPath, *facts, cut)
                           : Result<CopyStart>(Unexpected(facts.error()));
  if (!start) {
    logger_->logf("chapter times count from the cut, as the copy's start is not known: {}",
                  start.error());
    return cut;
  }
  return start->earliest - start->startTime;
}

// Cuts into "trimmed.mp4" and joins that; the caller holds the intro lock.
Result<void> VodProcessor::trimThenConcat(const Context& ctx, const Config& cfg,
                                          const fs::path& vodPath, double cut,
                                          const fs::path& out) {
  const fs::path trimmed = workFile(cfg, "trimmed.mp4");
  std::error_code ec;
  if (const auto size = fs::file_size(vodPath, ec); !ec) {
    if (auto room = requireFreeSpace(freeSpace(), pathFromUtf8(cfg.workDir), size); !room) {
      markWaiting(cfg, vodPath, true);
      return room;
    }
  }
  if (auto r = trimFrom(ctx, cfg, vodPath, factsOf(ctx, cfg, vodPath).value_or(MediaFacts{}), cut,
                        trimmed);
      !r) {
    return r;
  }
  observer_.stepBegan(Step::addingIntro);
  ASSIGN_OR_RETURN(auto trimmedFacts, probeFacts(ctx, cfg, trimmed));
  ASSIGN_OR_RETURN(auto intro, readyIntro(ctx, cfg, trimmedFacts.params));
  ASSIGN_OR_RETURN(auto introFacts, preparedIntroFacts(ctx, cfg));
  RETURN_IF_ERROR(
      concatIntro(ctx, cfg, intro, introFacts.duration, trimmed, trimmedFacts.duration, out,
                  lengthCheck(ctx, cfg, out, {{introFacts.duration, trimmedFacts.duration}})));
  placement_ = {copySkips(ctx, cfg, vodPath, cut), introFacts.duration};
  return {};
}

Result<void> VodProcessor::trimOnly(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                                    double cut, const fs::path& out) {
  RETURN_IF_ERROR(trimFrom(ctx, cfg, vodPath, factsOf(ctx, cfg, vodPath).value_or(MediaFacts{}),
                           cut, out, lengthCheck(ctx, cfg, out, std::nullopt)));
  placement_ = {copySkips(ctx, cfg, vodPath, cut), 0};
  return {};
}

Result<void> VodProcessor::deliverRaw(const Context& ctx, const fs::path& vodPath,
                                      const fs::path& out) {
  logger_->logf("cut and intro are both off; moving {} to the output folder", fileName(vodPath));
  return moveFile(ctx, vodPath, out);
}

Result<fs::path> VodProcessor::readyIntro(const Context& ctx, const Config& cfg,
                                          const MediaParams& reference) {
  ASSIGN_OR_RETURN(auto needed, introNeedsPrepare(ctx, cfg, reference));
  if (needed) {
    RETURN_IF_ERROR(prepareIntroFor(ctx, cfg, reference, logf_));
  }
  return introReadyPath(cfg);
}

void VodProcessor::removeIntermediates(const Config& cfg, const fs::path& vodPath) {
  for (const fs::path& p : {vodPath, workFile(cfg, "trimmed.mp4"), workFile(cfg, "preview.jpg"),
                            workFile(cfg, "concat.txt")}) {
    std::error_code ec;
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory) {
      logger_->logf("cleanup: {}", osError("remove", p, ec));
    }
  }
}

Result<UploadEntry> VodProcessor::queueUpload(const Config& cfg, const fs::path& vodPath,
                                              const fs::path& measured, bool beforeMove) {
  // Queued before the first byte goes out, with what it will send: from here on nothing loses
  // the upload, and a retry sends the same title and description.
  return uploads_.queue(cfg, vodPath, outputPath(cfg, vodPath), measured,
                        beforeMove ? nullptr : &observer_,
                        beforeMove ? VideoPlacement{} : placement_);
}

void VodProcessor::settleQueuedDownloads(const Config& cfg) {
  if (cfg.devMode) {
    return;  // dev mode keeps the downloads, and later runs take only new ones
  }
  auto raw = listVideoFiles(rawDir(cfg));
  if (!raw) {
    return;
  }
  std::set<std::string> queued;
  for (const auto& e : uploads_.entries()) {
    if (auto changed = fileChangedSinceQueued(e); changed && !*changed) {
      queued.insert(e.file);
    }
  }
  for (const fs::path& vod : *raw) {
    if (queued.contains(pathToUtf8(outputPath(cfg, vod)))) {
      logger_->logf(
          "{} was finished and queued for upload before Vantrel stopped; removing its "
          "download",
          fileName(vod));
      removeIntermediates(cfg, vod);
    }
  }
}

}  // namespace vantrel
