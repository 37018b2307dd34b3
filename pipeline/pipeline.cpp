#include "pipeline/pipeline.h"

#include "app/text.h"
#include "media/detect.h"
#include "pipeline/cleanup.h"
#include "vods/bookkeeping.h"
#include "vods/channel.h"
#include "vods/download.h"

namespace vantrel {

std::string String(State state) {
  switch (state) {
    case StateIdle:
      return "idle";
    case StateCataloging:
      return "cataloging";
    case StateDownloading:
      return "downloading";
    case StateDetecting:
      return "detecting stream start";
    case StateAwaitingApproval:
      return "awaiting approval";
    case StateSplicing:
      return "splicing";
    case StateVerifying:
      return "verifying";
    case StateUploading:
      return "uploading to YouTube";
    case StateError:
      return "error";
  }
  return "unknown";
}

std::string formatDuration(std::chrono::milliseconds d) {
  if (d.count() % 1000 != 0 && d < std::chrono::seconds(1)) {
    return fmt::format("{}ms", d.count());
  }
  if (d.count() % 1000 == 0) {
    return fmt::format("{}s", d.count() / 1000);
  }
  return decimalText(static_cast<double>(d.count()) / 1000) + "s";
}

Pipeline::Pipeline(std::shared_ptr<ConfigStore> store_, std::shared_ptr<Logger> logger_)
    : store(std::move(store_)),
      logger(std::move(logger_)),
      logf(logger->logFunc()),
      uploads(std::make_shared<UploadQueue>(uploadQueuePath(), uploadedRecordPath(), logf)) {
  uploads->setOnChange([this] { notify(); });
}

void Pipeline::SetToolsReady(std::shared_ptr<Signal> ready) {
  std::lock_guard lock(mu);
  toolsReady = std::move(ready);
}

std::shared_ptr<Signal> Pipeline::ToolsReady() const {
  std::lock_guard lock(mu);
  return toolsReady;
}

void Pipeline::SetOnChange(std::function<void()> callback) {
  std::lock_guard lock(mu);
  onChange = std::move(callback);
}

void Pipeline::SetOnNotice(std::function<void(const Notice&)> callback) {
  std::lock_guard lock(mu);
  onNotice = std::move(callback);
}

std::pair<State, std::string> Pipeline::Status() const {
  std::lock_guard lock(mu);
  return {state, detail};
}

JobProgress Pipeline::CurrentProgress() const {
  std::lock_guard lock(mu);
  return jobProgress;
}

std::optional<Failure> Pipeline::LastFailure() const {
  std::lock_guard lock(mu);
  return failure;
}

bool Pipeline::Running() const {
  std::lock_guard lock(mu);
  return running;
}

std::optional<PendingCut> Pipeline::Pending() const {
  std::lock_guard lock(mu);
  return pending;
}

namespace {

Step stepOf(State state) {
  switch (state) {
    case StateCataloging:
      return Step::cataloging;
    case StateDownloading:
      return Step::downloading;
    case StateDetecting:
      return Step::scanning;
    case StateAwaitingApproval:
      return Step::approving;
    case StateSplicing:
      return Step::cutting;
    case StateVerifying:
      return Step::checking;
    case StateUploading:
      return Step::uploading;
    case StateIdle:
    case StateError:
      break;
  }
  return Step::none;
}

}  // namespace

void Pipeline::setState(State next, const std::string& text) {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu);
    state = next;
    detail = text;
    subject = text;
    jobProgress.step = stepOf(next);
    jobProgress.percent.reset();
    jobProgress.secondsLeft.reset();
    callback = onChange;
  }
  if (text.empty()) {
    logger->Log(String(next));
  } else {
    logger->Logf("{}: {}", String(next), text);
  }
  if (callback) {
    callback();
  }
}

void Pipeline::notify() {
  std::function<void()> callback;
  {
    std::lock_guard lock(mu);
    callback = onChange;
  }
  if (callback) {
    callback();
  }
}

void Pipeline::tell(Notice::Kind kind, const std::string& text) {
  std::function<void(const Notice&)> callback;
  {
    std::lock_guard lock(mu);
    callback = onNotice;
  }
  if (callback) {
    callback(Notice{kind, text});
  }
}

namespace {

std::string videosReady(size_t count, const Config& cfg) {
  return fmt::format("{} {} ready in {}", count, count == 1 ? "video" : "videos", cfg.OutputDir);
}

}  // namespace

