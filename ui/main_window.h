#pragma once

#include <QWidget>

#include <memory>
#include <vector>

#include "ui/tray_icon.h"

class QTabWidget;

namespace vantrel {

class AboutPane;
class AppController;
class ApprovePane;
class CleanupPane;
class DashboardPane;
class Dialogs;
class FirstRunSetup;
class LogPane;
class SettingsPane;
class TrayNotices;

// The one window: the tabs with their panes, the tray icon, and what closing does. The panes
// work on their own; the window arranges them and starts what needs complete settings first.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  // Without a `tray`, the platform's notification area.
  MainWindow(AppController& controller, std::shared_ptr<Dialogs> dialogs,
             std::unique_ptr<Tray> tray = nullptr, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Fills the panes, shows the window, asks the first-run questions, then runs the event loop
  // until the application quits. `hidden` leaves the window to the tray (a start at login);
  // without a tray the window shows anyway.
  int showAndRun(bool hidden = false);

 public slots:
  // Also brings back a minimized window.
  void showAndRaise();
  // Hides a window in sight, else shows it.
  void toggleWindow();
  // The Approve and Cleanup tabs only in dev mode; the selected tab stays when it can.
  void setDevMode(bool on);
  void runNow();
  void runLatest();
  // Catalogs the channel in the background, on the Dashboard.
  void startCatalog();
  // Quits, after asking when a run is in progress.
  void requestQuit();

 protected:
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool event(QEvent* event) override;

 private:
  std::vector<QWidget*> tabsFor(bool devMode) const;
  void addPane(QWidget* pane, const QString& title);
  void connectTray();
  void showFailureDetails();

  AppController& controller_;
  std::shared_ptr<Dialogs> dialogs_;
  QTabWidget* tabs_;
  DashboardPane* dashboard_;
  LogPane* log_;
  ApprovePane* approve_;
  CleanupPane* cleanup_;
  SettingsPane* settings_;
  AboutPane* about_;
  FirstRunSetup* setup_;
  Tray* tray_;
  TrayNotices* trayNotices_ = nullptr;
  bool quitting_ = false;  // the application closes its windows on its way out
};

}  // namespace vantrel
