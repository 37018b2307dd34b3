#pragma once

#include <QWidget>

#include "app/config.h"
#include "ui/theme.h"

class QGridLayout;
class QLabel;
class QPushButton;

namespace vantrel {

class AppController;
class Dialogs;
struct AppStatus;

// The Dashboard tab: what the engine is doing, when the next daily run comes, a summary of the
// settings, and the actions a user starts by hand.
class DashboardPane : public QWidget {
  Q_OBJECT

 public:
  DashboardPane(AppController& controller, Dialogs& dialogs, QWidget* parent = nullptr);

  // The one-line summary of the settings.
  static QString summarize(const Config& cfg);

 public slots:
  void showStatus(const vantrel::AppStatus& status);

 signals:
  // Both need complete settings first, which the window sees to.
  void runNowRequested();
  void runLatestRequested();

 private:
  QPushButton* addAction(QGridLayout* grid, const QString& text, const char* name,
                         const QString& icon, Importance importance, const QString& description);
  void askToRunLatestAgain();
  void openProcessedVideos();

  AppController& controller_;
  Dialogs& dialogs_;
  QLabel* state_;
  QLabel* nextRun_;
  QLabel* summary_;
  QPushButton* pause_;
  QPushButton* cancel_;
};

}  // namespace vantrel