void Pipeline::setStep(Step step) {
  {
    std::lock_guard lock(mu);
    jobProgress.step = step;
    jobProgress.percent.reset();
    jobProgress.secondsLeft.reset();
  }
  notify();
}

void Pipeline::setVod(size_t vod, size_t vods) {
  std::lock_guard lock(mu);
  jobProgress.vod = vod;
  jobProgress.vods = vods;
}

void Pipeline::progress(const vantrel::Progress& report) {
  {
    std::lock_guard lock(mu);
    detail = report.text;
    jobProgress.percent = report.percent;
    jobProgress.secondsLeft = report.secondsLeft;
  }
  notify();
}

std::optional<Context> Pipeline::begin(const Context& parent) {
  std::lock_guard lock(mu);
  if (running) {
    return std::nullopt;
  }
  auto [job, cancelJob] = Context::withCancel(parent);
  running = true;
  cancel = cancelJob;
  uploadQuotaUsed = false;
  jobProgress = {};
  failure.reset();
  return withProgress(job, [this](const vantrel::Progress& report) { progress(report); });
}

void Pipeline::end() {
  std::lock_guard lock(mu);
  if (cancel) {
    cancel();
    cancel = nullptr;
  }
  running = false;
  pending.reset();
  jobProgress = {};
  idle_.notify_all();
}

Result<void> Pipeline::settle(const Context& job, Result<void> result) {
  if (!result && job.done()) {
    setState(StateIdle, "cancelled");
    return Unexpected(errCanceled);
  }
  return result;
}

void Pipeline::setError(const Context& job, const Error& err) {
  if (!job.done()) {
    {
      std::lock_guard lock(mu);
      failure = describeFailure(jobProgress.step, subject, err);
    }
    setState(StateError, err.text());
    // A tool's whole error output, once, below the summary.
    const std::string detail = err.logDetail();
    for (const auto line : splitOn(detail, '\n')) {
      if (!line.empty()) {
        logger->Log(std::string(line));
      }
    }
  }
}

Result<void> Pipeline::waitTools(const Context& ctx) {
  std::shared_ptr<Signal> ready;
  {
    std::lock_guard lock(mu);
    ready = toolsReady;
  }
  if (!ready) {
    return {};
  }
  return ready->wait(ctx);
}

Result<void> Pipeline::runJob(const Context& ctx, Result<void> (Pipeline::*job)(const Context&)) {
  if (!ctx.valid()) {
    return Unexpected(Error("nil context"));
  }
  auto jobCtx = begin(ctx);
  if (!jobCtx) {
    return Unexpected(Error("a run is already in progress"));
  }
  auto result = settle(*jobCtx, (this->*job)(*jobCtx));
  end();
  if (!result && !is(result.error(), errCanceled)) {
    const auto failed = LastFailure();
    tell(Notice::Kind::failed, failed ? failed->summary : result.error().text());
  }
  return result;
}

Result<void> Pipeline::Run(const Context& ctx) {
  return runJob(ctx, &Pipeline::doRun);
}

Result<void> Pipeline::RunLatest(const Context& ctx) {
  return runJob(ctx, &Pipeline::doRunLatest);
}

Result<void> Pipeline::RetryUploads(const Context& ctx) {
  return runJob(ctx, &Pipeline::doRetryUploads);
}

size_t Pipeline::UploadsWaiting() const {
  return uploads->size();
}

std::map<std::string, UploadMark> Pipeline::UploadMarks() const {
  return uploads->marks();
}

std::map<std::string, UploadNote> Pipeline::UploadNotes() const {
  return uploads->notes();
}

Result<void> Pipeline::Catalog(const Context& ctx) {
  if (!ctx.valid()) {
    return Unexpected(Error("nil context"));
  }
  auto job = begin(ctx);
  if (!job) {
    return Unexpected(Error("a run is already in progress"));
  }
  auto result = [&]() -> Result<void> {
    const Config cfg = store->Get();
    if (cfg.Channel.empty()) {
      return Unexpected(Error("channel is not set"));
    }
    if (auto login = requireTwitchLogin(cfg.Channel); !login) {
      return login;
    }
    if (auto ready = waitTools(*job); !ready) {
      return settle(*job, ready);
    }
    auto cataloged = catalog(*job, cfg);
    if (cataloged) {
      setState(StateIdle, "catalog of " + cfg.Channel + " finished");
    }
    return settle(*job, cataloged);
  }();
  end();
  return result;
}

