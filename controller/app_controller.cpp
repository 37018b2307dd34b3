/*
 * Stands between the user interface and the pipeline, scheduler, logger and settings store. Some
 * calls go straight through; longer work runs as a task that gets copies of the settings and
 * shared pointers, and hands its result back as a posted function, which emits the signal on the
 * controller's thread. Tasks use the controller itself only inside what they post, so members such
 * as preparingIntro_ and signingIn_ need no lock. Settings are written to the file before they go
 * into the store, so a failed save leaves the running settings as they were.
 */
#include "controller/app_controller.h"

#include <condition_variable>
#include <mutex>

#include "app/start_at_login.h"
#include "app/text.h"
#include "controller/qt_text.h"
#include "media/intro.h"
#include "tools/process.h"
#include "vods/channel.h"
#include "vods/download.h"

namespace vantrel {

namespace {

QString errorText(const Error& err) {
  return qs(err.text());
}

// A job that failed after it began shows why on the Dashboard; only one that could not begin
// (another job runs, settings are missing) needs saying here.
bool failedUnseen(const Pipeline& pipeline, const Result<void>& job) {
  // The order matters: error() may be read only once the job is known to have failed. A cancelled
  // job is left out as well, since the user asked for that end.
  return !job && !is(job.error(), errCanceled) && !pipeline.lastFailure();
}

// True once the tools are ready (at once when nothing is awaited); false when the context ended.
bool waitForTools(const Context& ctx, const std::shared_ptr<Signal>& ready) {
  return !ready || ready->wait(ctx).has_value();
}

// A log function that keeps the logger alive for as long as a task holds it.
LogFunc logTo(std::shared_ptr<Logger> logger) {
  return [logger = std::move(logger)](const std::string& message) { logger->log(message); };
}

// The browser for a sign-in task: the link is handed to `open` on the controller's thread, and
// the task waits for the answer or for the end of its context. A browser that does not open is
// no failure: the user can still copy the link into one.
URLOpener browserFor(const Context& ctx, const TaskRunner::Post& post,
                     std::function<bool(const QUrl&)> open, LogFunc log) {
  return [ctx, post, open = std::move(open),
          log = std::move(log)](const std::string& link) -> Result<void> {
    // Strict mode refuses a malformed link, where the default mode would try to repair it and
    // might open something else.
    const QUrl url(qs(link), QUrl::StrictMode);
    if (!url.isValid()) {
      return Unexpected(errorf("parse {}: {}", quoted(link), url.errorString().toStdString()));
    }
    // `opened` has three states: empty while the browser has not been tried, then true or false.
    // The wait below ends on either answer.
    struct Answer {
      std::mutex mu;
      std::condition_variable_any cv;
      std::optional<bool> opened;
    };
    // Shared between the task and the posted function, because the task may give up first when its
    // context ends. The posted function can then still write its answer without touching a dead
    // stack frame.
    auto answer = std::make_shared<Answer>();
    post([answer, open, url] {
      // Opening happens outside the lock, which guards only the handing over of the answer.
      const bool opened = open(url);
      {
        std::lock_guard lock(answer->mu);
        answer->opened = opened;
      }
      // Notified after the lock is released, so that the woken task does not run straight into a
      // held mutex.
      answer->cv.notify_all();
    });
    std::unique_lock lock(answer->mu);
    // False means that the context ended before an answer came; its own error is passed on, with
    // errCanceled as the fallback.
    if (!ctx.waitUntil(lock, answer->cv, [&] { return answer->opened.has_value(); })) {
      return Unexpected(ctx.err().value_or(errCanceled));
    }
    if (!*answer->opened) {
      log("sign-in: the browser could not be opened; waiting for the sign-in link to be used");
    }
    return {};
  };
}

}  // namespace

AppController::AppController(QString configPath, std::shared_ptr<ConfigStore> store,
                             std::shared_ptr<Logger> logger, std::shared_ptr<Pipeline> pipeline,
                             std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent),
      configPath_(std::move(configPath)),
      store_(std::move(store)),
      logger_(std::move(logger)),
      pipeline_(std::move(pipeline)),
      scheduler_(std::move(scheduler)),
      newYouTubeClient_([pipeline = pipeline_](const Config& cfg) {
        // Holds its own share of the pipeline instead of `this`, so a sign-in task can use its
        // copy of the factory away from the controller's thread. The capture reads pipeline_, as
        // the parameter has been moved from by then; pipeline_ therefore has to be declared before
        // newYouTubeClient_.
        return newYouTubeClient(cfg, pipeline->secretStore());
      }),
      tasks_(this) {
  // Each notification only posts and returns; what is posted reads the state when it runs.
  const TaskRunner::Post post = tasks_.poster();
  pipeline_->setOnChange([post, this] { post([this] { emit statusChanged(status()); }); });
  // A notice is an event and not a state that can be read again later, so it travels as a copy
  // inside the posted function.
  pipeline_->setOnNotice(
      [post, this](const Notice& notice) { post([this, notice] { emit noticeArrived(notice); }); });
  scheduler_->setOnChange([post, this] { post([this] { emit statusChanged(status()); }); });
  logger_->setOnLine([post, this] { post([this] { emit logChanged(recentLog()); }); });
  // The list of problems is dropped on purpose-built signals; whoever hears settingsNeeded can
  // read the present list from problems().
  scheduler_->setOnProblems(
      [post, this](const std::vector<std::string>&) { post([this] { emit settingsNeeded(); }); });
}

AppController::~AppController() {
  // Tasks are ended first, while everything they report to is still in place.
  tasks_.finish(cancelWaitDelay);
  // These callbacks hold `this`, while the pipeline, scheduler and logger are shared and may live
  // longer than the controller. A callback left behind would call into a destroyed object.
  pipeline_->setOnChange(nullptr);
  pipeline_->setOnNotice(nullptr);
  scheduler_->setOnChange(nullptr);
  scheduler_->setOnProblems(nullptr);
  logger_->setOnLine(nullptr);
}

void AppController::setContext(const Context& ctx) {
  tasks_.setParentContext(ctx);
}

// Without an opener a sign-in still goes ahead: connectYouTube then counts the browser as not
// opened, and the link can be used by hand. A sign-in that has begun keeps the opener it started
// with.
void AppController::setUrlOpener(std::function<bool(const QUrl&)> open) {
  openUrl_ = std::move(open);
}

void AppController::setYouTubeClientFactory(
    std::function<std::unique_ptr<YouTubeClient>(const Config&)> make) {
  newYouTubeClient_ = std::move(make);
}

// While this is set, markTrayNoticeShown leaves the settings file alone. saveSettings and
// resetSettings clear it once they have written the file themselves.
void AppController::setConfigKept(bool kept) {
  configKept_ = kept;
}

void AppController::setUncleanEnd(std::optional<WallClock::time_point> at) {
  uncleanEnd_ = at;
}

const Folders& AppController::folders() const {
  return pipeline_->folders();
}

bool AppController::finish(std::chrono::milliseconds limit) {
  return tasks_.finish(limit);
}

Config AppController::settings() const {
  return store_->get();
}

// Collects the parts one call at a time, with no lock held across them, so a job that ends in
// between can show in one field and not yet in another.
AppStatus AppController::status() const {
  AppStatus s;
  std::tie(s.state, s.detail) = pipeline_->status();
  s.running = pipeline_->running();
  s.paused = scheduler_->paused();
  s.nextRun = scheduler_->next();
  s.pending = pipeline_->pending();
  s.settings = store_->get();
  s.progress = pipeline_->currentProgress();
  s.failure = pipeline_->lastFailure();
  s.uploadsWaiting = pipeline_->uploadsWaiting();
  s.skipped = pipeline_->skippedVods();
  s.uncleanEnd = uncleanEnd_;
  return s;
}

QStringList AppController::recentLog() const {
  QStringList lines;
  for (const auto& line : logger_->recent()) {
    lines << qs(line);
  }
  return lines;
}

QString AppController::logFilePath() const {
  return qs(pathToUtf8(folders().state / "vantrel.log"));
}

std::vector<Problem> AppController::problems() const {
  return store_->get().problems();
}

// An error from the secret store or the file returns before the store is touched. From there on
// the settings count as saved, and later trouble is only logged or reported in the outcome.
Result<SaveOutcome> AppController::saveSettings(const Config& cfg) {
  RETURN_IF_ERROR(
      keepClientSecret(Context::background(), *pipeline_->secretStore(), store_->get(), cfg));
  RETURN_IF_ERROR(cfg.save(pathFromUtf8(configPath_.toStdString())));
  // The old settings have to be taken before set() replaces them; the comparisons below and the
  // caller need them.
  SaveOutcome outcome{store_->get(), std::nullopt};
  store_->set(cfg);
  if (cfg.introFile != outcome.previous.introFile) {
    // The previous settings name the work folder that holds the intro prepared from the old file.
    if (auto dropped = dropPreparedIntro(outcome.previous); !dropped) {
      logger_->logf("{}", dropped.error());
    }
  }
  if (auto made = ensureFolders(cfg); !made) {
    // A folder that cannot be made does not undo the save: the caller gets a successful outcome
    // that carries this error.
    outcome.folderError = made.error();
  }
  configKept_ = false;
  if (cfg.dailyRunTime != outcome.previous.dailyRunTime) {
    scheduler_->reschedule();
  }
  emit statusChanged(status());
  return outcome;
}

// Follows the order of saveSettings: secret, file, then store, with an early return if one of the
// first two fails. Start at login lives outside the settings file and is switched off separately;
// a failure there is logged and the reset still succeeds.
Result<Config> AppController::resetSettings() {
  Config defaults = defaultConfig(folders().data);
  // A secret left in the store would come back at the next start.
  defaults.clientSecretInStore = store_->get().clientSecretInStore;
  RETURN_IF_ERROR(
      keepClientSecret(Context::background(), *pipeline_->secretStore(), store_->get(), defaults));
  RETURN_IF_ERROR(defaults.save(pathFromUtf8(configPath_.toStdString())));
  store_->set(defaults);
  configKept_ = false;
  if (auto removed = setStartAtLogin(false); !removed) {
    logger_->log(removed.error().text());
  }
  scheduler_->reschedule();
  emit statusChanged(status());
  return defaults;
}

Result<void> AppController::setStartAtLogin(bool on) {
  const StartAtLogin entry(folders().loginEntries);
  // Only a change that worked is logged here; a failure goes back to the caller, which has to
  // report it, as resetSettings does.
  if (auto set = entry.set(on); !set) {
    return set;
  }
  logger_->logf("start at login is {}: {}", on ? "on" : "off", entry.location());
  return {};
}

// Changes the settings in memory only. The mark reaches the file when settings taken from the
// store are next saved, for example by markTrayNoticeShown.
void AppController::markSetupDone() {
  Config cfg = store_->get();
  cfg.setupDone = true;
  store_->set(cfg);
}

// The store is updated even if the file is not written or the save fails, so the notice counts as
// shown for as long as the program runs.
void AppController::markTrayNoticeShown() {
  Config cfg = store_->get();
  cfg.trayNoticeShown = true;
  if (!configKept_) {
    if (auto saved = cfg.save(pathFromUtf8(configPath_.toStdString())); !saved) {
      logger_->log(saved.error().text());
    }
  }
  store_->set(cfg);
}

Result<void> AppController::resetArchive() {
  return pipeline_->resetArchive();
}

Result<std::vector<ProcessedVOD>> AppController::processedVideos() const {
  return Bookkeeping(folders().config).processedVoDs();
}

std::map<std::string, UploadNote> AppController::uploadNotes() const {
  return pipeline_->uploadNotes();
}

Result<void> AppController::forget(const std::string& id) {
  return pipeline_->forgetVod(id);
}

Result<std::vector<Candidate>> AppController::cleanupCandidates() const {
  return pipeline_->cleanupCandidates(WallClock::now());
}

Result<void> AppController::deleteFiles(const std::vector<Candidate>& files) {
  return pipeline_->deleteFiles(files);
}

bool AppController::approve(double seconds) {
  return pipeline_->approve(seconds);
}

std::map<std::string, UploadMark> AppController::uploadMarks() const {
  return pipeline_->uploadMarks();
}

// Sends the present state without waiting for a change, for a listener that has just connected or
// become visible.
void AppController::refresh() {
  emit statusChanged(status());
  emit logChanged(recentLog());
}

void AppController::runNow() {
  scheduler_->runNow();
}

void AppController::runLatest() {
  // The settings are copied now, so a save during the look-up does not change what this task looks
  // for. The steps run in order: wait for the tools, get yt-dlp ready, find the newest video,
  // compare it with the archive, and only then run.
  tasks_.start([this, cfg = store_->get(), pipeline = pipeline_, log = logTo(logger_)](
                   const Context& ctx, const TaskRunner::Post& post) {
    // The look-up runs the yt-dlp that the run will, installed or updated first if need be.
    auto withYtdlp = waitForTools(ctx, pipeline->toolsReady())
                         ? pipeline->readyYtdlp(ctx, cfg, true)
                         : Result<Config>(Unexpected(errCanceled));
    if (!withYtdlp) {
      // With the context ended there is nothing to tell the user, so the task stops without a
      // signal.
      if (!ctx.done()) {
        post([this, error = errorText(withYtdlp.error())] { emit latestLookupFailed(error); });
      }
      return;
    }
    auto id = latestVodid(ctx, *withYtdlp, pipeline->folders(), log);
    if (!id) {
      post([this, error = errorText(id.error())] { emit latestLookupFailed(error); });
      return;
    }
    // A video already in the archive does not start a run; the signal leaves the decision to the
    // user, and runLatestAnyway is the way to go on.
    if (Bookkeeping(pipeline->folders().config).isArchived(*id)) {
      post([this] { emit latestAlreadyHandled(); });
      return;
    }
    if (auto run = pipeline->runLatest(ctx); failedUnseen(*pipeline, run)) {
      post([this, error = errorText(run.error())] { emit runFailed(error); });
    }
  });
}

// Starts the run without the look-up and the archive check that runLatest makes first.
void AppController::runLatestAnyway() {
  tasks_.start([this, pipeline = pipeline_](const Context& ctx, const TaskRunner::Post& post) {
    if (auto run = pipeline->runLatest(ctx); failedUnseen(*pipeline, run)) {
      post([this, error = errorText(run.error())] { emit runFailed(error); });
    }
  });
}

void AppController::cancelRun() {
  pipeline_->cancel();
}

void AppController::retryUploads() {
  tasks_.start([this, pipeline = pipeline_](const Context& ctx, const TaskRunner::Post& post) {
    if (auto run = pipeline->retryUploads(ctx); failedUnseen(*pipeline, run)) {
      post([this, error = errorText(run.error())] { emit runFailed(error); });
    }
  });
}

void AppController::togglePause() {
  // The call returns the new state, so the log line tells what holds from now on.
  const bool paused = scheduler_->togglePause();
  logger_->log(paused ? "paused: the daily run waits until you resume"
                      : "resumed: the daily run is on again");
}

void AppController::regeneratePreview(double seconds) {
  tasks_.start(
      [this, pipeline = pipeline_, seconds](const Context& ctx, const TaskRunner::Post& post) {
        // Each failure is passed on here, a cancelled one too, unlike the jobs that go through
        // failedUnseen.
        if (auto made = pipeline->regeneratePreview(ctx, seconds); !made) {
          post([this, error = errorText(made.error())] { emit previewFailed(error); });
        } else {
          post([this] { emit previewUpdated(); });
        }
      });
}

void AppController::startCatalog() {
  tasks_.start([this, pipeline = pipeline_](const Context& ctx, const TaskRunner::Post& post) {
    if (auto run = pipeline->catalog(ctx); failedUnseen(*pipeline, run)) {
      post([this, error = errorText(run.error())] { emit runFailed(error); });
    }
  });
}

// Checks a name that need not be saved yet: it goes into a copy of the settings and the store
// stays as it is. Each signal carries the name it answers for, so a listener can ignore the answer
// to a name that has been changed since.
void AppController::checkChannel(const QString& channel) {
  Config cfg = store_->get();
  cfg.channel = channel.toStdString();
  logger_->logf("checking the channel {}", cfg.channel);
  tasks_.start([this, cfg, channel, folders = folders(), ready = pipeline_->toolsReady(),
                log = logTo(logger_)](const Context& ctx, const TaskRunner::Post& post) {
    const auto cancelled = [&] { post([this, channel] { emit channelCheckCancelled(channel); }); };
    // The waiting signal is sent only if the tools are not ready yet; otherwise the look-up starts
    // without it.
    if (ready && !ready->closed()) {
      post([this, channel] { emit channelCheckWaiting(channel); });
      if (!ready->wait(ctx)) {
        cancelled();
        return;
      }
    }
    auto found = lookupChannel(ctx, cfg, folders, log);
    if (found) {
      log(fmt::format("the channel {} exists", cfg.channel));
      // Whether the channel was scanned is read while the function to post is being built, so this
      // file access happens in the task and not on the controller's thread.
      post([this, channel, cataloged = Bookkeeping(folders.config).isChannelScanned(cfg.channel)] {
        emit channelChecked(channel, cataloged);
      });
    } else if (is(found.error(), errChannelNotFound)) {
      // A missing channel is a definite answer, so it is tested before the context and reported
      // even if the context has ended meanwhile.
      post([this, channel, error = errorText(found.error())] {
        emit channelNotFound(channel, error);
      });
    } else if (ctx.done()) {
      // An ended context makes the look-up fail as well, so it has to be told apart before the
      // error is taken for a real failure.
      cancelled();
    } else {
      log(fmt::format("could not check Twitch channel {}: {}", quoted(cfg.channel),
                      found.error().text()));
      post([this, channel, error = errorText(found.error())] {
        emit channelLookupFailed(channel, error);
      });
    }
  });
}

// A call during a running preparation does nothing. The flag is set here and cleared in the posted
// end, both on the controller's thread.
void AppController::prepareIntro() {
  if (preparingIntro_) {
    return;
  }
  preparingIntro_ = true;
  const Config cfg = store_->get();
  logger_->logf("preparing the intro from {}", cfg.introFile);
  tasks_.start([this, cfg, log = logTo(logger_)](const Context& ctx, const TaskRunner::Post& post) {
    const Context reporting = withProgress(ctx, [post, this](const std::string& text) {
      post([this, text = qs(text)] { emit introProgress(text); });
    });
    // The qualifier is needed: inside this class the plain name would find the member function and
    // not the one that does the work.
    auto prepared = vantrel::prepareIntro(reporting, cfg, log);
    if (!prepared) {
      log(fmt::format("intro preparation failed: {}", prepared.error().text()));
    }
    post([this, prepared] {
      // Cleared before the signal goes out, so that a slot can start the next preparation
      // directly.
      preparingIntro_ = false;
      if (!prepared) {
        emit introFailed(errorText(prepared.error()));
      } else {
        emit introPrepared();
      }
    });
  });
}

// Allows one sign-in at a time, and reports its end with exactly one of three signals: connected,
// cancelled or failed.
void AppController::connectYouTube() {
  if (signingIn_) {
    return;
  }
  signingIn_ = true;
  logger_->log("signing in to YouTube in the browser");
  // The link goes to the window first, so that it can be copied when no browser opens.
  auto open = [this, open = openUrl_](const QUrl& link) {
    emit youTubeWaiting(link);
    return open && open(link);
  };
  // The returned function ends this task's context, and cancelYouTube calls it. The end of the
  // sign-in is posted to this thread, so it clears the member only after this assignment.
  cancelSignIn_ =
      tasks_.start([this, cfg = store_->get(), make = newYouTubeClient_, open,
                    log = logTo(logger_)](const Context& ctx, const TaskRunner::Post& post) {
        auto [limited, release] = Context::withTimeout(ctx, youTubeSignInLimit);
        // One time limit covers both the sign-in and the wait for the browser's answer. The client
        // is a temporary that lives until authorize has returned.
        auto signedIn = make(cfg)->authorize(limited, browserFor(limited, post, open, log));
        release();
        const bool cancelled = !signedIn && is(signedIn.error(), errCanceled);
        log(signedIn    ? std::string("signed in to YouTube")
            : cancelled ? std::string("YouTube sign-in cancelled")
                        : fmt::format("YouTube sign-in failed: {}", signedIn.error()));
        post([this, signedIn, cancelled] {
          // Both members are reset before the signal. A slot may start a new sign-in at once, and
          // a later reset would wipe out that one's cancel function.
          signingIn_ = false;
          cancelSignIn_ = nullptr;
          if (signedIn) {
            emit youTubeConnected();
          } else if (cancelled) {
            emit youTubeCancelled();
          } else {
            emit youTubeFailed(errorText(signedIn.error()));
          }
        });
      });
}

// Does nothing when no sign-in runs. Otherwise it only asks the task to stop: signingIn_ stays set
// until the posted end arrives, and connectYouTube refuses a new start until then.
void AppController::cancelYouTube() {
  if (cancelSignIn_) {
    cancelSignIn_();
  }
}

}  // namespace vantrel
