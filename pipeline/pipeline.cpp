/*
 * Runs jobs one at a time: run(), runLatest(), retryUploads() and catalog() each hand a function
 * to runJob(), which claims the single slot in begin(), shows the outcome in finish() and frees
 * the slot in end(). A run checks the settings, waits for the tools, picks a yt-dlp, works the
 * upload queue, catalogs a channel not yet scanned, then downloads and processes the VODs. Errors
 * travel as JobError, whose `show` tells record() what is still to be displayed. `mu_` guards the
 * slot and the replaceable parts, and holds back new jobs while whileIdle() works on files.
 */
#include "pipeline/pipeline.h"

#include "app/text.h"
#include "media/detect.h"
#include "pipeline/cleanup.h"
#include "tools/timestamps.h"
#include "tools/ytdlp_version.h"
#include "vods/bookkeeping.h"
#include "vods/channel.h"
#include "vods/download.h"

namespace vantrel {

const Error errRunInProgress("a run is already in progress");

namespace {

// A caller that forgot to give a job its context; nothing of the job has run.
const Error errNoContext = internalFault("the job", "a context");

// Shown already, or refused before any work: the status stays as it is.
std::unexpected<JobError> alreadyShown(const Error& err) {
  JobError shown(err);
  shown.show = JobError::Show::nothing;
  return std::unexpected(std::move(shown));
}

std::string readyNotice(size_t count, const Config& cfg) {
  return fmt::format("{} {} ready in {}", count, count == 1 ? "video" : "videos", cfg.outputDir);
}

}  // namespace

// The later members are built from `logger_` and `folders_`, not from the parameters, which have
// been moved from by then; the class must therefore declare those two first.
Pipeline::Pipeline(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
                   Folders folders)
    : store_(std::move(store)),
      logger_(std::move(logger)),
      logf_(logger_->logFunc()),
      folders_(std::move(folders)),
      books_(folders_.config),
      status_(logger_),
      approval_([this] { status_.changed(); }),
      uploads_(folders_.config, books_, logf_, [this] { status_.changed(); }),
      processor_(logger_, status_, approval_, uploads_),
      secrets_(tokenFileStore(folders_.config)) {
  // The store is looked up each time a client is made, so one set later through setSecretStore()
  // serves the next client.
  uploads_.setClients(
      [this](const Config& cfg) { return vantrel::newYouTubeClient(cfg, secretStore()); });
}

const Folders& Pipeline::folders() const {
  return folders_;
}

void Pipeline::setYtdlpUpkeep(std::shared_ptr<YtdlpUpkeep> upkeep) {
  std::lock_guard lock(mu_);
  ytdlpUpkeep_ = std::move(upkeep);
}

void Pipeline::setToolsReady(std::shared_ptr<Signal> ready) {
  std::lock_guard lock(mu_);
  toolsReady_ = std::move(ready);
}

void Pipeline::setSecretStore(std::shared_ptr<SecretStore> secrets) {
  std::lock_guard lock(mu_);
  secrets_ = std::move(secrets);
}

std::shared_ptr<SecretStore> Pipeline::secretStore() const {
  std::lock_guard lock(mu_);
  return secrets_;
}

std::shared_ptr<Signal> Pipeline::toolsReady() const {
  std::lock_guard lock(mu_);
  return toolsReady_;
}

void Pipeline::setYouTubeClients(YouTubeClientMaker maker) {
  uploads_.setClients(std::move(maker));
}

YouTubeClientMaker Pipeline::youTubeClients() const {
  return uploads_.clients();
}

void Pipeline::setFreeSpace(FreeSpace freeSpace) {
  processor_.setFreeSpace(std::move(freeSpace));
}

FreeSpace Pipeline::freeSpace() const {
  return processor_.freeSpace();
}

void Pipeline::setUploadRetry(RetryPolicy retry) {
  uploads_.setRetry(std::move(retry));
}

void Pipeline::setOnChange(std::function<void()> callback) {
  status_.setOnChange(std::move(callback));
}

void Pipeline::setOnNotice(std::function<void(const Notice&)> callback) {
  status_.setOnNotice(std::move(callback));
}

std::pair<State, std::string> Pipeline::status() const {
  return status_.status();
}

JobProgress Pipeline::currentProgress() const {
  return status_.progress();
}

std::optional<Failure> Pipeline::lastFailure() const {
  return status_.failure();
}

size_t Pipeline::videosReady() const {
  return status_.videosReady();
}

std::vector<SkippedVod> Pipeline::skippedVods() const {
  std::lock_guard lock(mu_);
  return skipped_;
}

bool Pipeline::running() const {
  std::lock_guard lock(mu_);
  return running_;
}

std::optional<PendingCut> Pipeline::pending() const {
  return approval_.pending();
}

// Claims the slot and returns the job's context, or nothing when another job holds it. The context
// descends from the caller's, so either the caller or cancel() can end the job.
std::optional<Context> Pipeline::begin(const Context& parent) {
  auto [job, cancelJob] = Context::withCancel(parent);
  {
    std::lock_guard lock(mu_);
    // The test and the claim share one lock, so of two callers arriving together only one gets the
    // slot.
    if (running_) {
      return std::nullopt;
    }
    running_ = true;
    cancel_ = cancelJob;
    skipped_.clear();
  }
  uploads_.beginJob();
  status_.reset(true);
  // The context carries the report function, so the steps of a job need only the context to show
  // their progress.
  return withProgress(job, [this](const vantrel::Progress& report) { status_.report(report); });
}

void Pipeline::end() {
  // Cleared while the slot is still taken; done after `running_` falls, it could wipe the progress
  // of the next job.
  status_.reset(false);
  std::lock_guard lock(mu_);
  if (cancel_) {
    // The context is ended after a good job too, so nothing tied to it outlives the job.
    cancel_();
    cancel_ = nullptr;
  }
  running_ = false;
  idle_.notify_all();
}

Result<void> Pipeline::finish(const Context& job, JobResult result) {
  // A job that succeeds has already set its closing state, so nothing is shown here.
  if (result) {
    return {};
  }
  // Once the context has ended, whatever error came back counts as a cancellation and is not
  // recorded as a failure.
  if (job.done()) {
    status_.began(State::idle, "cancelled");
    return Unexpected(errCanceled);
  }
  record(result.error());
  return Unexpected(result.error().error);
}

void Pipeline::record(const JobError& failed) {
  const std::string& detail = failed.detail.empty() ? failed.error.text() : failed.detail;
  switch (failed.show) {
    case JobError::Show::failure:
      // A failure captured earlier takes precedence; otherwise the error is described by the step
      // and subject shown now, before fail() replaces them.
      status_.fail(failed.failure.value_or(status_.describe(failed.error)), detail);
      break;
    case JobError::Show::status:
      status_.began(State::error, detail);
      break;
    case JobError::Show::nothing:
      break;
  }
}

Result<void> Pipeline::runJob(const Context& ctx, const Job& job, bool notice) {
  if (!ctx.valid()) {
    return Unexpected(errNoContext);
  }
  auto jobCtx = begin(ctx);
  if (!jobCtx) {
    return Unexpected(errRunInProgress);
  }
  // The outcome is shown before the slot is freed, so the next job cannot begin in between and
  // have its state overwritten.
  auto result = finish(*jobCtx, job(*jobCtx));
  end();
  // A cancelled job sends no notice. An error shown only as a status, such as incomplete settings,
  // leaves no failure record, since begin() cleared the earlier one; the notice then uses the
  // error's own text.
  if (notice && !result && !is(result.error(), errCanceled)) {
    const auto failed = lastFailure();
    status_.tell(Notice::Kind::failed, failed ? failed->summary : result.error().text());
  }
  return result;
}

Result<void> Pipeline::processVod(const Context& ctx, const Config& cfg, const fs::path& vodPath) {
  auto r = processor_.process(ctx, cfg, vodPath);
  // Recorded at once, while the status still names the step and file that failed; in a batch the
  // next VOD would replace them. A cancellation is left for finish() to show.
  if (!r && !ctx.done()) {
    record(JobError(r.error()));
  }
  return r;
}

Result<void> Pipeline::processOne(const Context& ctx, const Config& cfg, const fs::path& vodPath) {
  return processVod(ctx, cfg, vodPath);
}

Result<void> Pipeline::waitTools(const Context& ctx) {
  std::shared_ptr<Signal> ready;
  {
    std::lock_guard lock(mu_);
    // The signal is copied so that the wait runs without `mu_`; holding it would block cancel()
    // and running() until the tools are ready.
    ready = toolsReady_;
  }
  // Without a signal there is nothing to wait for.
  if (!ready) {
    return {};
  }
  return ready->wait(ctx);
}

Result<void> Pipeline::run(const Context& ctx, bool byHand) {
  return runJob(ctx, [this, byHand](const Context& job) { return doRun(job, byHand); });
}

Result<void> Pipeline::runLatest(const Context& ctx) {
  return runJob(ctx, [this](const Context& job) { return doRunLatest(job); });
}

Result<void> Pipeline::retryUploads(const Context& ctx) {
  return runJob(ctx, [this](const Context& job) { return doRetryUploads(job); });
}

// Works on its own copy of the settings, so the yt-dlp path chosen for this job does not reach the
// store. `byHand` selects which freshness limit the upkeep goes by.
Result<Config> Pipeline::readyYtdlp(const Context& ctx, Config cfg, bool byHand) {
  std::shared_ptr<YtdlpUpkeep> upkeep;
  {
    std::lock_guard lock(mu_);
    upkeep = ytdlpUpkeep_;
  }
  if (upkeep) {
    upkeep->keep(ctx, cfg, logf_, byHand ? ytdlpFreshForByHand : ytdlpFreshFor);
  }
  // The context may have ended during the upkeep, so this is checked before a search for yt-dlp
  // starts.
  if (auto done = ctx.err()) {
    return Unexpected(*done);
  }
  // The whole job runs the copy chosen here, also if another turns up meanwhile.
  ASSIGN_OR_RETURN(
      cfg.ytdlpPath,
      findYtdlp(ctx, cfg, upkeep ? upkeep->places() : YtdlpPlaces::with(folders_.managedBin)));
  return cfg;
}

size_t Pipeline::uploadsWaiting() const {
  return uploads_.size();
}

std::map<std::string, UploadMark> Pipeline::uploadMarks() const {
  return uploads_.marks();
}

std::map<std::string, UploadNote> Pipeline::uploadNotes() const {
  return uploads_.notes();
}

Result<void> Pipeline::catalog(const Context& ctx) {
  // The last argument turns off the failure notice; the caller still gets the error.
  return runJob(ctx, [this](const Context& job) { return doCatalog(job); }, false);
}

JobResult Pipeline::doCatalog(const Context& ctx) {
  const Config cfg = store_->get();
  // Both refusals come before the wait for the tools, and reach the caller without changing the
  // status.
  if (cfg.channel.empty()) {
    return alreadyShown(Error("channel is not set"));
  }
  if (auto login = requireTwitchLogin(cfg.channel); !login) {
    return alreadyShown(login.error());
  }
  RETURN_IF_ERROR(waitTools(ctx));
  ASSIGN_OR_RETURN(const Config withYtdlp, readyYtdlp(ctx, cfg, true));
  // This overload is the catalog step itself; the public one would be refused, since this job
  // holds the slot. An empty list comes back as an error here, whereas doRun() counts it as a good
  // end.
  if (auto cataloged = catalog(ctx, withYtdlp); !cataloged) {
    return cataloged;
  }
  status_.began(State::idle, "catalog of " + cfg.channel + " finished");
  return {};
}

std::expected<Config, JobError> Pipeline::validConfig() {
  Config cfg = store_->get();
  const auto problems = cfg.validate();
  if (!problems.empty()) {
    JobError incomplete(Error("configuration incomplete"));
    incomplete.detail = "configuration incomplete: " + join(problems, "; ");
    // Shown as an error state with the list of problems, but without a failure record, as no step
    // has failed.
    incomplete.show = JobError::Show::status;
    return std::unexpected(std::move(incomplete));
  }
  return cfg;
}

std::expected<Config, JobError> Pipeline::prepareRun(const Context& ctx, bool byHand) {
  auto cfg = validConfig();
  if (!cfg) {
    return cfg;
  }
  removeStaleTemporaries(*cfg, logf_);
  if (auto ready = waitTools(ctx); !ready) {
    return std::unexpected(ready.error());
  }
  auto withYtdlp = readyYtdlp(ctx, *cfg, byHand);
  if (!withYtdlp) {
    return std::unexpected(withYtdlp.error());
  }
  // An upload that fails does not stop the run from fetching new VODs; its error matters here only
  // when the context has ended.
  if (auto worked = workQueue(ctx, *withYtdlp); !worked && ctx.done()) {
    return std::unexpected(worked.error());
  }
  return *withYtdlp;
}

JobResult Pipeline::doRun(const Context& ctx, bool byHand) {
  auto prepared = prepareRun(ctx, byHand);
  if (!prepared) {
    return std::unexpected(prepared.error());
  }
  const Config& cfg = *prepared;
  // A channel seen for the first time is cataloged first, and the same run then goes on to the
  // download.
  if (!books_.isChannelScanned(cfg.channel)) {
    if (auto cataloged = catalog(ctx, cfg); !cataloged) {
      // Nothing is downloaded before a catalog has listed the channel's VODs.
      return is(cataloged.error().error, errCatalogEmpty) && !ctx.done() ? JobResult() : cataloged;
    }
  }
  // Holds the refusal as described during the download, because processing the files moves the
  // status on to other steps and subjects.
  std::optional<Failure> refusedAt;
  ASSIGN_OR_RETURN(auto fetched, download(ctx, cfg, refusedAt));
  if (fetched.files.empty()) {
    // With no files the status is still at the download, so record() can describe the error
    // without a saved failure.
    if (fetched.refused) {
      return Unexpected(*fetched.refused);
    }
    status_.began(State::idle, "no new VODs");
    return {};
  }
  auto processed = processAll(ctx, cfg, fetched.files);
  // When a VOD also failed, that error is returned instead of the refusal.
  if (processed && fetched.refused) {
    // The VODs that were there are done; the Dashboard still has to say what is missing.
    JobError refused(*fetched.refused);
    refused.failure = refusedAt;
    return std::unexpected(std::move(refused));
  }
  return processed;
}

// Processes every file even when some fail, and reports the first failure together with the count.
// Only a cancellation stops the loop early.
JobResult Pipeline::processAll(const Context& ctx, const Config& cfg,
                               const std::vector<fs::path>& files) {
  size_t failed = 0;
  std::optional<Error> first;
  std::optional<Failure> firstFailure;
  for (size_t i = 0; i < files.size(); ++i) {
    status_.setVod(i + 1, files.size());
    auto r = processVod(ctx, cfg, files[i]);
    if (!r) {
      if (ctx.done()) {
        return r;
      }
      ++failed;
      if (!first) {
        first = r.error();
        // processVod() has just recorded this failure; it is copied now because a later VOD's
        // failure would overwrite it.
        firstFailure = lastFailure();
      }
    }
  }
  if (failed > 0) {
    JobError some(*first);
    some.detail = fmt::format("{} of {} VOD(s) failed, first: {}", failed, files.size(), *first);
    some.failure = firstFailure;
    // If one of three files fails, the headline begins "1 of 3 VODs failed." followed by that
    // file's own headline. A single file keeps its failure unchanged.
    if (files.size() > 1 && firstFailure) {
      const std::string count = fmt::format("{} of {} VODs failed.", failed, files.size());
      some.failure = Failure{count + " " + firstFailure->summary, firstFailure->details,
                             count + " " + firstFailure->headline, firstFailure->reason};
    }
    return std::unexpected(std::move(some));
  }
  // Set before began() triggers the change callback, so a window reading videosReady() from there
  // sees the new count.
  status_.setVideosReady(files.size());
  status_.began(State::idle, fmt::format("finished {} VOD(s)", files.size()));
  status_.tell(Notice::Kind::finished, readyNotice(files.size(), cfg));
  return {};
}

JobResult Pipeline::doRunLatest(const Context& ctx) {
  auto prepared = prepareRun(ctx, true);
  if (!prepared) {
    return std::unexpected(prepared.error());
  }
  const Config& cfg = *prepared;
  // One VOD is known in advance, so no count is asked for, and the download's first report keeps
  // the number 1.
  status_.setVod(1, 1);
  status_.began(State::downloading, "latest VOD on " + cfg.channel);
  ASSIGN_OR_RETURN(const auto vod, downloadLatest(ctx, cfg, folders_, logf_, freeSpace()));
  if (auto r = processVod(ctx, cfg, vod); !r) {
    return alreadyShown(r.error());  // at the VOD's end
  }
  status_.setVideosReady(1);
  status_.began(State::idle, "finished latest VOD");
  status_.tell(Notice::Kind::finished, readyNotice(1, cfg));
  return {};
}

JobResult Pipeline::doRetryUploads(const Context& ctx) {
  const Config cfg = store_->get();
  // An empty queue counts as success. Neither the full settings check nor yt-dlp is needed on this
  // path.
  auto worked = uploads_.size() > 0 ? workQueue(ctx, cfg, true) : Result<void>();
  if (!worked) {
    JobError waiting(worked.error());
    // The step is named outright and the subject left empty, since the failure stands for the
    // queue and not for one file.
    waiting.failure = describeFailure(Step::uploading, std::string(), worked.error());
    // The size is read after the attempt, so uploads that went through are no longer counted.
    waiting.detail =
        fmt::format("{} upload(s) still waiting, first: {}", uploads_.size(), worked.error());
    return std::unexpected(std::move(waiting));
  }
  status_.began(State::idle, "no uploads waiting");
  return {};
}

Result<void> Pipeline::workQueue(const Context& ctx, const Config& cfg, bool always) {
  uploads_.readAgain();
  // Before an upload can leave the queue, which is what tells such a download apart.
  processor_.settleQueuedDownloads(cfg);
  return uploads_.workQueue(ctx, cfg, status_, always);
}

JobResult Pipeline::catalog(const Context& ctx, const Config& cfg) {
  status_.began(State::cataloging, cfg.channel);
  if (auto seeded = seedArchive(ctx, cfg, folders_, logf_); !seeded) {
    if (is(seeded.error(), errCatalogEmpty) && !ctx.done()) {
      // Not a failure of the run: an empty list, which the next run asks for again.
      logger_->log(seeded.error().text());
      status_.began(State::idle, "no VODs listed on " + cfg.channel);
      // The idle state set above must stay, so the error is marked as shown and record() leaves
      // the status alone.
      return alreadyShown(seeded.error());
    }
    return seeded;
  }
  logger_->logf("cataloged the existing VODs on {}; runs now download anything newer", cfg.channel);
  return {};
}

Result<Downloads> Pipeline::download(const Context& ctx, const Config& cfg,
                                     std::optional<Failure>& refusal) {
  status_.began(State::downloading, cfg.channel);
  // Only for the heading, "Downloading VOD 2 of 3": the download itself tells what went wrong,
  // and starts no yt-dlp without room.
  const bool room =
      requireFreeSpace(freeSpace(), pathFromUtf8(cfg.workDir), minDownloadSpace).has_value();
  // Without room the count is 0 and yt-dlp is not asked. When counting fails, the total stays
  // unknown and the download goes ahead.
  if (const auto count = room ? countNewVods(ctx, cfg, folders_, logf_) : Result<size_t>(0)) {
    // The 0 means that no VOD has begun: with a count of 3, the first item reported turns it into
    // 1 of 3.
    status_.setVod(0, *count);
  }
  ASSIGN_OR_RETURN(auto fetched, downloadNew(ctx, cfg, folders_, logf_, freeSpace()));
  {
    std::lock_guard lock(mu_);
    skipped_ = fetched.skipped;
  }
  if (fetched.refused) {
    // Described here, while the status still stands at the download and names its subject.
    refusal = status_.describe(*fetched.refused);
  }
  return fetched;
}

void Pipeline::cancel() {
  CancelFunc cancelJob;
  {
    std::lock_guard lock(mu_);
    // Copied so that the cancel function runs without `mu_`; with no job running it is empty and
    // nothing happens.
    cancelJob = cancel_;
  }
  if (cancelJob) {
    cancelJob();
  }
}

bool Pipeline::approve(double seconds) {
  return approval_.approve(seconds);
}

Result<void> Pipeline::regeneratePreview(const Context& ctx, double seconds) {
  // Works beside the job that waits for approval, so it does not ask for the slot, which that job
  // holds. The cut is a copy: if it is approved while the picture is being made, setPreview()
  // finds it gone and changes nothing.
  const auto cut = pending();
  if (!cut) {
    return Unexpected(Error("nothing is awaiting approval"));
  }
  const Config cfg = store_->get();
  const fs::path preview = pathFromUtf8(cfg.workDir) / "preview.jpg";
  RETURN_IF_ERROR(extractPreview(ctx, cfg, pathFromUtf8(cut->vodPath), seconds, preview));
  // From now on the cut names this preview, also when the first one could not be made.
  approval_.setPreview(cut->vodPath, pathToUtf8(preview));
  return {};
}

// `rewrite` runs with `mu_` held, so it must not call methods that take this lock, such as
// running() or secretStore(), or it would wait on itself.
Result<void> Pipeline::whileIdle(const std::function<Result<void>()>& rewrite,
                                 std::string_view refusal) {
  std::lock_guard lock(mu_);  // begin() waits for the rewrite
  if (running_) {
    return Unexpected(Error::wrap(errRunInProgress, std::string(refusal)));
  }
  return rewrite();
}

Result<void> Pipeline::forgetVod(const std::string& id) {
  return whileIdle([&] { return books_.forgetVod(id); });
}

Result<void> Pipeline::resetArchive() {
  return whileIdle([this] { return books_.resetArchive(); });
}

Result<std::vector<Candidate>> Pipeline::cleanupCandidates(WallClock::time_point now) {
  // whileIdle() passes back only success or an error, so the list is filled through the captured
  // reference.
  std::vector<Candidate> listed;
  RETURN_IF_ERROR(whileIdle(
      [&]() -> Result<void> {
        ASSIGN_OR_RETURN(listed, vantrel::cleanupCandidates(
                                     store_->get(), uploadQueuePath(folders_.config), now, logf_));
        return {};
      },
      filesInUse));
  return listed;
}

Result<void> Pipeline::deleteFiles(const std::vector<Candidate>& files) {
  return whileIdle([&] { return deleteCandidates(files, uploadQueuePath(folders_.config)); },
                   filesInUse);
}

bool Pipeline::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  // True at once when no job runs, false when the limit passes first. end() wakes the wait after
  // clearing `running_`.
  return idle_.wait_for(lock, limit, [this] { return !running_; });
}

bool Pipeline::waitIdle(const Context& ctx) {
  std::unique_lock lock(mu_);
  // The same wait, bounded by the context instead of a time limit.
  return ctx.waitUntil(lock, idle_, [this] { return !running_; });
}

}  // namespace vantrel
