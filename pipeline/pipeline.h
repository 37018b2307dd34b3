#pragma once

#include <chrono>
#include <condition_variable>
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
#include "pipeline/cleanup.h"
#include "pipeline/failure.h"
#include "tools/ytdlp_install.h"
#include "vods/bookkeeping.h"
#include "vods/download.h"
#include "youtube/upload_queue.h"
#include "youtube/uploader.h"
#include "youtube/video_metadata.h"
#include "youtube/youtube_client.h"

namespace vantrel {

enum class State {
  idle = 0,
  cataloging,
  downloading,
  detecting,
  awaitingApproval,
  splicing,
  verifying,
  uploading,
  error,
};

std::string string(State state);

// A job cannot begin, or a change be made, while another job runs.
extern const Error errRunInProgress;

// The cut that waits for the user's approval.
struct PendingCut {
  std::string vodPath;
  double cut = 0;
  std::string preview;  // empty when no preview could be made
  double duration = 0;  // the VOD's length in seconds; 0 when it could not be measured
  friend bool operator==(const PendingCut&, const PendingCut&) = default;
};

// Refuses a cut at or past the end of a VOD `duration` seconds long: "the VOD is only H:MM:SS
// long". A duration of 0 (not known) lets any cut through.
Result<void> cutWithinVod(double cut, double duration);

// How far a job has come, for a progress bar and a stage line.
struct JobProgress {
  Step step = Step::none;
  size_t vod = 0;   // the VOD being worked on, from 1; 0 when none is
  size_t vods = 0;  // how many VODs the job works on; 0 while that is not known
  std::optional<double> percent;
  std::optional<double> secondsLeft;
  friend bool operator==(const JobProgress&, const JobProgress&) = default;
};

// Something the user should hear of even with the window hidden.
struct Notice {
  enum class Kind { finished, failed, approvalWaiting, quotaUsed, signInNeeded };
  Kind kind;
  std::string text;
  friend bool operator==(const Notice&, const Notice&) = default;
};

inline constexpr double verifyTolerance = 3.0;

// The processing engine: one job at a time, its state for the window, cancelling, approvals,
// and the queue of finished videos that wait for their YouTube upload.
//
// Threading: jobs run on the caller's thread (the scheduler's, or a task of the window);
// Status, CurrentProgress, LastFailure, Running, Pending, UploadsWaiting, UploadMarks, UploadNotes,
// cancel(), approve(), the secret store and folders() (which never change) may be called from
// any thread. `mu_` guards the fields below it and is held only to read or write them, except
// that ForgetVOD, ResetArchive and the cleanup's listing and deletion hold it across their work,
// so that no job can begin between their check and their change. onChange is called without
// the lock, on whichever thread made the change (a job's, or the one that changed the upload
// queue); onNotice likewise, on a job's.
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
  void setOnChange(std::function<void()> callback);
  void setOnNotice(std::function<void(const Notice&)> callback);
  std::pair<State, std::string> status() const;
  // Reset when a job begins and ends; the change callback tells of every change.
  JobProgress currentProgress() const;
  // Why the last job failed, until the next one begins.
  std::optional<Failure> lastFailure() const;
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
  // As UploadMarks, with the title each VOD was, or will be, uploaded with.
  std::map<std::string, UploadNote> uploadNotes() const;
  void cancel();
  // Hands a time to a job that waits for approval; false when none waits.
  bool approve(double seconds);
  Result<void> regeneratePreview(const Context& ctx, double seconds);
  // ForgetVOD and ResetArchive of the bookkeeping files, refused while a job runs: its yt-dlp may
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

  // How uploads reach YouTube; tests point it at a loopback server. By default the client of
  // the settings, its token in the secret store.
  std::function<std::unique_ptr<YouTubeClient>(const Config&)> newYouTubeClient;
  // How much room the work and output folders have; tests set the numbers. Threading: set it
  // before any job; a job calls it from its own task and from the task reading yt-dlp's output.
  FreeSpace freeSpace = systemFreeSpace;
  // The waits between the tries of an upload; tests shorten them.
  RetryPolicy uploadRetry;

  // Processing of one VOD, public for the benchmark and tests.
  Result<void> processOne(const Context& ctx, const Config& cfg, const fs::path& vodPath);

