#include <QtTest>

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QTemporaryDir>

#include <fstream>
#include <thread>

#include "media/media_files.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/media_fixtures.h"
#include "tests/ui/fake_dialogs.h"
#include "ui/theme.h"
#include "ui/ui.h"
#include "vods/download.h"

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace {

QStringList tabTitles(QTabWidget* tabs) {
  QStringList out;
  for (int i = 0; i < tabs->count(); ++i) {
    out << tabs->tabText(i);
  }
  return out;
}

}  // namespace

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

 private:
  template <class T>
  T* find(const char* name) {
    auto* w = ui_->window->findChild<T*>(QString::fromLatin1(name));
    if (w == nullptr) {
      qFatal("no widget %s", name);
    }
    return w;
  }
  void startLoop(WallClock::time_point now);

  QString vod_;
  QTemporaryDir fixtures_;
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path root_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipeline_;
  std::shared_ptr<Scheduler> scheduler_;
  std::shared_ptr<FakeDialogs> dialogs_;
  std::unique_ptr<UI> ui_;
  Context loopCtx_;
  CancelFunc stopLoop_;
  std::thread loop_;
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
  Config cfg = DefaultConfig();
  cfg.Channel = "somechannel";
  cfg.IntroEnabled = false;
  cfg.ScanWindowMinutes = 1;
  cfg.YtdlpPath = fakeYtdlpProgram().toStdString();
  QVERIFY(EnsureFolders(cfg).has_value());
  store_ = std::make_shared<ConfigStore>();
  store_->Set(cfg);
  logger_ = NewLogger("").logger;
  pipeline_ = std::make_shared<Pipeline>(store_, logger_);
  scheduler_ = std::make_shared<Scheduler>(store_, logger_, pipeline_);
  dialogs_ = std::make_shared<FakeDialogs>();
  ui_ = std::make_unique<UI>(tmp_->path() + "/config/vantrel/config.json", store_, logger_,
                             pipeline_, scheduler_, dialogs_);
}

void UiTest::cleanup() {
  pipeline_->Cancel();
  if (stopLoop_) {
    stopLoop_();
  }
  if (loop_.joinable()) {
    loop_.join();
  }
  QVERIFY(pipeline_->WaitIdle(10s));
  ui_.reset();
}

void UiTest::startLoop(WallClock::time_point now) {
  scheduler_ = std::make_shared<Scheduler>(store_, logger_, pipeline_, [now] { return now; });
  ui_.reset();
  ui_ = std::make_unique<UI>(QString(), store_, logger_, pipeline_, scheduler_, dialogs_);
  std::tie(loopCtx_, stopLoop_) = Context::withCancel(Context::background());
  loop_ = std::thread([this] { scheduler_->Loop(loopCtx_); });
}

void UiTest::windowAndTabs() {
  QCOMPARE(ui_->window->windowTitle(), QString("Vantrel"));
  QCOMPARE(ui_->window->size(), QSize(900, 720));
  QCOMPARE(ui_->window->minimumSize(), QSize(860, 640));
  ui_->window->show();
  ui_->window->resize(500, 400);
  QVERIFY(ui_->window->width() >= 860 && ui_->window->height() >= 640);
  QCOMPARE(tabTitles(ui_->tabs), (QStringList{"Dashboard", "Log", "Settings", "About"}));
  QVERIFY(!appIcon().isNull());
  QCOMPARE(appIcon().pixmap(256, 256).size(), QSize(256, 256));
  QVERIFY(!devLogo().isNull());
}

void UiTest::devModeKeepsTheSelectedTab() {
  ui_->tabs->setCurrentWidget(ui_->settingsTab);
  ui_->applyDevMode(true);
  QCOMPARE(tabTitles(ui_->tabs),
           (QStringList{"Dashboard", "Log", "Approve", "Cleanup", "Settings", "About"}));
  QCOMPARE(ui_->tabs->currentWidget(), ui_->settingsTab);
  ui_->tabs->setCurrentWidget(ui_->approveTab);
  ui_->applyDevMode(false);
  QCOMPARE(tabTitles(ui_->tabs), (QStringList{"Dashboard", "Log", "Settings", "About"}));
  QVERIFY(ui_->tabs->currentWidget() != nullptr);
}

