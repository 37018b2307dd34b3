#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "app/config.h"
#include "app/context.h"
#include "app/disk_space.h"
#include "app/fs.h"
#include "app/logger.h"
#include "media/edit.h"
#include "media/intro.h"
#include "pipeline/approval.h"
#include "pipeline/job_observer.h"
#include "pipeline/upload_handoff.h"

namespace vantrel {

inline constexpr double verifyTolerance = 3.0;

// Refuses a cut at or past the end of a VOD `duration` seconds long: "the VOD is only H:MM:SS
// long". A duration of 0 (not known) lets any cut through.
Result<void> cutWithinVod(double cut, double duration);

// The finished video's path: the VOD's name with ".mp4", in the output folder.
fs::path outputPath(const Config& cfg, const fs::path& vodPath);

// Makes one downloaded VOD a finished video: finds the stream start (and in dev mode waits for
// its approval), cuts it, puts the intro in front, checks the result, delivers it to the output
// folder and hands it to the uploads. It tells `observer` each stage; it records no failure.
//
// Threading: one job at a time, on the job's thread; setFreeSpace before any job. The VOD's header
// is read on a thread of its own while the scan runs, and joined before the scan's result is used.
class VodProcessor {
 public:
  VodProcessor(std::shared_ptr<Logger> logger, JobObserver& observer, Approval& approval,
               UploadHandoff& uploads);

  // How much room the work and output folders have; the downloads ask it too.
  void setFreeSpace(FreeSpace freeSpace);
  FreeSpace freeSpace() const;

  Result<void> process(const Context& ctx, const Config& cfg, const fs::path& vodPath);
  // A download whose video was finished and queued for upload, but which a crash kept from
  // being removed, is removed instead of being made and uploaded again.
  void settleQueuedDownloads(const Config& cfg);

 private:
  Result<double> resolveCut(const Context& ctx, const Config& cfg, const fs::path& vodPath);
  // detectCut, with the VOD's header read at the same time.
  Result<double> scanReadingHeader(const Context& ctx, const Config& cfg, const fs::path& vodPath);
  Result<double> waitForApproval(const Context& ctx, const PendingCut& pending);
  Result<fs::path> splice(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                          double cut);
  // Refuses a VOD the output folder has no room for; in dev mode such a VOD is remembered for a
  // later run.
  Result<void> roomForOutput(const Config& cfg, const fs::path& vodPath);
  void markWaiting(const Config& cfg, const fs::path& vodPath, bool waiting);
  Result<void> trimAndConcat(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                             double cut, const fs::path& out);
  Result<void> joinInOnePass(const Context& ctx, const Config& cfg, const fs::path& intro,
                             const fs::path& vodPath, double cut, const fs::path& out);
  Result<void> trimThenConcat(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                              double cut, const fs::path& out);
  // How much of the VOD a copy from `cut` leaves out: up to the first packet it keeps.
  double copySkips(const Context& ctx, const Config& cfg, const fs::path& vodPath, double cut);
  Result<void> trimOnly(const Context& ctx, const Config& cfg, const fs::path& vodPath, double cut,
                        const fs::path& out);
  Result<void> deliverRaw(const Context& ctx, const fs::path& vodPath, const fs::path& out);
  // The prepared intro, made again first when it does not match a VOD with `reference`.
  Result<fs::path> readyIntro(const Context& ctx, const Config& cfg, const MediaParams& reference);
  // The VOD's facts, read once for all the steps of one VOD.
  Result<MediaFacts> factsOf(const Context& ctx, const Config& cfg, const fs::path& vodPath);
  // Refuses a written `out` that cannot be read or, when the lengths of its two `parts` are
  // given, whose length differs from their sum by more than verifyTolerance.
  OutputCheck lengthCheck(const Context& ctx, const Config& cfg, const fs::path& out,
                          std::optional<std::pair<double, double>> parts);
  void removeIntermediates(const Config& cfg, const fs::path& vodPath);
  // Queues the finished video of `vodPath`, or, before the raw delivery moves the download to
  // it, the download itself: by its size and time, which a rename keeps.
  Result<UploadEntry> queueUpload(const Config& cfg, const fs::path& vodPath,
                                  const fs::path& measured, bool beforeMove);

  std::shared_ptr<Logger> logger_;
  LogFunc logf_;
  JobObserver& observer_;
  Approval& approval_;
  UploadHandoff& uploads_;
  mutable std::mutex mu_;  // guards freeSpace_, which download tasks of a job also read
  FreeSpace freeSpace_ = systemFreeSpace;

  std::optional<std::pair<fs::path, MediaFacts>> vodFacts_;  // of the VOD being processed
  // Where the VOD of the last splice sits in its video, for the chapters of its upload.
  VideoPlacement placement_;
};

}  // namespace vantrel
