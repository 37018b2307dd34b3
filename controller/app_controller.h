#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/context.h"
#include "app/logger.h"
#include "controller/channel_check.h"
#include "controller/file_cleanup.h"
#include "controller/intro_preparation.h"
#include "controller/runs.h"
#include "controller/settings_keeper.h"
#include "controller/uploads.h"
#include "controller/video_history.h"
#include "controller/youtube_sign_in.h"
#include "pipeline/pipeline.h"
#include "pipeline/scheduler.h"

namespace vantrel {

// What the Dashboard and the Approve pane show, read at one moment.
struct AppStatus {
  State state = State::idle;
  std::string detail;
  bool running = false;
  bool paused = false;
  WallClock::time_point nextRun{};  // the zero time when none is scheduled
  std::optional<PendingCut> pending;
  Config settings;
  JobProgress progress;
  std::optional<Failure> failure;  // why the last job failed
  size_t videosReady = 0;          // delivered by the last job, which ended well
  size_t uploadsWaiting = 0;
  std::vector<SkippedVod> skipped;  // VODs yt-dlp would not fetch in the last run
  // The last session ended unexpectedly, last seen then.
  std::optional<WallClock::time_point> uncleanEnd;
};

// Everything the window asks of the engine goes through here or through one of the feature
// objects it owns: the window itself calls no engine function that reads files, runs a tool or
// touches the pipeline or the scheduler. This object carries the engine's notifications and
// the status; each feature does its own work and answers with its own signals.
//
// Threading: lives on the UI thread, with its features; every method and slot is called there
// and returns at once. Engine notifications from other threads arrive here as statusChanged,
// logChanged, noticeArrived and settingsNeeded. Every signal is emitted on this object's
// thread, and none once finish() has begun.
class AppController : public QObject {
  Q_OBJECT

 public:
  AppController(QString configPath, std::shared_ptr<ConfigStore> store,
                std::shared_ptr<Logger> logger, std::shared_ptr<Pipeline> pipeline,
                std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);
  ~AppController() override;

  Runs& runs() { return runs_; }
  ChannelCheck& channelCheck() { return channelCheck_; }
  YouTubeSignIn& signIn() { return signIn_; }
  IntroPreparation& intro() { return intro_; }
  Uploads& uploads() { return uploads_; }
  FileCleanup& cleanup() { return cleanup_; }
  VideoHistory& history() { return history_; }
  SettingsKeeper& settingsKeeper() { return settings_; }

  // The parent of every task started from here (the program-wide context).
  void setContext(const Context& ctx);
  // The session before this one ended unexpectedly, last seen at `at`; the Dashboard says so.
  void setUncleanEnd(std::optional<WallClock::time_point> at);
  // Where Vantrel keeps its files: the pipeline's folders.
  const Folders& folders() const;
  // Quitting: stops every signal, cancels the tasks and waits at most `limit` for them. False
  // when one is still running.
  bool finish(std::chrono::milliseconds limit);

  AppStatus status() const;
  QStringList recentLog() const;
  QString logFilePath() const;

 public slots:
  // Emits statusChanged and logChanged with what is current.
  void refresh();

 signals:
  void statusChanged(const vantrel::AppStatus& status);
  void logChanged(const QStringList& lines);
  // A run could not start for lack of settings.
  void settingsNeeded();
  // What the user should hear of even with the window hidden.
  void noticeArrived(const vantrel::Notice& notice);

 private:
  std::vector<ControllerFeature*> features();

  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipeline_;
  std::shared_ptr<Scheduler> scheduler_;
  // Carries the engine's notifications onto this object's thread.
  TaskRunner notifications_;
  Runs runs_;
  ChannelCheck channelCheck_;
  YouTubeSignIn signIn_;
  IntroPreparation intro_;
  Uploads uploads_;
  FileCleanup cleanup_;
  VideoHistory history_;
  SettingsKeeper settings_;
  std::optional<WallClock::time_point> uncleanEnd_;
};

}  // namespace vantrel
