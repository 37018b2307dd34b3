/*
 * Runs one job at a time, from readying yt-dlp through waiting uploads to cataloging, downloading
 * and processing VODs, and reports its state to callbacks. runJob() frames most jobs as begin(),
 * the work, settle(), end() and a notice on failure; the public catalog() does its own framing.
 * State, progress and failure lie under mu_, and callbacks are copied out and called after it is
 * released. Approvals are handed over under a second lock, approveMu_.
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

std::string string(State state) {
  switch (state) {
    case State::idle:
      return "idle";
    case State::cataloging:
      return "cataloging";
    case State::downloading:
      return "downloading";
    case State::detecting:
      return "detecting stream start";
    case State::awaitingApproval:
      return "awaiting approval";
    case State::splicing:
      return "splicing";
    case State::verifying:
      return "verifying";
    case State::uploading:
      return "uploading to YouTube";
    case State::error:
      return "error";
  }
  return "unknown";
}

// The initializers rely on the order of the members in the class: logf_ needs logger_, while
// books_ and uploads_ need folders_. The client factory asks secretStore() at each call, so a
// store set later is used by the next client made.
Pipeline::Pipeline(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
                   Folders folders)
    : newYouTubeClient(
          [this](const Config& cfg) { return vantrel::newYouTubeClient(cfg, secretStore()); }),
      store_(std::move(store)),
      logger_(std::move(logger)),
      logf_(logger_->logFunc()),
      folders_(std::move(folders)),
      books_(folders_.config),
      uploads_(std::make_shared<UploadQueue>(uploadQueuePath(folders_.config),
                                             uploadedRecordPath(folders_.config), logf_)) {
  // notify() locks mu_, so a thread that holds mu_ must not change the queue.
  uploads_->setOnChange([this] { notify(); });
  secrets_ = tokenFileStore(folders_.config);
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

void Pipeline::setOnChange(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  onChange_ = std::move(callback);
}

void Pipeline::setOnNotice(std::function<void(const Notice&)> callback) {
  std::lock_guard lock(mu_);
  onNotice_ = std::move(callback);
}

std::pair<State, std::string> Pipeline::status() const {
  std::lock_guard lock(mu_);
  return {state_, detail_};
}

JobProgress Pipeline::currentProgress() const {
  std::lock_guard lock(mu_);
  return jobProgress_;
}

std::optional<Failure> Pipeline::lastFailure() const {
  std::lock_guard lock(mu_);
  return failure_;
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
  std::lock_guard lock(mu_);
  return pending_;
}

namespace {

Step stepOf(State state) {
  switch (state) {
    case State::cataloging:
      return Step::cataloging;
    case State::downloading:
      return Step::downloading;
    case State::detecting:
      return Step::scanning;
    case State::awaitingApproval:
      return Step::approving;
    case State::splicing:
      return Step::cutting;
    case State::verifying:
      return Step::checking;
    case State::uploading:
      return Step::uploading;
    case State::idle:
    case State::error:
      break;
  }
  return Step::none;
}

}  // namespace

// Starts a state with the percentage and time left of the one before dropped. The text goes to
// both detail_ and subject_: progress() later overwrites detail_, while subject_ keeps naming what
// the state works on. The callback runs after the lock is released, so it may itself call status()
// or currentProgress().
void Pipeline::setState(State next, const std::string& text) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu_);
    state_ = next;
    detail_ = text;
    subject_ = text;
    jobProgress_.step = stepOf(next);
    jobProgress_.percent.reset();
    jobProgress_.secondsLeft.reset();
    callback = onChange_;
  }
  if (text.empty()) {
    logger_->log(string(next));
  } else {
    logger_->logf("{}: {}", string(next), text);
  }
  if (callback) {
    callback();
  }
}

void Pipeline::notify() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu_);
    callback = onChange_;
  }
  if (callback) {
    callback();
  }
}

void Pipeline::tell(Notice::Kind kind, const std::string& text) {
  std::function<void(const Notice&)> callback;
  {
    std::lock_guard lock(mu_);
    callback = onNotice_;
  }
  if (callback) {
    callback(Notice{kind, text});
  }
}

namespace {

std::string videosReady(size_t count, const Config& cfg) {
  return fmt::format("{} {} ready in {}", count, count == 1 ? "video" : "videos", cfg.outputDir);
}

}  // namespace

void Pipeline::setStep(Step step) {
  {
    std::lock_guard lock(mu_);
    jobProgress_.step = step;
    jobProgress_.percent.reset();
    jobProgress_.secondsLeft.reset();
  }
  notify();
}

void Pipeline::setVod(size_t vod, size_t vods) {
  std::lock_guard lock(mu_);
  jobProgress_.vod = vod;
  jobProgress_.vods = vods;
}

void Pipeline::progress(const vantrel::Progress& report) {
  {
    std::lock_guard lock(mu_);
    detail_ = report.text;
    jobProgress_.percent = report.percent;
    jobProgress_.secondsLeft = report.secondsLeft;
  }
  notify();
}

// Claims the engine for one job, or gives nothing when one is running. The check and the claim
// share one hold of mu_, so two callers cannot both pass. The quota and sign-in marks are cleared
// too, so a new job asks YouTube again. Each successful call needs a matching end(), or later jobs
// are refused.
std::optional<Context> Pipeline::begin(const Context& parent) {
  std::lock_guard lock(mu_);
  if (running_) {
    return std::nullopt;
  }
  auto [job, cancelJob] = Context::withCancel(parent);
  running_ = true;
  cancel_ = cancelJob;
  uploadQuotaUsed_ = false;
  uploadSignIn_.reset();
  jobProgress_ = {};
  failure_.reset();
  skipped_.clear();
  return withProgress(job, [this](const vantrel::Progress& report) { progress(report); });
}

// Cancels the job's context even after a success, which is why settle() has to run first: from
// here on any error would pass for a cancel. failure_ and the state stay, so lastFailure() still
// answers until the next begin().
void Pipeline::end() {
  std::lock_guard lock(mu_);
  if (cancel_) {
    cancel_();
    cancel_ = nullptr;
  }
  running_ = false;
  pending_.reset();
  jobProgress_ = {};
  idle_.notify_all();
}

// Tells a cancel from a failure: an error that comes out once the context is done becomes
// errCanceled, with the state idle. A job that succeeded before the cancel took hold keeps its
// success.
Result<void> Pipeline::settle(const Context& job, Result<void> result) {
  if (!result && job.done()) {
    setState(State::idle, "cancelled");
    return Unexpected(errCanceled);
  }
  return result;
}

void Pipeline::setError(const Context& job, const Error& err) {
  if (!job.done()) {
    {
      std::lock_guard lock(mu_);
      // Described before setState(), which sets the step to none and subject_ to the error's text.
      // With the step downloading and the subject "somechannel" the headline is "Downloading
      // somechannel failed"; after setState() it would be "The run failed".
      failure_ = describeFailure(jobProgress_.step, subject_, err);
    }
    // One line: a tool's whole error output is kept for Details (failure_), not the log.
    setState(State::error, err.text());
  }
}

Result<void> Pipeline::waitTools(const Context& ctx) {
  std::shared_ptr<Signal> ready;
  {
    std::lock_guard lock(mu_);
    ready = toolsReady_;
  }
  if (!ready) {
    return {};
  }
  return ready->wait(ctx);
}

Result<void> Pipeline::runJob(const Context& ctx,
                              const std::function<Result<void>(const Context&)>& job) {
  if (!ctx.valid()) {
    return Unexpected(Error("nil context"));
  }
  auto jobCtx = begin(ctx);
  if (!jobCtx) {
    return Unexpected(errRunInProgress);
  }
  auto result = settle(*jobCtx, job(*jobCtx));
  end();
  // A cancel sends no notice. Some failures leave failure_ unset, such as incomplete settings; the
  // notice then carries the error's own text.
  if (!result && !is(result.error(), errCanceled)) {
    const auto failed = lastFailure();
    tell(Notice::Kind::failed, failed ? failed->summary : result.error().text());
  }
  return result;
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

Result<Config> Pipeline::readyYtdlp(const Context& ctx, Config cfg, bool byHand) {
  std::shared_ptr<YtdlpUpkeep> upkeep;
  {
    std::lock_guard lock(mu_);
    upkeep = ytdlpUpkeep_;
  }
  // Upkeep only prepares the ground: whether a usable copy exists is decided by findYtdlp() below.
  // `cfg` is this call's own copy, so the chosen path is not written to the store.
  if (upkeep) {
    upkeep->keep(ctx, cfg, logf_, byHand ? ytdlpFreshForByHand : ytdlpFreshFor);
  }
  if (auto done = ctx.err()) {
    return Unexpected(*done);
  }
  // The whole job runs the copy chosen here, also if another turns up meanwhile.
  ASSIGN_OR_RETURN(
      cfg.ytdlpPath,
      findYtdlp(ctx, cfg, upkeep ? upkeep->places() : YtdlpPlaces::with(folders_.managedBin)));
  return cfg;
}

Result<Config> Pipeline::readyJobYtdlp(const Context& ctx, const Config& cfg, bool byHand) {
  auto ready = readyYtdlp(ctx, cfg, byHand);
  if (!ready) {
    setError(ctx, ready.error());
  }
  return ready;
}

size_t Pipeline::uploadsWaiting() const {
  return uploads_->size();
}

std::map<std::string, UploadMark> Pipeline::uploadMarks() const {
  return uploads_->marks();
}

std::map<std::string, UploadNote> Pipeline::uploadNotes() const {
  return uploads_->notes();
}

// Goes without runJob(), so a failure here sends no notice. It asks for a channel but does not
// call validate(), so other gaps in the settings do not stop it at this point.
Result<void> Pipeline::catalog(const Context& ctx) {
  if (!ctx.valid()) {
    return Unexpected(Error("nil context"));
  }
  auto job = begin(ctx);
  if (!job) {
    return Unexpected(errRunInProgress);
  }
  // The lambda lets each early return pass through the one end() after it; without that call
  // running_ would stay true.
  auto result = [&]() -> Result<void> {
    const Config cfg = store_->get();
    if (cfg.channel.empty()) {
      return Unexpected(Error("channel is not set"));
    }
    if (auto login = requireTwitchLogin(cfg.channel); !login) {
      return login;
    }
    if (auto ready = waitTools(*job); !ready) {
      return settle(*job, ready);
    }
    auto withYtdlp = readyJobYtdlp(*job, cfg, true);
    if (!withYtdlp) {
      return settle(*job, Unexpected(withYtdlp.error()));
    }
    auto cataloged = catalog(*job, *withYtdlp);
    if (cataloged) {
      setState(State::idle, "catalog of " + cfg.channel + " finished");
    }
    return settle(*job, cataloged);
  }();
  end();
  return result;
}

Result<Config> Pipeline::validConfig() {
  Config cfg = store_->get();
  const auto problems = cfg.validate();
  if (!problems.empty()) {
    setState(State::error, "configuration incomplete: " + join(problems, "; "));
    return Unexpected(Error("configuration incomplete"));
  }
  return cfg;
}

Result<void> Pipeline::doRun(const Context& ctx, bool byHand) {
  ASSIGN_OR_RETURN(auto cfg, validConfig());
  removeStaleTemporaries(cfg, logf_);
  if (auto ready = waitTools(ctx); !ready) {
    return ready;
  }
  ASSIGN_OR_RETURN(cfg, readyJobYtdlp(ctx, cfg, byHand));
  // An upload that fails here does not keep new VODs from being fetched; only a cancel ends the
  // run.
  if (auto worked = workQueue(ctx, cfg); !worked && ctx.done()) {
    return worked;
  }
  if (!books_.isChannelScanned(cfg.channel)) {
    if (auto cataloged = catalog(ctx, cfg); !cataloged) {
      // Nothing is downloaded before a catalog has listed the channel's VODs.
      return is(cataloged.error(), errCatalogEmpty) && !ctx.done() ? Result<void>() : cataloged;
    }
  }
  ASSIGN_OR_RETURN(auto fetched, download(ctx, cfg));
  if (fetched.files.empty()) {
    if (fetched.refused) {
      return Unexpected(*fetched.refused);
    }
    setState(State::idle, "no new VODs");
    return {};
  }
  auto processed = processAll(ctx, cfg, fetched.files);
  // processAll() has just set the state to idle, so the refusal has to be shown again. setError()
  // would not do: the step is none by now, and it would build a failure headed "The run failed".
  if (processed && fetched.refused) {
    // The VODs that were there are done; the Dashboard still has to say what is missing.
    setState(State::error, fetched.refused->text());
    return Unexpected(*fetched.refused);
  }
  return processed;
}

// One failed VOD does not stop the others; only a cancel does. The first error and its failure are
// kept aside because a later VOD's failure can overwrite failure_.
Result<void> Pipeline::processAll(const Context& ctx, const Config& cfg,
                                  const std::vector<fs::path>& files) {
  size_t failed = 0;
  std::optional<Error> first;
  std::optional<Failure> firstFailure;
  for (size_t i = 0; i < files.size(); ++i) {
    setVod(i + 1, files.size());
    auto r = processOne(ctx, cfg, files[i]);
    if (!r) {
      if (ctx.done()) {
        return r;
      }
      ++failed;
      if (!first) {
        first = r.error();
        firstFailure = lastFailure();
      }
    }
  }
  if (failed > 0) {
    // When the first and third of 3 files fail, the summary starts "2 of 3 VODs failed." and goes
    // on with the first one's summary. A single file keeps its own failure unchanged.
    if (files.size() > 1 && firstFailure) {
      // This lock has to end with the block, since setState() locks mu_ again.
      std::lock_guard lock(mu_);
      const std::string count = fmt::format("{} of {} VODs failed.", failed, files.size());
      failure_ = Failure{count + " " + firstFailure->summary, firstFailure->details,
                         count + " " + firstFailure->headline, firstFailure->reason};
    }
    setState(State::error,
             fmt::format("{} of {} VOD(s) failed, first: {}", failed, files.size(), *first));
    return Unexpected(*first);
  }
  setState(State::idle, fmt::format("finished {} VOD(s)", files.size()));
  tell(Notice::Kind::finished, videosReady(files.size(), cfg));
  return {};
}

Result<void> Pipeline::doRunLatest(const Context& ctx) {
  ASSIGN_OR_RETURN(auto cfg, validConfig());
  removeStaleTemporaries(cfg, logf_);
  if (auto ready = waitTools(ctx); !ready) {
    return ready;
  }
  ASSIGN_OR_RETURN(cfg, readyJobYtdlp(ctx, cfg, true));
  if (auto worked = workQueue(ctx, cfg); !worked && ctx.done()) {
    return worked;
  }
  setVod(1, 1);
  setState(State::downloading, "latest VOD on " + cfg.channel);
  auto vod = downloadLatest(ctx, cfg, folders_, logf_, freeSpace);
  if (!vod) {
    setError(ctx, vod.error());
    return Unexpected(vod.error());
  }
  if (auto r = processOne(ctx, cfg, *vod); !r) {
    return r;
  }
  setState(State::idle, "finished latest VOD");
  tell(Notice::Kind::finished, videosReady(1, cfg));
  return {};
}

Result<void> Pipeline::doRetryUploads(const Context& ctx) {
  const Config cfg = store_->get();
  // The `true` uploads even when autoUpload is off, because the user asked for it.
  auto worked = uploads_->size() > 0 ? workQueue(ctx, cfg, true) : Result<void>();
  if (!worked) {
    if (!ctx.done()) {
      {
        std::lock_guard lock(mu_);
        // No subject is given, since more than one file may have failed: the headline is
        // "Uploading failed".
        failure_ = describeFailure(Step::uploading, std::string(), worked.error());
      }
      setState(State::error, fmt::format("{} upload(s) still waiting, first: {}", uploads_->size(),
                                         worked.error()));
    }
    return worked;
  }
  setState(State::idle, "no uploads waiting");
  return {};
}

Result<void> Pipeline::workQueue(const Context& ctx, const Config& cfg, bool always) {
  // A queue file that could not be read may be readable now; each job's log says when not.
  (void)uploads_->readAgain();
  // Before an upload can leave the queue, which is what tells such a download apart.
  settleQueuedDownloads(cfg);
  if (!cfg.autoUpload && !always) {
    return {};
  }
  std::optional<Error> first;
  for (const auto& entry : uploads_->entries()) {
    setState(State::uploading, uploadDetail(pathFromUtf8(entry.file), titleToSend(entry)));
    auto r = uploadEntry(ctx, cfg, entry);
    if (r) {
      continue;
    }
    if (ctx.done()) {
      return r;
    }
    first = first.value_or(r.error());
    // Quota and sign-in end the loop because uploadEntry() would refuse the remaining entries of
    // this job too; another error only skips its entry. If the first of three entries fails on the
    // network, the second uploads and the third meets the quota, the error returned is still the
    // first one's.
    if (is(r.error(), errUploadQuota) || needsSignIn(r.error())) {
      break;
    }
  }
  if (first) {
    return Unexpected(*first);
  }
  return {};
}

// The first entry that meets the quota or a needed sign-in sets a mark that lasts until the next
// begin(), and sends the notice. Later calls in the same job do not reach YouTube; they log the
// reason and return the same kind of error. Another error sets no mark, so the next entry is
// tried.
Result<void> Pipeline::uploadEntry(const Context& ctx, const Config& cfg,
                                   const UploadEntry& entry) {
  static const std::string signIn =
      "YouTube needs you to sign in again: open Settings and press Connect YouTube";
  if (!uploadQuotaUsed_ && !uploadSignIn_) {
    Uploader uploader(uploads_, newYouTubeClient(cfg), logf_, uploadRetry);
    auto r = uploader.upload(ctx, entry);
    if (r) {
      return {};
    }
    if (needsSignIn(r.error())) {
      uploadSignIn_ = r.error();
      tell(Notice::Kind::signInNeeded, signIn);
    } else if (is(r.error(), errUploadQuota)) {
      uploadQuotaUsed_ = true;
      tell(Notice::Kind::quotaUsed, fmt::format("The YouTube upload quota is used up for today; {} "
                                                "video(s) will be uploaded on the next run",
                                                uploads_->size()));
    } else {
      return Unexpected(r.error());
    }
  }
  if (uploadSignIn_) {
    logger_->logf("{} upload(s) wait: {}", uploads_->size(), signIn);
    return Unexpected(*uploadSignIn_);
  }
  logger_->logf(
      "YouTube upload quota is used up for today; {} video(s) will be uploaded on the "
      "next run",
      uploads_->size());
  return Unexpected(errUploadQuota);
}

// An empty catalog is returned as an error although the state is idle: doRun() needs it to stop
// before downloading, and turns it into a success.
Result<void> Pipeline::catalog(const Context& ctx, const Config& cfg) {
  setState(State::cataloging, cfg.channel);
  if (auto seeded = seedArchive(ctx, cfg, folders_, logf_); !seeded) {
    if (is(seeded.error(), errCatalogEmpty) && !ctx.done()) {
      // Not a failure of the run: an empty list, which the next run asks for again.
      logger_->log(seeded.error().text());
      setState(State::idle, "no VODs listed on " + cfg.channel);
      return seeded;
    }
    setError(ctx, seeded.error());
    return seeded;
  }
  logger_->logf("cataloged the existing VODs on {}; runs now download anything newer", cfg.channel);
  return {};
}

// A refusal is not a failed result: it is shown at once through setError(), while the files that
// did arrive are still returned for processing.
Result<Downloads> Pipeline::download(const Context& ctx, const Config& cfg) {
  setState(State::downloading, cfg.channel);
  auto fetched = downloadNew(ctx, cfg, folders_, logf_, freeSpace);
  if (!fetched) {
    setError(ctx, fetched.error());
    return fetched;
  }
  {
    std::lock_guard lock(mu_);
    skipped_ = fetched->skipped;
  }
  if (fetched->refused) {
    setError(ctx, *fetched->refused);
  }
  return fetched;
}

// Only asks the job to stop; waitIdle() tells when it has. With no job running cancel_ is empty
// and nothing happens.
void Pipeline::cancel() {
  CancelFunc cancelJob;
  {
    std::lock_guard lock(mu_);
    cancelJob = cancel_;
  }
  if (cancelJob) {
    cancelJob();
  }
}

// The first time given wins: until the job has taken it, a second call returns false. The time is
// not checked against the VOD's length here.
bool Pipeline::approve(double seconds) {
  {
    std::lock_guard lock(approveMu_);
    if (!approvalWaiting_ || approved_) {
      return false;
    }
    approved_ = seconds;
  }
  approveCv_.notify_all();
  return true;
}

// pending_ is set before setState(), so that the change callback already finds the cut. The time
// that approve() leaves in approved_ is read and cleared here, so it cannot serve a later VOD.
Result<double> Pipeline::waitForApproval(const Context& ctx, const PendingCut& cut) {
  {
    std::lock_guard lock(mu_);
    pending_ = cut;
  }
  const std::string waiting = fmt::format(
      "{} at {}", pathToUtf8(pathFromUtf8(cut.vodPath).filename()), formatTimestamp(cut.cut));
  setState(State::awaitingApproval, waiting);
  tell(Notice::Kind::approvalWaiting,
       "The stream start of " + waiting + " waits for your approval");
  std::unique_lock lock(approveMu_);
  approved_.reset();
  approvalWaiting_ = true;
  const bool got = ctx.waitUntil(lock, approveCv_, [this] { return approved_.has_value(); });
  approvalWaiting_ = false;
  // The context ended first. pending_ is left as it is; end() clears it.
  if (!got) {
    approved_.reset();
    return Unexpected(ctx.err().value_or(errCanceled));
  }
  const double seconds = *approved_;
  approved_.reset();
  // Released before mu_ is taken, so this thread does not hold both locks at once.
  lock.unlock();
  {
    std::lock_guard stateLock(mu_);
    pending_.reset();
  }
  return seconds;
}

Result<void> Pipeline::regeneratePreview(const Context& ctx, double seconds) {
  const auto cut = pending();
  if (!cut) {
    return Unexpected(Error("nothing is awaiting approval"));
  }
  const Config cfg = store_->get();
  // The same file is written each time, so the path need not change with a new picture; the
  // notify() at the end is what tells of it.
  const fs::path preview = pathFromUtf8(cfg.workDir) / "preview.jpg";
  RETURN_IF_ERROR(extractPreview(ctx, cfg, pathFromUtf8(cut->vodPath), seconds, preview));
  {
    // From now on the cut names this preview, also when the first one could not be made.
    std::lock_guard lock(mu_);
    // The extraction ran without the lock, so the cut may have been approved or cancelled
    // meanwhile, or another VOD may be waiting. The preview is then not attached.
    if (!pending_ || pending_->vodPath != cut->vodPath) {
      return {};
    }
    pending_->preview = pathToUtf8(preview);
  }
  notify();
  return {};
}

// `rewrite` runs with mu_ held and must not call anything that locks it, such as status(),
// setState() or notify(): std::mutex is not recursive. Other threads asking for the status wait
// until it is done. The refusal wraps errRunInProgress, so the cause stays with the longer text.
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
  std::vector<Candidate> listed;
  RETURN_IF_ERROR(whileIdle(
      [&]() -> Result<void> {
        // The qualifier picks the free function; the bare name would find this method.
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

// Gives true at once when nothing runs. True means that end() was reached: runJob() may still be
// sending its failure notice, so the job's thread need not have returned yet.
bool Pipeline::waitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  return idle_.wait_for(lock, limit, [this] { return !running_; });
}

bool Pipeline::waitIdle(const Context& ctx) {
  std::unique_lock lock(mu_);
  return ctx.waitUntil(lock, idle_, [this] { return !running_; });
}

}  // namespace vantrel