 private:
  void setState(State state, const std::string& detail);
  // The step within a state, such as adding the intro while splicing.
  void setStep(Step step);
  void setVod(size_t vod, size_t vods);
  void progress(const vantrel::Progress& report);
  void notify();
  void tell(Notice::Kind kind, const std::string& text);
  std::optional<Context> begin(const Context& parent);
  void end();
  Result<void> settle(const Context& job, Result<void> result);
  void setError(const Context& job, const Error& err);
  Result<void> waitTools(const Context& ctx);
  Result<Config> validConfig();
  Result<void> doRun(const Context& ctx, bool byHand);
  // readyYtdlp for a job, whose failure it shows.
  Result<Config> readyJobYtdlp(const Context& ctx, const Config& cfg, bool byHand);
  Result<void> doRunLatest(const Context& ctx);
  Result<void> catalog(const Context& ctx, const Config& cfg);
  Result<Downloads> download(const Context& ctx, const Config& cfg);
  Result<void> processAll(const Context& ctx, const Config& cfg,
                          const std::vector<fs::path>& files);
  Result<void> runJob(const Context& ctx, const std::function<Result<void>(const Context&)>& job);
  // Why a change is refused while a job runs.
  static constexpr std::string_view archiveInUse =
      "a run is in progress and may be adding to the download archive; try again when it has "
      "finished";
  static constexpr std::string_view filesInUse =
      "a run is in progress and may be using these files; try again when it has finished";
  Result<void> whileIdle(const std::function<Result<void>()>& rewrite,
                         std::string_view refusal = archiveInUse);
  Result<void> doRetryUploads(const Context& ctx);
  // Uploads what waits in the queue when uploads are on (or `always`); the first failure, the
  // quota or a needed sign-in stopping it early; a cancel ends it at once.
  Result<void> workQueue(const Context& ctx, const Config& cfg, bool always = false);
  // One queued upload, unless the quota or a needed sign-in stopped uploads for this job: an
  // error that wraps errUploadQuota or errSignInNeeded then.
  Result<void> uploadEntry(const Context& ctx, const Config& cfg, const UploadEntry& entry);

  Result<double> resolveCut(const Context& ctx, const Config& cfg, const fs::path& vodPath);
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
  Result<double> introLength(const Context& ctx, const Config& cfg, const fs::path& intro);
  Result<void> concatOnly(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                          const fs::path& out);
  Result<void> trimOnly(const Context& ctx, const Config& cfg, const fs::path& vodPath, double cut,
                        const fs::path& out);
  Result<void> deliverRaw(const Context& ctx, const fs::path& vodPath, const fs::path& out);
  Result<fs::path> readyIntro(const Context& ctx, const Config& cfg, const fs::path& reference);
  Result<void> verify(const Context& ctx, const Config& cfg, const fs::path& intro,
                      const fs::path& trimmed, const fs::path& out);
  void removeIntermediates(const Config& cfg, const fs::path& vodPath);
  // Puts the finished video in the upload queue with its title and description.
  Result<UploadEntry> queueUpload(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                                  const fs::path& out);
  // Queues the video that the raw delivery is about to move the download to.
  Result<void> queueBeforeMove(const Context& ctx, const Config& cfg, const fs::path& vodPath);
  void dropQueued(const fs::path& out);
  VideoMetadata uploadMetadata(const Config& cfg, const fs::path& vodPath,
                               const fs::path& out) const;
  // Queues `out` with the size and modification time of `measured`.
  Result<UploadEntry> putInQueue(const fs::path& vodPath, const fs::path& out,
                                 const fs::path& measured, const VideoMetadata& metadata);
  Result<void> upload(const Context& ctx, const Config& cfg, const UploadEntry& entry);
  // A download whose video was finished and queued for upload, but which a crash kept from
  // being removed, is removed instead of being made and uploaded again.
  void settleQueuedDownloads(const Config& cfg);

  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  LogFunc logf_;
  const Folders folders_;
  const Bookkeeping books_;
  std::shared_ptr<UploadQueue> uploads_;
  // Set when YouTube answered that the quota is used up; the job's thread only.
  bool uploadQuotaUsed_ = false;
  // Why YouTube needs a new sign-in, once an upload of the job met it; the job's thread only.
  std::optional<Error> uploadSignIn_;

  mutable std::mutex mu_;
  State state_ = State::idle;
  std::string detail_;
  std::string subject_;  // the detail the state began with: what the step works on
  JobProgress jobProgress_;
  std::optional<Failure> failure_;
  std::vector<SkippedVod> skipped_;
  bool running_ = false;
  // Notified when a job ends, for waitIdle().
  std::condition_variable_any idle_;
  CancelFunc cancel_;
  std::optional<PendingCut> pending_;
  std::function<void()> onChange_;
  std::function<void(const Notice&)> onNotice_;
  std::shared_ptr<Signal> toolsReady_;
  std::shared_ptr<SecretStore> secrets_;
  std::shared_ptr<YtdlpUpkeep> ytdlpUpkeep_;

  // The prepared intro's length, measured once for each version of the file. Threading: only
  // the running job touches it, and jobs follow one another through `mu_`.
  struct MeasuredFile {
    fs::path path;
    std::uintmax_t size = 0;
    fs::file_time_type modified;
    double length = 0;
  };
  std::optional<MeasuredFile> measuredIntro_;

  // The approval hand-off: a value passes only while a job waits for it.
  std::mutex approveMu_;
  std::condition_variable_any approveCv_;
  bool approvalWaiting_ = false;
  std::optional<double> approved_;
};

// The finished video's path: the VOD's name with ".mp4", in the output folder.
fs::path outputPath(const Config& cfg, const fs::path& vodPath);

// What the window shows while a file uploads: its name and the title it gets on YouTube.
std::string uploadDetail(const fs::path& file, const std::string& title);

}  // namespace vantrel
