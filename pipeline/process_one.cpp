#include <set>

#include "app/text.h"
#include "media/detect.h"
#include "media/edit.h"
#include "media/intro.h"
#include "media/media_files.h"
#include "pipeline/pipeline.h"
#include "tools/timestamps.h"
#include "vods/bookkeeping.h"
#include "vods/download.h"
#include "youtube/video_metadata.h"

namespace vantrel {

namespace {
std::string fileName(const fs::path& p) {
  return pathToUtf8(p.filename());
}
fs::path workFile(const Config& cfg, const char* name) {
  return pathFromUtf8(cfg.workDir) / name;
}

// The VOD as "vods.txt" knows it; a VOD downloaded before it knew the VOD has the date of its
// file name and no title.
VideoFacts videoFacts(const Config& cfg, const Bookkeeping& books, const std::string& vodID,
                      const fs::path& out) {
  const std::string file = uploadTitle(pathToUtf8(out));
  const auto names = books.readVODNames();
  const auto known = names.find(vodID);
  ProcessedVOD vod = known != names.end() ? known->second : ProcessedVOD{vodID, {}, {}};
  if (vod.date.empty()) {
    vod.date = file.substr(0, file.find('-'));  // "20241001-v1"
  }
  return {vod.title, vod.date.size() == 8 ? formatUploadDate(vod.date) : std::string(), vodID,
          cfg.channel, file};
}
}  // namespace

std::string uploadDetail(const fs::path& file, const std::string& title) {
  return fmt::format("{} as {}", fileName(file), quoted(title));
}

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

Result<void> Pipeline::processOne(const Context& ctx, const Config& cfg, const fs::path& vodPath) {
  if (auto room = roomForOutput(cfg, vodPath); !room) {
    setError(ctx, room.error());
    return room;
  }
  double cut = 0;
  if (cfg.cutEnabled) {
    auto resolved = resolveCut(ctx, cfg, vodPath);
    if (!resolved) {
      setError(ctx, resolved.error());
      return Unexpected(resolved.error());
    }
    cut = *resolved;
  }
  const bool queuedFirst = cfg.autoUpload && !cfg.cutEnabled && !cfg.introEnabled;
  if (queuedFirst) {
    RETURN_IF_ERROR(queueBeforeMove(ctx, cfg, vodPath));
  }
  auto out = splice(ctx, cfg, vodPath, cut);
  if (!out) {
    if (queuedFirst) {
      dropQueued(outputPath(cfg, vodPath));
    }
    setError(ctx, out.error());
    return Unexpected(out.error());
  }
  logger_->logf("finished {}", pathToUtf8(*out));
  std::optional<UploadEntry> queued;
  if (cfg.autoUpload) {
    // Queued while the download is still there: a crash from here on leaves the video either
    // to be made again or waiting in the queue, never finished and forgotten. A moved download
    // was queued before the move; it is queued again with the video's own size and time,
    // which differ when the move copied it to another drive.
    auto entry = queueUpload(ctx, cfg, vodPath, *out);
    if (!entry) {
      return Unexpected(entry.error());
    }
    queued = std::move(*entry);
  }
  if (!cfg.devMode) {
    removeIntermediates(cfg, vodPath);
  }
  if (queued) {
    return upload(ctx, cfg, *queued);
  }
  return {};
}

Result<void> Pipeline::roomForOutput(const Config& cfg, const fs::path& vodPath) {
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
  auto room = requireFreeSpace(freeSpace, pathFromUtf8(cfg.outputDir), need);
  markWaiting(cfg, vodPath, !room);
  return room;
}

void Pipeline::markWaiting(const Config& cfg, const fs::path& vodPath, bool waiting) {
  if (!cfg.devMode) {
    return;  // outside dev mode every VOD left in the raw folder is taken by the next run
  }
  if (auto r = setWaitingForSpace(cfg, vodPath, waiting); !r) {
    logger_->logf("{}", r.error());
  }
}

Result<double> Pipeline::resolveCut(const Context& ctx, const Config& cfg,
                                    const fs::path& vodPath) {
  setState(State::detecting, fileName(vodPath));
  double cut = 0;
  auto detected = detectCut(ctx, cfg, vodPath);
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
  fs::path preview = workFile(cfg, "preview.jpg");
  if (auto made = extractPreview(ctx, cfg, vodPath, cut, preview); !made) {
    logger_->logf("preview failed (continuing): {}", made.error());
    preview.clear();
  }
  if (cfg.devMode) {
    // Measured here so that the Approve pane can refuse a time past the end as it is typed.
    const double duration = mediaDuration(ctx, cfg, vodPath).value_or(0);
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

Result<fs::path> Pipeline::splice(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                                  double cut) {
  setState(State::splicing, fileName(vodPath));
  fs::path out = outputPath(cfg, vodPath);
  Result<void> built;
  if (cfg.cutEnabled && cfg.introEnabled) {
    built = trimAndConcat(ctx, cfg, vodPath, cut, out);
  } else if (cfg.cutEnabled) {
    built = trimOnly(ctx, cfg, vodPath, cut, out);
  } else if (cfg.introEnabled) {
    built = concatOnly(ctx, cfg, vodPath, out);
  } else {
    built = deliverRaw(ctx, vodPath, out);
  }
  if (!built) {
    return Unexpected(built.error());
  }
  return out;
}

Result<void> Pipeline::trimAndConcat(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                                     double cut, const fs::path& out) {
  if (cut <= 0) {  // nothing is cut: the join only puts the intro in front
    setStep(Step::addingIntro);
  }
  // The prepared intro is read and maybe rewritten from here to the check: nobody else may.
  ASSIGN_OR_RETURN(auto held, introLock().acquire(ctx));
  // The join copies the VOD's own streams, so the VOD is what the intro must match.
  ASSIGN_OR_RETURN(auto intro, readyIntro(ctx, cfg, vodPath));
  setStep(Step::addingIntro);
  auto joined = joinInOnePass(ctx, cfg, intro, vodPath, cut, out);
  if (joined || ctx.done()) {
    return joined;
  }
  logger_->logf("cutting and joining {} in one pass failed: {}; using two passes",
                fileName(vodPath), joined.error());
  setState(State::splicing, fileName(vodPath));
  return trimThenConcat(ctx, cfg, vodPath, cut, out);
}

Result<void> Pipeline::joinInOnePass(const Context& ctx, const Config& cfg, const fs::path& intro,
                                     const fs::path& vodPath, double cut, const fs::path& out) {
  ASSIGN_OR_RETURN(auto start, findCopyStart(ctx, cfg, vodPath, cut));
  ASSIGN_OR_RETURN(auto introDuration, introLength(ctx, cfg, intro));
  // Checked before the output takes its name, so that a join that went wrong leaves nothing
  // behind for the two passes to be mistaken for.
  return joinIntroFrom(ctx, cfg, intro, introDuration, vodPath, start, out,
                       [&](const fs::path& written) -> Result<void> {
                         setState(State::verifying, fileName(out));
                         ASSIGN_OR_RETURN(auto outDuration, mediaDuration(ctx, cfg, written));
                         return verifyDuration(introDuration, start.kept(), outDuration,
                                               verifyTolerance);
                       });
}

Result<double> Pipeline::introLength(const Context& ctx, const Config& cfg, const fs::path& intro) {
  std::error_code sizeErr, timeErr;
  const auto size = fs::file_size(intro, sizeErr);
  const auto modified = fs::last_write_time(intro, timeErr);
  if (!sizeErr && !timeErr && measuredIntro_ && measuredIntro_->path == intro &&
      measuredIntro_->size == size && measuredIntro_->modified == modified) {
    return measuredIntro_->length;
  }
  auto length = mediaDuration(ctx, cfg, intro);
  if (length && !sizeErr && !timeErr) {
    measuredIntro_ = MeasuredFile{intro, size, modified, *length};
  }
  return length;
}

// Cuts into "trimmed.mp4" and joins that; the caller holds the intro lock.
Result<void> Pipeline::trimThenConcat(const Context& ctx, const Config& cfg,
                                      const fs::path& vodPath, double cut, const fs::path& out) {
  const fs::path trimmed = workFile(cfg, "trimmed.mp4");
  std::error_code ec;
  if (const auto size = fs::file_size(vodPath, ec); !ec) {
    if (auto room = requireFreeSpace(freeSpace, pathFromUtf8(cfg.workDir), size); !room) {
      markWaiting(cfg, vodPath, true);
      return room;
    }
  }
  if (auto r = trimFrom(ctx, cfg, vodPath, cut, trimmed); !r) {
    return r;
  }
  setStep(Step::addingIntro);
  ASSIGN_OR_RETURN(auto intro, readyIntro(ctx, cfg, trimmed));
  if (auto r = concatIntro(ctx, cfg, intro, trimmed, out); !r) {
    return r;
  }
  setState(State::verifying, fileName(out));
  return verify(ctx, cfg, intro, trimmed, out);
}

Result<void> Pipeline::concatOnly(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                                  const fs::path& out) {
  return trimAndConcat(ctx, cfg, vodPath, 0, out);
}

Result<void> Pipeline::trimOnly(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                                double cut, const fs::path& out) {
  if (auto r = trimFrom(ctx, cfg, vodPath, cut, out); !r) {
    return r;
  }
  setState(State::verifying, fileName(out));
  RETURN_IF_ERROR(mediaDuration(ctx, cfg, out));
  return {};
}

Result<void> Pipeline::deliverRaw(const Context& ctx, const fs::path& vodPath,
                                  const fs::path& out) {
  logger_->logf("cut and intro are both off; moving {} to the output folder", fileName(vodPath));
  return moveFile(ctx, vodPath, out);
}

Result<fs::path> Pipeline::readyIntro(const Context& ctx, const Config& cfg,
                                      const fs::path& reference) {
  ASSIGN_OR_RETURN(auto needed, introNeedsPrepare(ctx, cfg, reference));
  if (needed) {
    RETURN_IF_ERROR(prepareIntroFor(ctx, cfg, reference, logf_));
  }
  return introReadyPath(cfg);
}

Result<void> Pipeline::verify(const Context& ctx, const Config& cfg, const fs::path& intro,
                              const fs::path& trimmed, const fs::path& out) {
  double durations[3] = {};
  const fs::path* paths[3] = {&intro, &trimmed, &out};
  for (int i = 0; i < 3; ++i) {
    ASSIGN_OR_RETURN(auto d, mediaDuration(ctx, cfg, *paths[i]));
    durations[i] = d;
  }
  return verifyDuration(durations[0], durations[1], durations[2], verifyTolerance);
}

void Pipeline::removeIntermediates(const Config& cfg, const fs::path& vodPath) {
  for (const fs::path& p : {vodPath, workFile(cfg, "trimmed.mp4"), workFile(cfg, "preview.jpg"),
                            workFile(cfg, "concat.txt")}) {
    std::error_code ec;
    if (!fs::remove(p, ec) && ec && ec != std::errc::no_such_file_or_directory) {
      logger_->logf("cleanup: {}", osError("remove", p, ec));
    }
  }
}

VideoMetadata Pipeline::uploadMetadata(const Config& cfg, const fs::path& vodPath,
                                       const fs::path& out) const {
  return videoMetadata(cfg.uploadTitle, cfg.uploadDescription,
                       videoFacts(cfg, books_, vodIDFromFilename(vodPath).value_or(""), out));
}

Result<UploadEntry> Pipeline::putInQueue(const fs::path& vodPath, const fs::path& out,
                                         const fs::path& measured, const VideoMetadata& metadata) {
  auto entry = newUploadEntry(measured, vodIDFromFilename(vodPath).value_or(""), metadata.title);
  if (entry) {
    entry->file = pathToUtf8(out);
    entry->description = metadata.description;
    if (auto queued = uploads_->put(*entry); !queued) {
      entry = Unexpected(wrapf(queued.error(), "upload queue: {}", queued.error()));
    }
  }
  return entry;
}

Result<UploadEntry> Pipeline::queueUpload(const Context& ctx, const Config& cfg,
                                          const fs::path& vodPath, const fs::path& out) {
  const VideoMetadata metadata = uploadMetadata(cfg, vodPath, out);
  setState(State::uploading, uploadDetail(out, metadata.title));
  // Queued before the first byte goes out, with what it will send: from here on nothing loses
  // the upload, and a retry sends the same title and description.
  auto entry = putInQueue(vodPath, out, out, metadata);
  if (!entry) {
    setError(ctx, entry.error());
  }
  return entry;
}

Result<void> Pipeline::queueBeforeMove(const Context& ctx, const Config& cfg,
                                       const fs::path& vodPath) {
  // By the download's size and time, which a rename keeps: a crash after the move leaves the
  // video waiting in the queue.
  const fs::path out = outputPath(cfg, vodPath);
  auto entry = putInQueue(vodPath, out, vodPath, uploadMetadata(cfg, vodPath, out));
  if (!entry) {
    setError(ctx, entry.error());
    return Unexpected(entry.error());
  }
  return {};
}

void Pipeline::dropQueued(const fs::path& out) {
  if (auto removed = uploads_->remove(pathToUtf8(out)); !removed) {
    logger_->logf("upload queue: {}", removed.error());
  }
}

Result<void> Pipeline::upload(const Context& ctx, const Config& cfg, const UploadEntry& entry) {
  auto r = uploadEntry(ctx, cfg, entry);
  if (r) {
    return {};
  }
  // A used-up quota or a needed sign-in only delays the upload: the video itself is delivered.
  if (is(r.error(), errUploadQuota) || needsSignIn(r.error())) {
    logger_->logf("delivered {}; its YouTube upload waits", fileName(pathFromUtf8(entry.file)));
    return {};
  }
  setError(ctx, r.error());
  return r;
}

void Pipeline::settleQueuedDownloads(const Config& cfg) {
  if (cfg.devMode) {
    return;  // dev mode keeps the downloads, and later runs take only new ones
  }
  auto raw = listVideoFiles(rawDir(cfg));
  if (!raw) {
    return;
  }
  std::set<std::string> queued;
  for (const auto& e : uploads_->entries()) {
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