Result<Config> Pipeline::validConfig() {
  Config cfg = store->Get();
  const auto problems = cfg.Validate();
  if (!problems.empty()) {
    setState(StateError, "configuration incomplete: " + join(problems, "; "));
    return Unexpected(Error("configuration incomplete"));
  }
  return cfg;
}

Result<void> Pipeline::doRun(const Context& ctx) {
  ASSIGN_OR_RETURN(auto cfg, validConfig());
  removeStaleTemporaries(cfg, logf);
  if (auto ready = waitTools(ctx); !ready) {
    return ready;
  }
  if (auto worked = workQueue(ctx, cfg); !worked && ctx.done()) {
    return worked;
  }
  if (!IsChannelScanned(cfg.Channel)) {
    if (auto cataloged = catalog(ctx, cfg); !cataloged) {
      return cataloged;
    }
  }
  ASSIGN_OR_RETURN(auto fetched, download(ctx, cfg));
  if (fetched.files.empty()) {
    if (fetched.refused) {
      return Unexpected(*fetched.refused);
    }
    setState(StateIdle, "no new VODs");
    return {};
  }
  auto processed = processAll(ctx, cfg, fetched.files);
  if (processed && fetched.refused) {
    // The VODs that were there are done; the Dashboard still has to say what is missing.
    setState(StateError, fetched.refused->text());
    return Unexpected(*fetched.refused);
  }
  return processed;
}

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
        firstFailure = LastFailure();
      }
    }
  }
  if (failed > 0) {
    if (files.size() > 1 && firstFailure) {
      std::lock_guard lock(mu);
      const std::string count = fmt::format("{} of {} VODs failed.", failed, files.size());
      failure = Failure{count + " " + firstFailure->summary, firstFailure->details,
                        count + " " + firstFailure->headline, firstFailure->reason};
    }
    setState(StateError,
             fmt::format("{} of {} VOD(s) failed, first: {}", failed, files.size(), *first));
    return Unexpected(*first);
  }
  setState(StateIdle, fmt::format("finished {} VOD(s)", files.size()));
  tell(Notice::Kind::finished, videosReady(files.size(), cfg));
  return {};
}

Result<void> Pipeline::doRunLatest(const Context& ctx) {
  ASSIGN_OR_RETURN(auto cfg, validConfig());
  removeStaleTemporaries(cfg, logf);
  if (auto ready = waitTools(ctx); !ready) {
    return ready;
  }
  if (auto worked = workQueue(ctx, cfg); !worked && ctx.done()) {
    return worked;
  }
  setVod(1, 1);
  setState(StateDownloading, "latest VOD on " + cfg.Channel);
  auto vod = DownloadLatest(ctx, cfg, logf, freeSpace);
  if (!vod) {
    setError(ctx, vod.error());
    return Unexpected(vod.error());
  }
  if (auto r = processOne(ctx, cfg, *vod); !r) {
    return r;
  }
  setState(StateIdle, "finished latest VOD");
  tell(Notice::Kind::finished, videosReady(1, cfg));
  return {};
}

Result<void> Pipeline::doRetryUploads(const Context& ctx) {
  const Config cfg = store->Get();
  auto worked = uploads->size() > 0 ? workQueue(ctx, cfg, true) : Result<void>();
  if (!worked) {
    if (!ctx.done()) {
      {
        std::lock_guard lock(mu);
        failure = describeFailure(Step::uploading, std::string(), worked.error());
      }
      setState(StateError, fmt::format("{} upload(s) still waiting, first: {}", uploads->size(),
                                       worked.error()));
    }
    return worked;
  }
  setState(StateIdle, "no uploads waiting");
  return {};
}

Result<void> Pipeline::workQueue(const Context& ctx, const Config& cfg, bool always) {
  // Before an upload can leave the queue, which is what tells such a download apart.
  settleQueuedDownloads(cfg);
  if (!cfg.AutoUpload && !always) {
    return {};
  }
  std::optional<Error> first;
  for (const auto& entry : uploads->entries()) {
    setState(StateUploading, uploadDetail(pathFromUtf8(entry.file), titleToSend(entry)));
    auto r = uploadEntry(ctx, cfg, entry);
    if (r) {
      continue;
    }
    if (ctx.done()) {
      return r;
    }
    first = first.value_or(r.error());
    if (is(r.error(), errUploadQuota)) {
      break;
    }
  }
  if (first) {
    return Unexpected(*first);
  }
  return {};
}

