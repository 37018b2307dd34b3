#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/config_store.h"
#include "app/context.h"
#include "app/logger.h"
#include "controller/task_runner.h"
#include "pipeline/cleanup.h"
#include "pipeline/pipeline.h"
#include "pipeline/scheduler.h"
#include "vods/bookkeeping.h"
#include "youtube/youtube_client.h"

namespace vantrel {

// How long a YouTube sign-in may wait for the browser.
inline constexpr std::chrono::minutes youTubeSignInLimit{5};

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
  size_t uploadsWaiting = 0;
  std::vector<SkippedVod> skipped;  // VODs yt-dlp would not fetch in the last run
  // The last session ended unexpectedly, last seen then.
  std::optional<WallClock::time_point> uncleanEnd;
};

// What a successful save did besides writing the file.
struct SaveOutcome {
  Config previous;                   // the settings before the save
  std::optional<Error> folderError;  // the output or work folder could not be made
};

// Everything the window asks of the engine goes through here: the window itself calls no
// engine function that reads files, runs a tool or touches the pipeline or the scheduler.
//
// Threading: lives on the UI thread; every method and slot is called there and returns at
// once. Work that runs a tool or waits for the network runs as a task and answers with a
// signal; work on local files answers at once. A task takes copies of what it needs and reaches
// the controller only through what it posts, since it may outlive finish() and the controller.
// Engine notifications from other threads arrive here as statusChanged, logChanged,
// noticeArrived and settingsNeeded. Every signal is emitted on this object's thread, and none
// once finish() has begun.
class AppController : public QObject {
  Q_OBJECT

 public:
  AppController(QString configPath, std::shared_ptr<ConfigStore> store,
                std::shared_ptr<Logger> logger, std::shared_ptr<Pipeline> pipeline,
                std::shared_ptr<Scheduler> scheduler, QObject* parent = nullptr);
  ~AppController() override;

  // The parent of every task started from here (the program-wide context).
  void setContext(const Context& ctx);
  // How a sign-in opens the consent page in the browser; called on this object's thread.
  void setUrlOpener(std::function<bool(const QUrl&)> open);
  // How a sign-in reaches Google; tests point it at a loopback server.
  void setYouTubeClientFactory(std::function<std::unique_ptr<YouTubeClient>(const Config&)> make);
  // config.json could not be read at start and was left as it is: the first save replaces it.
  void setConfigKept(bool kept);
  bool configKept() const { return configKept_; }
  // The session before this one ended unexpectedly, last seen at `at`; the Dashboard says so.
  void setUncleanEnd(std::optional<WallClock::time_point> at);
  // Where Vantrel keeps its files: the pipeline's folders.
  const Folders& folders() const;
  // Quitting: stops every signal, cancels the tasks and waits at most `limit` for them. False
  // when one is still running.
  bool finish(std::chrono::milliseconds limit);

  Config settings() const;
  AppStatus status() const;
  QStringList recentLog() const;
  QString logFilePath() const;
  // What keeps a run from starting, in the order to ask about it.
  std::vector<Problem> problems() const;

  // Writes the settings, makes them current, creates their folders and reports the new status
  // (a changed run time moves the next run at once). A client secret kept in the secret store
  // goes there first, which may block for the store's time limit. On an error nothing changed.
  Result<SaveOutcome> saveSettings(const Config& cfg);
  // Writes and makes current the default settings, removes the login entry, and reports the
  // new status.
  Result<Config> resetSettings();
  // Writes or removes the entry that starts Vantrel at login; the setting is saved apart.
  Result<void> setStartAtLogin(bool on);
  bool signingIn() const { return signingIn_; }
  bool preparingIntro() const { return preparingIntro_; }
  // The first-run questions are answered; the next save writes it.
  void markSetupDone();
  // The user was told that a closed window leaves Vantrel in the tray; written at once, so that
  // it is told once ever, unless config.json was kept unread.
  void markTrayNoticeShown();
  Result<void> resetArchive();
  Result<std::vector<ProcessedVOD>> processedVideos() const;
  // Per VOD id: uploaded or waiting, with its YouTube title; a VOD not named was not uploaded.
  std::map<std::string, UploadNote> uploadNotes() const;
  Result<void> forget(const std::string& id);
  Result<std::vector<Candidate>> cleanupCandidates() const;
  Result<void> deleteFiles(const std::vector<Candidate>& files);
  // Hands the cut to a run that waits for approval; false when none waits.
  bool approve(double seconds);
  // Per VOD id: uploaded or waiting; a VOD not named was not uploaded.
  std::map<std::string, UploadMark> uploadMarks() const;

 public slots:
  // Emits statusChanged and logChanged with what is current.
  void refresh();
  void runNow();
  // Looks the newest VOD up and runs it, unless it was handled before: latestAlreadyHandled.
  void runLatest();
  // Runs the newest VOD without asking.
  void runLatestAnyway();
  void cancelRun();
  // Uploads the finished videos that wait for YouTube.
  void retryUploads();
  void togglePause();
  void regeneratePreview(double seconds);
  void startCatalog();
  // Looks the channel up once the tools are ready.
  void checkChannel(const QString& channel);
  // Nothing while a preparation runs.
  void prepareIntro();
  // Signs in to YouTube in the browser, giving up after youTubeSignInLimit; nothing while a
  // sign-in waits.
  void connectYouTube();
  void cancelYouTube();

 signals:
  void statusChanged(const vantrel::AppStatus& status);
  void logChanged(const QStringList& lines);
  // A run could not start for lack of settings.
  void settingsNeeded();
  void latestAlreadyHandled();
  void latestLookupFailed(const QString& error);
  // A run or catalog started here failed before the engine could say so in its status; a
  // cancelled one reports nothing.
  void runFailed(const QString& error);
  // What the user should hear of even with the window hidden.
  void noticeArrived(const vantrel::Notice& notice);
  void previewUpdated();
  void previewFailed(const QString& error);
  // The check waits for yt-dlp, which is still being made ready.
  void channelCheckWaiting(const QString& channel);
  // The channel exists; `cataloged` when its VODs were recorded before.
  void channelChecked(const QString& channel, bool cataloged);
  void channelNotFound(const QString& channel, const QString& error);
  // Nothing is known about the channel: yt-dlp or Twitch could not be reached.
  void channelLookupFailed(const QString& channel, const QString& error);
  void channelCheckCancelled(const QString& channel);
  // How far the preparation is, as the tool reports it.
  void introProgress(const QString& text);
  void introPrepared();
  void introFailed(const QString& error);
  // The sign-in waits for the user in the browser at `link`.
  void youTubeWaiting(const QUrl& link);
  void youTubeConnected();
  void youTubeFailed(const QString& error);
  void youTubeCancelled();

 private:
  QString configPath_;
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipeline_;
  std::shared_ptr<Scheduler> scheduler_;
  std::function<bool(const QUrl&)> openUrl_;
  std::function<std::unique_ptr<YouTubeClient>(const Config&)> newYouTubeClient_;
  TaskRunner tasks_;
  bool configKept_ = false;
  std::optional<WallClock::time_point> uncleanEnd_;
  bool signingIn_ = false;
  CancelFunc cancelSignIn_;
  bool preparingIntro_ = false;
};

}  // namespace vantrel
