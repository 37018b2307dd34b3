/*
 * Joins the engine to the window. Callbacks from the pipeline, scheduler and logger go through one
 * task runner onto this object's thread, where the current state is read and emitted as a signal,
 * so a late notification still delivers fresh data. The features share the same engine objects,
 * and are given their context and shut down together. Shutting down stops the notifications first,
 * then the features; the destructor also detaches the callbacks from the engine.
 */
#include "controller/app_controller.h"

#include "controller/qt_text.h"
#include "tools/process.h"

namespace vantrel {

AppController::AppController(QString configPath, std::shared_ptr<ConfigStore> store,
                             std::shared_ptr<Logger> logger, std::shared_ptr<Pipeline> pipeline,
                             std::shared_ptr<Scheduler> scheduler, QObject* parent)
    : QObject(parent),
      store_(std::move(store)),
      logger_(std::move(logger)),
      pipeline_(std::move(pipeline)),
      scheduler_(std::move(scheduler)),
      notifications_(this),
      runs_(store_, logger_, pipeline_, scheduler_),
      channelCheck_(store_, logger_, pipeline_),
      signIn_(store_, logger_,
              [pipeline = pipeline_](const Config& cfg) {
                return newYouTubeClient(cfg, pipeline->secretStore());
              }),
      intro_(store_, logger_),
      uploads_(pipeline_),
      cleanup_(pipeline_),
      history_(pipeline_),
      settings_(std::move(configPath), store_, logger_, pipeline_, scheduler_) {
  // Each notification only posts and returns; what is posted reads the state when it runs.
  const TaskRunner::Post post = notifications_.poster();
  // The callback owns a copy of post and uses the controller only inside the posted lambda, so the
  // thread that reports a change reads no controller state itself.
  pipeline_->setOnChange([post, this] { post([this] { emit statusChanged(status()); }); });
  pipeline_->setOnNotice(
      [post, this](const Notice& notice) { post([this, notice] { emit noticeArrived(notice); }); });
  scheduler_->setOnChange([post, this] { post([this] { emit statusChanged(status()); }); });
  logger_->setOnLine([post, this] { post([this] { emit logChanged(recentLog()); }); });
  // The list of problems is dropped here; the signal says only that settings are needed.
  scheduler_->setOnProblems(
      [post, this](const std::vector<std::string>&) { post([this] { emit settingsNeeded(); }); });
  connect(&settings_, &SettingsKeeper::changed, this, [this] { emit statusChanged(status()); });
}

AppController::~AppController() {
  // The engine objects are shared and may outlive the controller, so the callbacks, which hold
  // this, are removed once the notifications have stopped.
  finish(cancelWaitDelay);
  pipeline_->setOnChange(nullptr);
  pipeline_->setOnNotice(nullptr);
  scheduler_->setOnChange(nullptr);
  scheduler_->setOnProblems(nullptr);
  logger_->setOnLine(nullptr);
}

// A feature left out of this list would get neither the context nor its part in finish().
std::vector<ControllerFeature*> AppController::features() {
  return {&runs_, &channelCheck_, &signIn_, &intro_, &uploads_, &cleanup_, &history_, &settings_};
}

void AppController::setContext(const Context& ctx) {
  for (ControllerFeature* feature : features()) {
    feature->setContext(ctx);
  }
}

void AppController::setUncleanEnd(std::optional<WallClock::time_point> at) {
  uncleanEnd_ = at;
}

const Folders& AppController::folders() const {
  return pipeline_->folders();
}

bool AppController::finish(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  notifications_.stop();
  // All features are told to stop before any is waited for, so their tasks wind down side by side
  // under one deadline. With a limit of 3 s and 2 s spent on the first feature, 1 s is left for
  // the rest.
  for (ControllerFeature* feature : features()) {
    feature->stop();
  }
  bool all = true;
  for (ControllerFeature* feature : features()) {
    // The call stands before && so that it is made for the later features even after one has run
    // out of time.
    all = feature->finishBy(deadline) && all;
  }
  return all;
}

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
  s.videosReady = pipeline_->videosReady();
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

void AppController::refresh() {
  emit statusChanged(status());
  emit logChanged(recentLog());
}

}  // namespace vantrel