Result<void> Pipeline::uploadEntry(const Context& ctx, const Config& cfg,
                                   const UploadEntry& entry) {
  if (!uploadQuotaUsed) {
    Uploader uploader(uploads, newYouTubeClient(cfg), logf, uploadRetry);
    auto r = uploader.upload(ctx, entry);
    if (r) {
      return {};
    }
    if (!is(r.error(), errUploadQuota)) {
      if (needsSignIn(r.error())) {
        tell(Notice::Kind::signInNeeded,
             "YouTube needs you to sign in again: open Settings and press Connect YouTube");
      }
      return Unexpected(r.error());
    }
    uploadQuotaUsed = true;
    tell(Notice::Kind::quotaUsed, fmt::format("The YouTube upload quota is used up for today; {} "
                                              "video(s) will be uploaded on the next run",
                                              uploads->size()));
  }
  logger->Logf(
      "YouTube upload quota is used up for today; {} video(s) will be uploaded on the "
      "next run",
      uploads->size());
  return Unexpected(errUploadQuota);
}

Result<void> Pipeline::catalog(const Context& ctx, const Config& cfg) {
  setState(StateCataloging, cfg.Channel);
  if (auto seeded = SeedArchive(ctx, cfg, logf); !seeded) {
    setError(ctx, seeded.error());
    return seeded;
  }
  logger->Logf("cataloged the existing VODs on {}; runs now download anything newer", cfg.Channel);
  return {};
}

Result<Downloads> Pipeline::download(const Context& ctx, const Config& cfg) {
  setState(StateDownloading, cfg.Channel);
  auto fetched = DownloadNew(ctx, cfg, logf, freeSpace);
  if (!fetched) {
    setError(ctx, fetched.error());
  } else if (fetched->refused) {
    setError(ctx, *fetched->refused);
  }
  return fetched;
}

void Pipeline::Cancel() {
  CancelFunc cancelJob;
  {
    std::lock_guard lock(mu);
    cancelJob = cancel;
  }
  if (cancelJob) {
    cancelJob();
  }
}

bool Pipeline::Approve(double seconds) {
  {
    std::lock_guard lock(approveMu);
    if (!approvalWaiting || approved) {
      return false;
    }
    approved = seconds;
  }
  approveCv.notify_all();
  return true;
}

Result<double> Pipeline::waitForApproval(const Context& ctx, const PendingCut& cut) {
  {
    std::lock_guard lock(mu);
    pending = cut;
  }
  const std::string waiting = fmt::format(
      "{} at {}", pathToUtf8(pathFromUtf8(cut.VodPath).filename()), formatTimestamp(cut.Cut));
  setState(StateAwaitingApproval, waiting);
  tell(Notice::Kind::approvalWaiting,
       "The stream start of " + waiting + " waits for your approval");
  std::unique_lock lock(approveMu);
  approved.reset();
  approvalWaiting = true;
  const bool got = ctx.waitUntil(lock, approveCv, [this] { return approved.has_value(); });
  approvalWaiting = false;
  if (!got) {
    approved.reset();
    return Unexpected(ctx.err().value_or(errCanceled));
  }
  const double seconds = *approved;
  approved.reset();
  lock.unlock();
  {
    std::lock_guard stateLock(mu);
    pending.reset();
  }
  return seconds;
}

Result<void> Pipeline::RegeneratePreview(const Context& ctx, double seconds) {
  const auto cut = Pending();
  if (!cut) {
    return Unexpected(Error("nothing is awaiting approval"));
  }
  const Config cfg = store->Get();
  return ExtractPreview(ctx, cfg, pathFromUtf8(cut->VodPath), seconds,
                        pathFromUtf8(cfg.WorkDir) / "preview.jpg");
}

Result<void> Pipeline::whileIdle(const std::function<Result<void>()>& rewrite) {
  std::lock_guard lock(mu);  // begin() waits for the rewrite
  if (running) {
    return Unexpected(
        Error("a run is in progress and may be adding to the download archive; try again when it "
              "has finished"));
  }
  return rewrite();
}

Result<void> Pipeline::ForgetVOD(const std::string& id) {
  return whileIdle([&] { return vantrel::ForgetVOD(id); });
}

Result<void> Pipeline::ResetArchive() {
  return whileIdle([] { return vantrel::ResetArchive(); });
}

bool Pipeline::WaitIdle(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu);
  return idle_.wait_for(lock, limit, [this] { return !running; });
}

}  // namespace vantrel
