#include <QtTest>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>

#include <fstream>
#include <thread>

#include "media/media_files.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/media_fixtures.h"
#include "tests/ui/window_under_test.h"
#include "ui/dashboard_pane.h"
#include "ui/scaled_image.h"
#include "ui/theme.h"
#include "ui/widgets.h"
#include "vods/download.h"

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

// The window, offscreen, over real engine objects.
class UiTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void init();
  void cleanup();

  void windowAndTabs();
  void devModeKeepsTheSelectedTab();
  void dashboardTexts();
  void cancelFollowsTheRun();
  void logShowsTheNewest200();
  void approvePane();
  void cleanupPane();
  void processedVideos();
  void runLatestAsksBeforeRepeating();
  void theme();
  void openPathWithoutAPath();
  void closeHidesOrQuits();
  void hiddenStartWithoutATrayShowsTheWindow();

 private:
  template <class T>
  T* find(const char* name) {
    return w_->find<T>(name);
  }
  QString text(const char* label) { return find<QLabel>(label)->text(); }
  // A window whose scheduler loop runs on a clock that stands still at `now`.
  void startLoop(WallClock::time_point now);

  QString vod_;
  QTemporaryDir fixtures_;
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path root_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  Config cfg_;
  std::unique_ptr<WindowUnderTest> w_;
};

void UiTest::initTestCase() {
  qputenv("TZ", "UTC");
  vod_ = fixtures_.path() + "/vod.mp4";
  QVERIFY(makeClip(vod_, {.stillSeconds = 3, .movingSeconds = 3}));
}

void UiTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  root_ = fs::path(tmp_->path().toStdString());
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp_->path() + "/config"));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(tmp_->path() + "/cache"));
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_->path(), "somechannel");
  scenario_->media = vod_;
  scenario_->write();
  cfg_ = DefaultConfig();
  cfg_.Channel = "somechannel";
  cfg_.IntroEnabled = false;
  cfg_.ScanWindowMinutes = 1;
  cfg_.YtdlpPath = fakeYtdlpProgram().toStdString();
  QVERIFY(EnsureFolders(cfg_).has_value());
  fs::create_directories(root_ / "config" / "vantrel");
  w_ = std::make_unique<WindowUnderTest>(tmp_->path() + "/config/vantrel/config.json", cfg_);
}

void UiTest::cleanup() {
  w_.reset();
}

void UiTest::startLoop(WallClock::time_point now) {
  w_.reset();
  w_ = std::make_unique<WindowUnderTest>(QString(), cfg_, [now] { return now; });
  w_->startLoop();
}

void UiTest::windowAndTabs() {
  MainWindow* window = w_->window.get();
  QCOMPARE(window->windowTitle(), QString("Vantrel"));
  QCOMPARE(window->size(), QSize(900, 720));
  QCOMPARE(window->minimumSize(), QSize(860, 640));
  window->show();
  window->resize(500, 400);
  QVERIFY(window->width() >= 860 && window->height() >= 640);
  QCOMPARE(w_->tabTitles(), (QStringList{"Dashboard", "Log", "Settings", "About"}));
  QVERIFY(!appIcon().isNull());
  QCOMPARE(appIcon().pixmap(256, 256).size(), QSize(256, 256));
  QVERIFY(!devLogo().isNull());
}

void UiTest::devModeKeepsTheSelectedTab() {
  QTabWidget* tabs = w_->tabs();
  tabs->setCurrentWidget(find<QWidget>("settingsPane"));
  QTest::mouseClick(find<QCheckBox>("devMode"), Qt::LeftButton);
  QCOMPARE(w_->tabTitles(),
           (QStringList{"Dashboard", "Log", "Approve", "Cleanup", "Settings", "About"}));
  QCOMPARE(tabs->currentWidget(), find<QWidget>("settingsPane"));
  // The selected tab goes away: another one is selected.
  tabs->setCurrentWidget(find<QWidget>("approvePane"));
  w_->window->setDevMode(false);
  QCOMPARE(w_->tabTitles(), (QStringList{"Dashboard", "Log", "Settings", "About"}));
  QVERIFY(tabs->currentWidget() != nullptr);
}

