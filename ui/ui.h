#pragma once

#include <QDateTime>
#include <QLabel>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <tuple>
#include <vector>

#include "app/config_store.h"
#include "app/context.h"
#include "app/logger.h"
#include "pipeline/cleanup.h"
#include "pipeline/pipeline.h"
#include "pipeline/scheduler.h"
#include "ui/dialogs.h"
#include "vods/bookkeeping.h"

class QApplication;
class QFrame;
class QUrl;
class QLineEdit;
class QPushButton;
class QSystemTrayIcon;
class QTabWidget;
class QWidget;

namespace vantrel {

class settingsForm;
class savingEntry;

// An image that fits its area, keeping its proportions; reads its file again on refresh().
class ScaledImage : public QLabel {
 public:
  explicit ScaledImage(QWidget* parent = nullptr);
  void setFile(const QString& path);
  QString file() const { return file_; }
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rescale();
  QString file_;
  QPixmap pixmap_;
  // What was last read, so that a refresh reads the file again only when it changed.
  QString loadedFile_;
  QDateTime loadedModified_;
  qint64 loadedSize_ = -1;
};

// The one window with its tabs and the tray: everything the user sees.
class UI : public QObject {
 public:
  UI(QString cfgPath, std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
     std::shared_ptr<Pipeline> pipe, std::shared_ptr<Scheduler> sched,
     std::shared_ptr<Dialogs> dialogs);
  ~UI() override;

  void SetContext(const Context& ctx);
  // Shows the window and runs the event loop until the application quits. `hidden` leaves
  // the window to the tray (a start at login); without a tray the window shows anyway.
  int ShowAndRun(bool hidden = false);

  // Parts of the window, public for the window's own tests.
  void buildContent();
  std::vector<QWidget*> tabItems(bool devMode) const;
  void applyDevMode(bool devMode);
  static QWidget* padded(QWidget* content);
  void wireCallbacks();
  void setupTray();
  void onClose();
  void openPath(const QString& path);
  void onRunNow();
  void startCatalog();

  QWidget* buildDashboardPane();
  QWidget* buildLogPane();
  QWidget* buildApprovePane();
  QWidget* buildCleanupPane();
  QWidget* buildSettingsPane();
  QWidget* buildAboutPane();
  static QLabel* describe(const QString& text);
  void refreshStatus();
  static QString summarize(const Config& cfg);
  void refreshLog();
  void onRunLatest();
  void runLatestChecked();
  void runLatest();
  void onOpenOutput();
  void onOpenLog();
  void refreshApprove();
  void onPreviewAt();
  void onApprove();
  void refreshCleanup();
  void onDeleteCandidates();
  void onProcessedVideos();
  QWidget* processedRow(const ProcessedVOD& entry, const std::function<void()>& closer);

  // Settings pane and its actions.
  void saveSettings(const std::function<void()>& done = nullptr);
  void confirmChannel(const std::string& previous, const Config& cfg,
                      const std::function<void()>& done);
  void askToCatalog(const std::string& previous, const std::string& channel,
                    const std::function<void()>& done);
  void restoreChannel(const std::string& previous);
  static QWidget* section(const QString& title, const QString& blurb,
                          const std::vector<std::tuple<QString, QWidget*, QString>>& rows);
  static std::tuple<QString, QWidget*, QString> item(const QString& label, QWidget* control,
                                                     const QString& hint);
  QWidget* withFilePicker(QLineEdit* entry, const std::function<void()>& onPick);
  QWidget* withDirPicker(QLineEdit* entry, const std::function<void()>& onPick);
  void onPrepareIntro();
  void onConnectYouTube();
  void onResetSettings();
  void onResetArchive();

  // First-run questions and the readiness check before a hand-started run: the continuation
  // runs once the settings are complete.
  void firstRun();
  void askChannel();
  void askCut();
  void askIntro();
  void finishSetup();
  void ensureReady(const std::function<void()>& then);
  void showSetupStep(const Problem& problem, const std::function<void()>& then);
  QWidget* setupControl(const QString& field, QLineEdit* entry);

  // How links reach the browser and uploads reach YouTube; tests replace both.
  std::function<bool(const QUrl&)> openURL;
  std::function<std::unique_ptr<YouTubeClient>(const Config&)> newYouTubeClient = NewYouTubeClient;

  // Runs `fn` on the UI thread, later; dropped when the window is gone.
  void post(std::function<void()> fn);
  // Runs `work` on a task of its own.
  void runTask(std::function<void()> work);

  QWidget* window = nullptr;
  QString cfgPath;
  std::shared_ptr<ConfigStore> store;
  std::shared_ptr<Logger> logger;
  std::shared_ptr<Pipeline> pipe;
  std::shared_ptr<Scheduler> sched;
  std::shared_ptr<Dialogs> dialogs;
  Context ctx = Context::background();

  QTabWidget* tabs = nullptr;
  QWidget* dashboardTab = nullptr;
  QWidget* logTab = nullptr;
  QWidget* approveTab = nullptr;
  QWidget* cleanupTab = nullptr;
  QWidget* settingsTab = nullptr;
  QWidget* aboutTab = nullptr;
  QLabel* stateLabel = nullptr;
  QLabel* nextRunLabel = nullptr;
  QLabel* channelLabel = nullptr;
  QLabel* logLabel = nullptr;
  QPushButton* pauseButton = nullptr;
  QPushButton* cancelButton = nullptr;
  QLabel* approveInfo = nullptr;
  QLineEdit* approveTime = nullptr;
  ScaledImage* previewImage = nullptr;
  QLabel* cleanupLabel = nullptr;
  std::vector<Candidate> candidates;
  QSystemTrayIcon* tray = nullptr;
  QPointer<QWidget> processedDialog;
  QPointer<QWidget> setupDialog;  // the open "Welcome" or "Before Vantrel can run" dialog
  std::unique_ptr<settingsForm> form;
};

// A horizontal line between parts of a pane.
QFrame* separatorLine();

// A frameless area that scrolls `content` vertically only.
QWidget* verticalScroll(QWidget* content);

// The program's icon and the maker's logo, embedded in the program.
QIcon appIcon();
QPixmap devLogo();

}  // namespace vantrel