void UiTest::dashboardTexts() {
  ui_->refreshStatus();
  QCOMPARE(ui_->stateLabel->text(), QString("idle"));
  QCOMPARE(ui_->nextRunLabel->text(), QString("next run: not scheduled yet"));
  QCOMPARE(ui_->channelLabel->text(),
           QString("Channel somechannel. Cut on, intro off, YouTube uploads off."));
  Config none = store_->Get();
  none.Channel = "";
  QCOMPARE(UI::summarize(none), QString("No Twitch channel set yet."));

  // A Monday 07:59 UTC: the next run is at 8:00 that Monday... the day after 8:00 a Tuesday.
  startLoop(WallClock::from_time_t(1767772800 + 9 * 3600));  // Wed 2026-01-07 09:00 UTC
  QTRY_COMPARE_WITH_TIMEOUT(ui_->nextRunLabel->text(), QString("next run: Thu 8:00 AM"), 5000);
  scheduler_->TogglePause();
  QTRY_COMPARE(ui_->nextRunLabel->text(), QString("paused"));
  QCOMPARE(find<QPushButton>("pauseButton")->text(), QString("Resume"));
  QTest::mouseClick(find<QPushButton>("pauseButton"), Qt::LeftButton);
  QTRY_COMPARE(ui_->nextRunLabel->text(), QString("next run: Thu 8:00 AM"));
  QCOMPARE(find<QPushButton>("pauseButton")->text(), QString("Pause"));
}

void UiTest::cancelFollowsTheRun() {
  scenario_->tenVods();
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  QVERIFY(!ui_->cancelButton->isEnabled());
  std::thread job([this] { (void)pipeline_->Run(Context::background()); });
  const auto joinJob = qScopeGuard([&] {
    pipeline_->Cancel();
    job.join();
  });
  QTRY_VERIFY2_WITH_TIMEOUT(ui_->cancelButton->isEnabled(), qPrintable(ui_->logLabel->text()),
                            10000);
  QTRY_COMPARE(ui_->stateLabel->text(), QString("cataloging: cataloging somechannel"));
  QTest::mouseClick(ui_->cancelButton, Qt::LeftButton);
  QTRY_VERIFY(!pipeline_->Running());
  QTRY_VERIFY(!ui_->cancelButton->isEnabled());
  QTRY_COMPARE(ui_->stateLabel->text(), QString("idle: cancelled"));
}

void UiTest::logShowsTheNewest200() {
  for (int i = 1; i <= 250; ++i) {
    logger_->Logf("line {}", i);
  }
  QTRY_VERIFY(ui_->logLabel->text().endsWith(" line 250"));
  const QStringList lines = ui_->logLabel->text().split('\n');
  QCOMPARE(lines.size(), 200);
  QVERIFY(lines.first().endsWith(" line 51"));
}