void UiTest::dashboardTexts() {
  w_->controller->refresh();
  QCOMPARE(text("stateLabel"), QString("idle"));
  QCOMPARE(text("nextRunLabel"), QString("next run: not scheduled yet"));
  QCOMPARE(text("channelLabel"),
           QString("Channel somechannel. Cut on, intro off, YouTube uploads off."));
  Config none = cfg_;
  none.Channel = "";
  QCOMPARE(DashboardPane::summarize(none), QString("No Twitch channel set yet."));

  // On a Wednesday at 9:00 the next daily run at 8:00 is on Thursday.
  startLoop(WallClock::from_time_t(1767772800 + 9 * 3600));  // Wed 2026-01-07 09:00 UTC
  QTRY_COMPARE_WITH_TIMEOUT(text("nextRunLabel"), QString("next run: Thu 8:00 AM"), 5000);
  w_->scheduler->TogglePause();
  QTRY_COMPARE(text("nextRunLabel"), QString("paused"));
  QCOMPARE(find<QPushButton>("pauseButton")->text(), QString("Resume"));
  QTest::mouseClick(find<QPushButton>("pauseButton"), Qt::LeftButton);
  QTRY_COMPARE(text("nextRunLabel"), QString("next run: Thu 8:00 AM"));
  QCOMPARE(find<QPushButton>("pauseButton")->text(), QString("Pause"));
}

void UiTest::cancelFollowsTheRun() {
  scenario_->tenVods();
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  auto* cancel = find<QPushButton>("cancelButton");
  QVERIFY(!cancel->isEnabled());
  Pipeline& pipeline = *w_->pipeline;
  std::thread job([&] { (void)pipeline.Run(Context::background()); });
  const auto joinJob = qScopeGuard([&] {
    pipeline.Cancel();
    job.join();
  });
  QTRY_VERIFY2_WITH_TIMEOUT(cancel->isEnabled(), qPrintable(text("logLabel")), 10000);
  QTRY_COMPARE(text("stateLabel"), QString("cataloging: cataloging somechannel"));
  QTest::mouseClick(cancel, Qt::LeftButton);
  QTRY_VERIFY(!pipeline.Running());
  QTRY_VERIFY(!cancel->isEnabled());
  QTRY_COMPARE(text("stateLabel"), QString("idle: cancelled"));
}

void UiTest::logShowsTheNewest200() {
  for (int i = 1; i <= 250; ++i) {
    w_->logger->Logf("line {}", i);
  }
  QTRY_VERIFY(text("logLabel").endsWith(" line 250"));
  const QStringList lines = text("logLabel").split('\n');
  QCOMPARE(lines.size(), 200);
  QVERIFY(lines.first().endsWith(" line 51"));
}

void UiTest::approvePane() {
  Config cfg = w_->store->Get();
  cfg.DevMode = true;
  w_->store->Set(cfg);
  w_->window->setDevMode(true);
  scenario_->vods = {{"v1", "20260107", "One", false, QString()}};
  scenario_->write();
  QVERIFY(MarkChannelScanned("somechannel").has_value());
  auto* time = find<QLineEdit>("approveTime");
  auto* image = find<ScaledImage>("previewImage");
  FakeDialogs& dialogs = *w_->dialogs;

  // Nothing waits yet.
  time->setText("1:30");
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(), QString("information: Approve: Nothing is awaiting approval."));
  time->clear();

  Pipeline& pipeline = *w_->pipeline;
  std::thread job([&] { (void)pipeline.Run(Context::background()); });
  const auto joinJob = qScopeGuard([&] {
    pipeline.Cancel();
    job.join();
  });
  QTRY_VERIFY2_WITH_TIMEOUT(pipeline.Pending().has_value(), qPrintable(text("logLabel")), 30000);
  QTRY_VERIFY(!time->text().isEmpty());
  const PendingCut cut = *pipeline.Pending();
  QCOMPARE(time->text(), QString::fromStdString(formatTimestamp(cut.Cut)));
  QCOMPARE(text("approveInfo"),
           QString("Detected stream start for 20260107-v1.mp4. Check the frame below, adjust the "
                   "time if needed, then approve."));
  QCOMPARE(image->file(), QString::fromStdString(cut.Preview));
  QVERIFY(!image->pixmap().isNull());

  // What the user typed survives refreshes.
  time->setText("abc");
  w_->controller->refresh();
  QCOMPARE(time->text(), QString("abc"));
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(), QString("error: bad timestamp \"abc\""));
  QVERIFY(pipeline.Pending().has_value());

  // A time at or past the end would leave almost nothing of the VOD.
  time->setText("1:00");
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(), QString("error: the VOD is only 0:00:06 long"));
  QVERIFY(pipeline.Pending().has_value());

  // The preview moves to the typed time: the still waiting screen, not the stream.
  const QImage atCut = image->pixmap().toImage();
  QSignalSpy updated(w_->controller.get(), &AppController::previewUpdated);
  time->setText("0:02");
  QTest::mouseClick(find<QPushButton>("previewButton"), Qt::LeftButton);
  QVERIFY(updated.wait(20000));
  QVERIFY(image->pixmap().toImage() != atCut);

  // The typed time, not the detected one, is where the VOD is cut.
  time->setText("0:00:02");
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(time->text(), QString());
  QTRY_VERIFY_WITH_TIMEOUT(!pipeline.Running(), 30000);
  QTRY_COMPARE(text("approveInfo"), QString("Nothing is awaiting approval."));
  QTRY_COMPARE(text("stateLabel"), QString("idle: finished 1 VOD(s)"));
  const Config now = w_->store->Get();
  const double d =
      MediaDuration(Context::background(), now, pathFromUtf8(now.OutputDir) / "20260107-v1.mp4")
          .value_or(-1);
  QVERIFY2(std::abs(d - 4) < 0.6, qPrintable(QString::number(d)));
}

