#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/config_store.h"
#include "app/context.h"
#include "app/disk_space.h"
#include "app/folders.h"
#include "app/fs.h"
#include "app/logger.h"
#include "pipeline/approval.h"
#include "pipeline/cleanup.h"
#include "pipeline/failure.h"
#include "pipeline/job_observer.h"
#include "pipeline/job_status.h"
#include "pipeline/stages.h"
#include "pipeline/upload_handoff.h"
#include "pipeline/vod_processor.h"
#include "tools/ytdlp_install.h"
#include "vods/bookkeeping.h"
#include "vods/download.h"
#include "youtube/upload_queue.h"
#include "youtube/uploader.h"
#include "youtube/youtube_client.h"

namespace vantrel {

// A job cannot begin, or a change be made, while another job runs.
extern const Error errRunInProgress;

// A job's failure as its end records it.
struct JobError {
  JobError(Error err) : error(std::move(err)) {}  // NOLINT(google-explicit-constructor)
  Error error;
  // The status line; empty: the error's text.
  std::string detail;
  // What the failure's record says; none: the error at the stage where the job stopped.
  std::optional<Failure> failure;
  enum class Show {
    failure,  // the status and the failure's record
    status,   // the status alone: a settings problem, which no step met
    nothing,  // shown already, or a refusal that leaves the status as it was
  };
  Show show = Show::failure;
};
using JobResult = std::expected<void, JobError>;

// The processing engine: the runner of one job at a time, with its status for the window and
// its cancelling. One VOD is the processor's; the approval and the upload queue are hand-offs
// of their own.
//
// Threading: jobs run on the caller's thread (the scheduler's, or a task of the window);
// status, currentProgress, lastFailure, running, pending, uploadsWaiting, uploadMarks,
// uploadNotes, cancel(), approve(), the secret store and folders() (which never change) may be
// called from any thread; the setters of the YouTube clients, the free space and the upload
// retries before any job. `mu_` guards the fields below it and is held only to read or write
// them, except that forgetVod, resetArchive and the cleanup's listing and deletion hold it
// across their work, so that no job can begin between their check and their change. onChange
// is called without the lock, on whichever thread made the change (a job's, or the one that
// changed the upload queue); onNotice likewise, on a job's.
class Pipeline {
 public:
  // The bookkeeping files, the upload queue and the token file are kept in `folders.config`, the
  // managed yt-dlp in `folders.managedBin`.
  Pipeline(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger, Folders folders);

  // The folders it was made with; they never change.
  const Folders& folders() const;

  // Installs or updates yt-dlp before runs; none (the default): nothing is installed, and yt-dlp
  // is looked for beside the program, in `folders.managedBin` and on the PATH.
  void setYtdlpUpkeep(std::shared_ptr<YtdlpUpkeep> upkeep);
  void setToolsReady(std::shared_ptr<Signal> ready);
  // Where the YouTube token is kept: the token file of the configuration folder until start-up
  // sets the store it settled on.
  void setSecretStore(std::shared_ptr<SecretStore> secrets);
  std::shared_ptr<SecretStore> secretStore() const;
  // Closed once the tools are ready; none when nothing needs to be waited for.
  std::shared_ptr<Signal> toolsReady() const;
  // How uploads reach YouTube; tests point it at a loopback server. By default the client of
  // the settings, its token in the secret store.
  void setYouTubeClients(YouTubeClientMaker maker);
  YouTubeClientMaker youTubeClients() const;
  // How much room the work and output folders have; tests set the numbers. A job calls it from
  // its own task and from the task reading yt-dlp's output.
  void setFreeSpace(FreeSpace freeSpace);
  // The waits between the tries of an upload; tests shorten them.
  void setUploadRetry(RetryPolicy retry);
  void setOnChange(std::function<void()> callback);
  void setOnNotice(std::function<void(const Notice&)> callback);
  std::pair<State, std::string> status() const;
  // Reset when a job begins and ends; the change callback tells of every change.
  JobProgress currentProgress() const;
  // Why the last job failed, until the next one begins.
  std::optional<Failure> lastFailure() const;
  // How many videos the last job delivered when it ended well, until the next one begins.
  size_t videosReady() const;
  // The VODs yt-dlp would not fetch in the last run, until the next job begins; from any thread.
  std::vector<SkippedVod> skippedVods() const;
  bool running() const;
  std::optional<PendingCut> pending() const;