void UiTest::approvePane() {
  Config cfg = store_->Get();
  cfg.DevMode = true;
  store_->Set(cfg);
  ui_->applyDevMode(true);
  scenario_->vods = {{"v1", "20260107", "One", false, QString()}};
  scenario_->write();
  QVERIFY(MarkChannelScanned("somechannel").has_value());

  // Nothing waits yet.
  ui_->approveTime->setText("1:30");
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(dialogs_->shown.last(), QString("information: Approve: Nothing is awaiting approval."));
  ui_->approveTime->clear();

  std::thread job([this] { (void)pipeline_->Run(Context::background()); });
  const auto joinJob = qScopeGuard([&] {
    pipeline_->Cancel();
    job.join();
  });
  QTRY_VERIFY2_WITH_TIMEOUT(pipeline_->Pending().has_value(), qPrintable(ui_->logLabel->text()),
                            30000);
  QTRY_VERIFY(!ui_->approveTime->text().isEmpty());
  const PendingCut cut = *pipeline_->Pending();
  QCOMPARE(ui_->approveTime->text(), QString::fromStdString(formatTimestamp(cut.Cut)));
  QCOMPARE(ui_->approveInfo->text(),
           QString("Detected stream start for 20260107-v1.mp4. Check the frame below, adjust the "
                   "time if needed, then approve."));
  QCOMPARE(ui_->previewImage->file(), QString::fromStdString(cut.Preview));
  QVERIFY(!ui_->previewImage->pixmap().isNull());

  // What the user typed survives refreshes.
  ui_->approveTime->setText("abc");
  ui_->refreshStatus();
  QCOMPARE(ui_->approveTime->text(), QString("abc"));
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(dialogs_->shown.last(), QString("error: bad timestamp \"abc\""));
  QVERIFY(pipeline_->Pending().has_value());

  // A time at or past the end would leave almost nothing of the VOD.
  ui_->approveTime->setText("1:00");
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(dialogs_->shown.last(), QString("error: the VOD is only 0:00:06 long"));
  QVERIFY(pipeline_->Pending().has_value());

  ui_->approveTime->setText("0:02");
  QTest::mouseClick(find<QPushButton>("previewButton"), Qt::LeftButton);
  QTest::qWait(50);
  // The typed time, not the detected one, is where the VOD is cut.
  ui_->approveTime->setText("0:00:02");
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(ui_->approveTime->text(), QString());
  QTRY_VERIFY_WITH_TIMEOUT(!pipeline_->Running(), 30000);
  QTRY_COMPARE(ui_->approveInfo->text(), QString("Nothing is awaiting approval."));
  QTRY_COMPARE(ui_->stateLabel->text(), QString("idle: finished 1 VOD(s)"));
  const double d = MediaDuration(Context::background(), store_->Get(),
                                 pathFromUtf8(store_->Get().OutputDir) / "20260107-v1.mp4")
                       .value_or(-1);
  QVERIFY2(std::abs(d - 4) < 0.6, qPrintable(QString::number(d)));
}

void UiTest::cleanupPane() {
  const Config cfg = store_->Get();
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QCOMPARE(dialogs_->shown.last(),
           QString("information: Cleanup: Nothing listed. Press Refresh first."));
  QTest::mouseClick(find<QPushButton>("refreshCleanupButton"), Qt::LeftButton);
  QCOMPARE(ui_->cleanupLabel->text(), QString("Nothing to clean up."));
  const fs::path work = pathFromUtf8(cfg.WorkDir);
  std::ofstream(work / "a") << "x";
  std::ofstream(work / "b") << "xx";
  std::ofstream(work / "c") << "xxx";
  QTest::mouseClick(find<QPushButton>("refreshCleanupButton"), Qt::LeftButton);
  QCOMPARE(ui_->cleanupLabel->text(),
           QString::fromStdString((work / "a").string() + " (1 B)\n" + (work / "b").string() +
                                  " (2 B)\n" + (work / "c").string() +
                                  " (3 B)\n\nTotal: 6 B in 3 file(s)"));
  dialogs_->answers = {false};
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QCOMPARE(
      dialogs_->shown.last(),
      QString("confirm: Confirm cleanup: Delete 3 file(s), 6 B total? This cannot be undone."));
  QVERIFY(fs::exists(work / "a"));
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QVERIFY(!fs::exists(work / "a") && !fs::exists(work / "c"));
  QCOMPARE(ui_->cleanupLabel->text(), QString("Nothing to clean up."));
}

