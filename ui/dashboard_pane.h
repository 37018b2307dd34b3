#pragma once

#include <QWidget>

#include <vector>

#include "app/config.h"
#include "ui/theme.h"

class QGridLayout;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;

namespace vantrel {

class AppController;
class Dialogs;
class ElidedLabel;
struct AppStatus;
struct JobProgress;
struct SkippedVod;

// The Dashboard tab: what the engine is doing, when the next daily run comes, a summary of the
// settings, and the actions a user starts by hand.
class DashboardPane : public QWidget {
  Q_OBJECT

 public:
  DashboardPane(AppController& controller, Dialogs& dialogs, QWidget* parent = nullptr);

  // The one-line summary of the settings.
  static QString summarize(const Config& cfg);
  // The line below the bar during a run: what the stage works on and the time left, or that the
  // download is finishing; the heading and the bar say the rest.
  static QString stageLine(const JobProgress& progress);
  // The Dashboard's heading, a sentence: the stage during a run ("Downloading VOD 2 of 3"), the
  // failure after one, the videos a run made ready, else "Idle".
  static QString headline(const AppStatus& status);
  // "next run: Tue 8:00 AM", or "paused".
  static QString nextRunText(const AppStatus& status);
  // The VODs the last run skipped, with yt-dlp's reasons; empty when none.
  static QString skippedText(const std::vector<SkippedVod>& skipped);

 public slots:
  void showStatus(const vantrel::AppStatus& status);
  // What the last run's failure said, with the tool's own words.
  void showDetails();

 signals:
  // Both need complete settings first, which the window sees to.
  void runNowRequested();
  void runLatestRequested();

 private:
  QPushButton* addAction(QGridLayout* grid, const QString& text, const char* name,
                         const QString& icon, Importance importance, const QString& description,
                         QLabel** describedBy = nullptr);
  void askToRunLatestAgain();
  void openProcessedVideos();
  void openOutputFolder();

  AppController& controller_;
  Dialogs& dialogs_;
  ElidedLabel* uncleanEnd_;  // the last session ended unexpectedly
  // The area above the actions keeps one height whatever it says, so that no button moves.
  ElidedLabel* state_;
  QPushButton* details_;
  QLabel* openFolder_;  // after a run that made videos ready
  // The bar during a run, the next run's time in its place otherwise: no gap, and no jump when
  // a run starts.
  QStackedWidget* barOrNextRun_;
  QProgressBar* progress_;
  ElidedLabel* detail_;
  ElidedLabel* skipped_;
  ElidedLabel* nextRun_;
  ElidedLabel* summary_;
  QPushButton* runNow_;
  QPushButton* runLatest_;
  QPushButton* pause_;
  QPushButton* cancel_;
  QPushButton* retryUploads_;
  QLabel* uploadsWaiting_;
  QString failureSummary_;
  QString failureDetails_;
};

}  // namespace vantrel