void UiTest::cleanupPane() {
  FakeDialogs& dialogs = *w_->dialogs;
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(),
           QString("information: Cleanup: Nothing listed. Press Refresh first."));
  QTest::mouseClick(find<QPushButton>("refreshCleanupButton"), Qt::LeftButton);
  QCOMPARE(text("cleanupLabel"), QString("Nothing to clean up."));
  const fs::path work = pathFromUtf8(cfg_.WorkDir);
  std::ofstream(work / "a") << "x";
  std::ofstream(work / "b") << "xx";
  std::ofstream(work / "c") << "xxx";
  QTest::mouseClick(find<QPushButton>("refreshCleanupButton"), Qt::LeftButton);
  QCOMPARE(text("cleanupLabel"),
           QString::fromStdString((work / "a").string() + " (1 B)\n" + (work / "b").string() +
                                  " (2 B)\n" + (work / "c").string() +
                                  " (3 B)\n\nTotal: 6 B in 3 file(s)"));
  dialogs.answers = {false};
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QCOMPARE(
      dialogs.shown.last(),
      QString("confirm: Confirm cleanup: Delete 3 file(s), 6 B total? This cannot be undone."));
  QVERIFY(fs::exists(work / "a"));
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QVERIFY(!fs::exists(work / "a") && !fs::exists(work / "c"));
  QCOMPARE(text("cleanupLabel"), QString("Nothing to clean up."));
}