void UiTest::processedVideos() {
  QTest::mouseClick(find<QPushButton>("processedButton"), Qt::LeftButton);
  QCOMPARE(dialogs_->shown.last(),
           QString("information: Processed videos: Nothing has been processed yet. Once the "
                   "channel is cataloged, its VODs show up here."));
  std::ofstream(archivePath()) << "twitch v1\ntwitch v2\n";
  std::ofstream(vodNamesPath()) << "v1\t20260105\tEvening stream\nv2\t20260106\t" +
                                       std::string(300, 'L') + "\n";
  ui_->window->resize(1000, 800);
  QTest::mouseClick(find<QPushButton>("processedButton"), Qt::LeftButton);
  QPointer<QDialog> dialog =
      ui_->processedDialog.data() ? qobject_cast<QDialog*>(ui_->processedDialog.data()) : nullptr;
  QVERIFY(dialog);
  QCOMPARE(dialog->windowTitle(), QString("Processed videos"));
  QCOMPARE(dialog->size(), QSize(900, 680));
  auto forgets = dialog->findChildren<QPushButton*>("forgetButton");
  QCOMPARE(forgets.size(), 2);

  // Not while a run may be adding to the archive.
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  std::thread job([this] { (void)pipeline_->Run(Context::background()); });
  auto joinJob = qScopeGuard([&] {
    pipeline_->Cancel();
    job.join();
  });
  QTRY_VERIFY_WITH_TIMEOUT(pipeline_->Running(), 10000);
  QTest::mouseClick(forgets[1], Qt::LeftButton);
  QCOMPARE(dialogs_->shown.last(),
           QString("error: a run is in progress and may be adding to the download archive; try "
                   "again when it has finished"));
  QVERIFY(IsArchived("v1"));
  QVERIFY(!dialog.isNull());
  joinJob.dismiss();
  pipeline_->Cancel();
  job.join();
  dialogs_->answers = {false};
  QTest::mouseClick(forgets[1], Qt::LeftButton);  // v1, the older one, comes second
  QCOMPARE(dialogs_->shown.last(),
           QString("confirm: Forget VOD: Forget this VOD? It will be downloaded and processed "
                   "again on the next run.\n\n2026-01-05  Evening stream"));
  QVERIFY(IsArchived("v1"));
  QTest::mouseClick(forgets[1], Qt::LeftButton);
  QVERIFY(!IsArchived("v1"));
  QTRY_VERIFY(dialog.isNull());  // closed and opened afresh
  auto* fresh = qobject_cast<QDialog*>(ui_->processedDialog.data());
  QVERIFY(fresh);
  QCOMPARE(fresh->findChildren<QPushButton*>("forgetButton").size(), 1);
  QTest::mouseClick(fresh->findChildren<QPushButton*>("forgetButton")[0], Qt::LeftButton);
  QCOMPARE(dialogs_->shown.last(),
           QString("information: Processed videos: Nothing has been processed yet. Once the "
                   "channel is cataloged, its VODs show up here."));
}

void UiTest::runLatestAsksBeforeRepeating() {
  scenario_->vods = {{"v9", "20260107", "Newest", false, QString()}};
  scenario_->write();
  QVERIFY(MarkChannelScanned("somechannel").has_value());
  std::ofstream(archivePath()) << "twitch v9\n";
  dialogs_->answers = {false};
  QTest::mouseClick(find<QPushButton>("runLatestButton"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(dialogs_->shown,
                            QStringList{"confirm: Run latest VOD: The latest VOD is already marked "
                                        "as handled. Run it again anyway?"},
                            10000);
  QCOMPARE(scenario_->calls().size(), 1);  // only the question for the newest id
  QVERIFY(!pipeline_->Running());

  // Not handled yet: it runs without a question.
  fs::remove(archivePath());
  dialogs_->shown.clear();
  QTest::mouseClick(find<QPushButton>("runLatestButton"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(ui_->stateLabel->text(), QString("idle: finished latest VOD"), 30000);
  QVERIFY(dialogs_->shown.isEmpty());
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
  Config cfg = store_->Get();
  cfg.OutputDir = "";
  store_->Set(cfg);
  QTest::mouseClick(find<QPushButton>("openOutputButton"), Qt::LeftButton);
  QCOMPARE(dialogs_->shown,
           QStringList{"information: Open: Nothing to open: the path is not set."});
}

void UiTest::closeHidesOrQuits() {
  ui_->window->show();
  QVERIFY(QTest::qWaitForWindowExposed(ui_->window));
  ui_->window->close();
  QVERIFY(!ui_->window->isVisible());
  QVERIFY(ui_->window->isHidden());
}

QTEST_MAIN(UiTest)
#include "tst_ui.moc"