  // Downloads and processes every new VOD; blocks until the job has ended. A run started by hand
  // tries the yt-dlp install or update again first.
  Result<void> run(const Context& ctx, bool byHand = false);
  // Downloads and processes the newest VOD, handled before or not.
  Result<void> runLatest(const Context& ctx);
  // The settings a job runs yt-dlp with: after the install or update when it is due (a job
  // started by hand always asks), `cfg` naming the yt-dlp to use; errNoUsableYtdlp, saying why,
  // when there is none. Any thread.
  Result<Config> readyYtdlp(const Context& ctx, Config cfg, bool byHand);
  // Records the channel's existing VODs as handled.
  Result<void> catalog(const Context& ctx);
  // Uploads the finished videos that wait in the upload queue; blocks until the job has ended.
  Result<void> retryUploads(const Context& ctx);
  // How many finished videos wait for their upload; the change callback tells of changes.
  size_t uploadsWaiting() const;
  // Per VOD id: uploaded, or waiting in the queue; a VOD not named was not uploaded.
  std::map<std::string, UploadMark> uploadMarks() const;
  // As uploadMarks, with the title each VOD was, or will be, uploaded with.
  std::map<std::string, UploadNote> uploadNotes() const;
  void cancel();
  // Hands a time to a job that waits for approval; false when none waits.
  bool approve(double seconds);
  Result<void> regeneratePreview(const Context& ctx, double seconds);
  // forgetVod and resetArchive of the bookkeeping files, refused while a job runs: its yt-dlp may
  // be appending to the archive, and a line added between the read and the rename would be lost.
  Result<void> forgetVod(const std::string& id);
  Result<void> resetArchive();
  // Cleanup's listing and deletion, refused while a job runs: it may be writing, reading or
  // uploading those files.
  Result<std::vector<Candidate>> cleanupCandidates(WallClock::time_point now);
  Result<void> deleteFiles(const std::vector<Candidate>& files);
  // True once no job runs; false when one still runs after `limit`.
  bool waitIdle(std::chrono::milliseconds limit);
  // As above, for as long as the context lasts.
  bool waitIdle(const Context& ctx);

  // Processing of one VOD outside a job, its failure recorded as a job's; for the benchmark and
  // tests.
  Result<void> processOne(const Context& ctx, const Config& cfg, const fs::path& vodPath);

 private:
  using Job = std::function<JobResult(const Context&)>;
  // Runs `job` as the one job, and records how it ended; a failure is told as a notice when
  // `notice`.
  Result<void> runJob(const Context& ctx, const Job& job, bool notice = true);
  std::optional<Context> begin(const Context& parent);
  void end();
  // The job's end: a cancelled job is idle, a failure is shown as the job asks.
  Result<void> finish(const Context& job, JobResult result);
  void record(const JobError& failed);
  // One VOD of a job; its failure is shown at its end, so that the next VOD can go on.
  Result<void> processVod(const Context& ctx, const Config& cfg, const fs::path& vodPath);
  Result<void> waitTools(const Context& ctx);
  std::expected<Config, JobError> validConfig();
  // The settings of a run, yt-dlp ready in them, once the upload queue has been worked.
  std::expected<Config, JobError> prepareRun(const Context& ctx, bool byHand);
  JobResult doRun(const Context& ctx, bool byHand);
  JobResult doRunLatest(const Context& ctx);
  JobResult doCatalog(const Context& ctx);
  JobResult catalog(const Context& ctx, const Config& cfg);
  // New VODs, and how a refusal of yt-dlp is told when it comes after them.
  Result<Downloads> download(const Context& ctx, const Config& cfg,
                             std::optional<Failure>& refusal);
  JobResult processAll(const Context& ctx, const Config& cfg, const std::vector<fs::path>& files);
  JobResult doRetryUploads(const Context& ctx);
  Result<void> workQueue(const Context& ctx, const Config& cfg, bool always = false);
  // Why a change is refused while a job runs.
  static constexpr std::string_view archiveInUse =
      "a run is in progress and may be adding to the download archive; try again when it has "
      "finished";
  static constexpr std::string_view filesInUse =
      "a run is in progress and may be using these files; try again when it has finished";
  Result<void> whileIdle(const std::function<Result<void>()>& rewrite,
                         std::string_view refusal = archiveInUse);
  FreeSpace freeSpace() const;

  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  LogFunc logf_;
  const Folders folders_;
  const Bookkeeping books_;
  JobStatus status_;
  Approval approval_;
  UploadHandoff uploads_;
  VodProcessor processor_;

  mutable std::mutex mu_;
  std::vector<SkippedVod> skipped_;
  bool running_ = false;
  // Notified when a job ends, for waitIdle().
  std::condition_variable_any idle_;
  CancelFunc cancel_;
  std::shared_ptr<Signal> toolsReady_;
  std::shared_ptr<SecretStore> secrets_;
  std::shared_ptr<YtdlpUpkeep> ytdlpUpkeep_;
};

}  // namespace vantrel