void UiTest::processedVideos() {
  FakeDialogs& dialogs = *w_->dialogs;
  const auto openList = [this]() -> QDialog* {
    for (auto* d : w_->window->findChildren<QDialog*>("processedDialog")) {
      if (d->isVisible()) {
        return d;
      }
    }
    return nullptr;
  };
  QTest::mouseClick(find<QPushButton>("processedButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(),
           QString("information: Processed videos: Nothing has been processed yet. Once the "
                   "channel is cataloged, its VODs show up here."));
  std::ofstream(archivePath()) << "twitch v1\ntwitch v2\n";
  std::ofstream(vodNamesPath()) << "v1\t20260105\tEvening stream\nv2\t20260106\t" +
                                       std::string(300, 'L') + "\n";
  w_->window->resize(1000, 800);
  QTest::mouseClick(find<QPushButton>("processedButton"), Qt::LeftButton);
  QPointer<QDialog> dialog = openList();
  QVERIFY(dialog);
  QCOMPARE(dialog->windowTitle(), QString("Processed videos"));
  QCOMPARE(dialog->size(), QSize(900, 680));
  auto forgets = dialog->findChildren<QPushButton*>("forgetButton");
  QCOMPARE(forgets.size(), 2);

  // Not while a run may be adding to the archive.
  Pipeline& pipeline = *w_->pipeline;
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  std::thread job([&] { (void)pipeline.Run(Context::background()); });
  auto joinJob = qScopeGuard([&] {
    pipeline.Cancel();
    job.join();
  });
  QTRY_VERIFY_WITH_TIMEOUT(pipeline.Running(), 10000);
  QTest::mouseClick(forgets[1], Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(),
           QString("error: a run is in progress and may be adding to the download archive; try "
                   "again when it has finished"));
  QVERIFY(IsArchived("v1"));
  QVERIFY(!dialog.isNull());
  joinJob.dismiss();
  pipeline.Cancel();
  job.join();
  dialogs.answers = {false};
  QTest::mouseClick(forgets[1], Qt::LeftButton);  // v1, the older one, comes second
  QCOMPARE(dialogs.shown.last(),
           QString("confirm: Forget VOD: Forget this VOD? It will be downloaded and processed "
                   "again on the next run.\n\n2026-01-05  Evening stream"));
  QVERIFY(IsArchived("v1"));
  QTest::mouseClick(forgets[1], Qt::LeftButton);
  QVERIFY(!IsArchived("v1"));
  QTRY_VERIFY(dialog.isNull());  // closed and opened afresh
  QDialog* fresh = openList();
  QVERIFY(fresh);
  QCOMPARE(fresh->findChildren<QPushButton*>("forgetButton").size(), 1);
  QTest::mouseClick(fresh->findChildren<QPushButton*>("forgetButton")[0], Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(),
           QString("information: Processed videos: Nothing has been processed yet. Once the "
                   "channel is cataloged, its VODs show up here."));
}

void UiTest::runLatestAsksBeforeRepeating() {
  FakeDialogs& dialogs = *w_->dialogs;
  scenario_->vods = {{"v9", "20260107", "Newest", false, QString()}};
  scenario_->write();
  QVERIFY(MarkChannelScanned("somechannel").has_value());
  std::ofstream(archivePath()) << "twitch v9\n";
  dialogs.answers = {false};
  QTest::mouseClick(find<QPushButton>("runLatestButton"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(dialogs.shown,
                            QStringList{"confirm: Run latest VOD: The latest VOD is already marked "
                                        "as handled. Run it again anyway?"},
                            10000);
  QCOMPARE(scenario_->calls().size(), 1);  // only the question for the newest id
  QVERIFY(!w_->pipeline->Running());

  // Not handled yet: it runs without a question.
  fs::remove(archivePath());
  dialogs.shown.clear();
  QTest::mouseClick(find<QPushButton>("runLatestButton"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(text("stateLabel"), QString("idle: finished latest VOD"), 30000);
  QVERIFY(dialogs.shown.isEmpty());
  QVERIFY(IsArchived("v9"));
}

void UiTest::theme() {
  QPalette base;
  base.setColor(QPalette::PlaceholderText, QColor(1, 2, 3));
  base.setColor(QPalette::Text, QColor(9, 8, 7));
  const vantrelTheme t(base);
  QCOMPARE(t.Color("disabled", false), QColor(107, 107, 107, 255));
  QCOMPARE(t.Color("disabled", true), QColor(154, 154, 154, 255));
  QCOMPARE(t.Color("inputBorder", false), QColor(118, 118, 118, 255));
  QCOMPARE(t.Color("inputBorder", true), QColor(138, 138, 138, 255));
  QCOMPARE(t.Color("placeholder", false), QColor(106, 106, 106, 255));
  QCOMPARE(t.Color("placeholder", true), QColor(1, 2, 3));
  QCOMPARE(t.Color("foreground", true), QColor(9, 8, 7));
  QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::WindowText),
           t.Color("disabled", vantrelTheme(QApplication::palette()).dark()));
}

void UiTest::openPathWithoutAPath() {
  Config cfg = w_->store->Get();
  cfg.OutputDir = "";
  w_->store->Set(cfg);
  QTest::mouseClick(find<QPushButton>("openOutputButton"), Qt::LeftButton);
  QCOMPARE(w_->dialogs->shown,
           QStringList{"information: Open: Nothing to open: the path is not set."});
}

void UiTest::closeHidesOrQuits() {
  MainWindow* window = w_->window.get();
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  window->close();
  QVERIFY(!window->isVisible());
  QVERIFY(window->isHidden());
}

void UiTest::hiddenStartWithoutATrayShowsTheWindow() {
  // Offscreen there is no tray: the window is the only way to reach Vantrel.
  QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
  Config cfg = w_->store->Get();
  cfg.SetupDone = true;
  w_->store->Set(cfg);
  MainWindow* window = w_->window.get();
  bool shown = false;
  QTimer::singleShot(0, qApp, [&] {
    shown = window->isVisible();
    QApplication::quit();
  });
  QCOMPARE(window->showAndRun(true), 0);
  QVERIFY(shown);
}

QTEST_MAIN(UiTest)
#include "tst_ui.moc"
