/*
 * Drives the main window offscreen with a fake yt-dlp, fake dialogs and a fake tray, and checks
 * what the user would see. A short clip is made once; a new folder, scenario, configuration and
 * window are then built before each test and data row. Tests act through clicks, emitted signals
 * or a hand-made AppStatus, then compare labels, the texts collected in `dialogs.shown` and the
 * messages the tray received. Where a run has to go on while the window is looked at, it gets its
 * own thread, and the QTRY macros keep the event loop turning so that its news can arrive. Such a
 * thread must be joined before the window, which owns the pipeline, goes away.
 */
#include <QTest>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <fstream>
#include <thread>

#include "media/media_files.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/media_fixtures.h"
#include "tests/ui/window_under_test.h"
#include "ui/dashboard_pane.h"
#include "ui/scaled_image.h"
#include "ui/theme.h"
#include "ui/translation.h"
#include "ui/widgets.h"
#include "vods/download.h"

using namespace vantrel;
using namespace vantrel::testing;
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
  void timesFollowTheLocale_data();
  void timesFollowTheLocale();
  void translationForTheLocale();
  void cancelFollowsTheRun();
  void logShowsTheNewest200();
  void approvePane();
  void cleanupPane();
  void previewMadeAfterAFailedOne();
  void processedVideos();
  void skippedVodCanBeTriedAgain();
  void runLatestAsksBeforeRepeating();
  void theme();
  void openPathWithoutAPath();
  void closeHidesOrQuits();
  void hiddenStartWithoutATrayShowsTheWindow();
  void quitDuringTheFirstRunQuestionsEndsTheProgram();
  void stageLine_data();
  void stageLine();
  void theEndOfARun_data();
  void theEndOfARun();
  void dashboardHoldsStill();
  void retryUploadsNow();
  void notificationsAndTray();
  void trayNoticeOnceEver();
  void quittingDuringARunAsks_data();
  void quittingDuringARunAsks();
  void restoreAMinimizedWindow_data();
  void restoreAMinimizedWindow();
  void trayIconFollowsTheState();
  void notificationsStandOnTheirOwn();
  void trayActionsAndShortcuts();
  void trayMenu();
  void logKeepsSelectionAndFollows();
  void aboutShowsTheNotices_data();
  void aboutShowsTheNotices();
  void logPaneAfterARotation();
  void uncleanEndOnTheDashboard();

 private:
  // Looks a widget up by object name in the window that stands now. The pointer belongs to that
  // window, so a test that replaces `w_` has to look its widgets up again.
  template <class T>
  T* find(const char* name) {
    return w_->find<T>(name);
  }
  // The whole text, also of a line cut to fit.
  QString text(const char* label) {
    auto* l = find<QLabel>(label);
    // The cast gives null for a plain QLabel, which then answers with its own text. An
    // ElidedLabel's text() may be the shortened form, as dashboardHoldsStill sees in a heading
    // that ends with an ellipsis.
    auto* elided = qobject_cast<ElidedLabel*>(l);
    return elided ? elided->fullText() : l->text();
  }
  QString logText() { return find<QPlainTextEdit>("logView")->toPlainText(); }
  // A window whose scheduler loop runs on a clock that stands still at `now`.
  void startLoop(WallClock::time_point now);

  // Path of the clip the fake yt-dlp hands out as the downloaded VOD, shared by the tests and not
  // changed after initTestCase.
  QString vod_;
  // Lives as long as the test object, so the clip outlasts the per-test folder in `tmp_`.
  QTemporaryDir fixtures_;
  // Replaced by each init, which deletes the previous test's folder with it. The window working in
  // that folder must be gone by then, which cleanup sees to.
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path root_;
  Folders folders_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  // The settings a window is started with. Once it is up, the current settings are those in
  // `w_->store`, and a change made there does not come back here; startLoop thus begins again from
  // these.
  Config cfg_;
  // Declared last, so it is destroyed before the scenario and the folders it works on.
  std::unique_ptr<WindowUnderTest> w_;
};

// The time zone is set before any window exists, because the expected texts name weekdays and
// hours. In another zone the fixed time used below could fall before 8:00, and the next run would
// be on another day. The clip has three still seconds and then three moving ones, six in all;
// approvePane counts on both the length and the place of the change.
void UiTest::initTestCase() {
  qputenv("TZ", "UTC");
  vod_ = fixtures_.path() + "/vod.mp4";
  QVERIFY(makeClip(vod_, {.stillSeconds = 3, .movingSeconds = 3}));
}

void UiTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  root_ = fs::path(tmp_->path().toStdString());
  folders_ = foldersIn(root_);
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_->path(), "somechannel");
  // Tests may change the scenario later, but they have to call write() again before the fake
  // program is started.
  scenario_->media = vod_;
  scenario_->write();
  cfg_ = defaultConfig(folders_.data);
  cfg_.channel = "somechannel";
  cfg_.introEnabled = false;
  cfg_.scanWindowMinutes = 1;
  cfg_.ytdlpPath = fakeYtdlpProgram().toStdString();
  // Some tests put files straight into these folders with std::ofstream, which creates no folders
  // and reports nothing unless asked.
  QVERIFY(ensureFolders(cfg_).has_value());
  w_ = std::make_unique<WindowUnderTest>(folders_, tmp_->path() + "/config/vantrel/config.json",
                                         cfg_);
}

// Runs after a failed test too. By then the test's scope guards have cancelled and joined its run,
// so no thread still uses the pipeline that goes away here.
void UiTest::cleanup() {
  w_.reset();
}

void UiTest::startLoop(WallClock::time_point now) {
  // The old window is released first. Assigning alone would build the new one while the old one
  // still worked on the same folders. Pointers and references taken from the old window are dead
  // after this.
  w_.reset();
  w_ = std::make_unique<WindowUnderTest>(folders_, QString(), cfg_, [now] { return now; });
  w_->startLoop();
}

void UiTest::windowAndTabs() {
  MainWindow* window = w_->window.get();
  QCOMPARE(window->windowTitle(), QString("Vantrel"));
  // 900x720 where it fits; the test screen is 800x600, so the window fits that screen.
  const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
  // On the 800x600 test screen 95 percent is 760x570, and the smaller of each side is taken: 760
  // of 900 and 570 of 720.
  QCOMPARE(window->size(), QSize(900, 720).boundedTo(screen * 95 / 100));
  QCOMPARE(window->minimumSize(), QSize(760, 520));
  window->show();
  window->resize(500, 400);
  // The size asked for is below the minimum in both directions, so the window has to stop at the
  // minimum instead of following.
  QVERIFY(window->width() >= 760 && window->height() >= 520);
  QCOMPARE(w_->tabTitles(), (QStringList{"Dashboard", "Log", "Settings", "About"}));
  QVERIFY(!appIcon().isNull());
  QCOMPARE(appIcon().pixmap(256, 256).size(), QSize(256, 256));
  QVERIFY(!devLogo().isNull());
}

void UiTest::devModeKeepsTheSelectedTab() {
  QTabWidget* tabs = w_->tabs();
  tabs->setCurrentWidget(find<QWidget>("settingsPane"));
  // The two extra tabs are put in before Settings, which moves it from index 2 to index 4. The
  // selection is therefore compared by widget; an index kept from before would now mean Approve.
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
  QCOMPARE(text("stateLabel"), QString("Idle"));
  QCOMPARE(text("nextRunLabel"), QString("next run: not scheduled yet"));
  QCOMPARE(text("channelLabel"),
           QString("Channel somechannel. Cut on, intro off, YouTube uploads off."));
  Config none = cfg_;
  // summarize works on a Config alone, so the text for a missing channel can be checked without
  // building a window for it.
  none.channel = "";
  QCOMPARE(DashboardPane::summarize(none), QString("No Twitch channel set yet."));

  // On a Wednesday at 9:00 the next daily run at 8:00 is on Thursday.
  startLoop(WallClock::from_time_t(1767772800 + 9 * 3600));  // Wed 2026-01-07 09:00 UTC
  QTRY_COMPARE_WITH_TIMEOUT(text("nextRunLabel"), QString("next run: Thu 8:00 AM"), 5000);
  // Pausing is done through the scheduler and resuming through the button, so the label and the
  // button's text have to follow a change from either side.
  w_->scheduler->togglePause();
  QTRY_COMPARE(text("nextRunLabel"), QString("paused"));
  QCOMPARE(find<QPushButton>("pauseButton")->text(), QString("Resume"));
  QTest::mouseClick(find<QPushButton>("pauseButton"), Qt::LeftButton);
  QTRY_COMPARE(text("nextRunLabel"), QString("next run: Thu 8:00 AM"));
  QCOMPARE(find<QPushButton>("pauseButton")->text(), QString("Pause"));
}

// The day, the hour and the AM/PM mark differ by row, while the run time behind them is the same.
// The British row has English day names with a 24-hour clock, so it catches a text that follows
// the language but not the time format.
void UiTest::timesFollowTheLocale_data() {
  QTest::addColumn<QString>("locale");
  QTest::addColumn<QString>("nextRun");
  QTest::addColumn<QString>("at");  // in the tray's notice
  QTest::newRow("C") << "C" << "next run: Thu 8:00 AM" << "8:00 AM";
  QTest::newRow("German") << "de_DE" << "next run: Do. 08:00" << "08:00";
  QTest::newRow("British") << "en_GB" << "next run: Thu 08:00" << "08:00";
}

// Times are shown as the user's locale writes them; the settings file keeps its own form.
void UiTest::timesFollowTheLocale() {
  QFETCH(QString, locale);
  QFETCH(QString, nextRun);
  QFETCH(QString, at);
  const QLocale before;
  QLocale::setDefault(QLocale(locale));
  // The default locale belongs to the whole process. The guard puts it back even when a failed
  // check leaves the function early; otherwise later tests would get German or British texts.
  const auto restore = qScopeGuard([&] { QLocale::setDefault(before); });
  const QString path = tmp_->path() + "/config/vantrel/config.json";
  const auto now = WallClock::from_time_t(1767772800 + 9 * 3600);  // Wed 2026-01-07 09:00 UTC
  // Built here and not through startLoop, because the settings file at `path` is read back at the
  // end. The locale is already set, so the new window uses it from its first text on.
  w_.reset();
  w_ = std::make_unique<WindowUnderTest>(folders_, path, cfg_, [now] { return now; });
  w_->startLoop();
  QTRY_COMPARE_WITH_TIMEOUT(text("nextRunLabel"), nextRun, 5000);
  // With a tray present, closing hides the window and gives the notice whose time is checked next.
  w_->tray->present = true;
  w_->window->show();
  w_->window->close();
  QCOMPARE(w_->tray->messages,
           QStringList{"Vantrel: Vantrel is still running in the tray; the next run is at " + at});
  // Closing to the tray saved the settings.
  QFile file(path);
  QVERIFY(file.open(QIODevice::ReadOnly));
  const QJsonObject saved = QJsonDocument::fromJson(file.readAll()).object();
  QCOMPARE(saved.value("trayNoticeShown").toBool(), true);
  // Stored in the 12-hour form in the German and British rows as well, so a file written under one
  // locale can be read under another.
  QCOMPARE(saved.value("dailyRunTime").toString(), QString("8:00 AM"));
}

// A translation is loaded for the locale when there is one; else the texts stay English.
void UiTest::translationForTheLocale() {
  AppStatus paused;
  paused.paused = true;
  {
    // The translation lasts as long as the returned object. Leaving the block destroys it, and the
    // same call gives the English text again.
    const auto german = installTranslation(QLocale("de_DE"), TEST_TRANSLATIONS);
    QVERIFY(german != nullptr);
    QCOMPARE(DashboardPane::nextRunText(paused), QString("pausiert"));
  }
  QCOMPARE(DashboardPane::nextRunText(paused), QString("paused"));
  // Null means that there is no translation for this locale; the caller has nothing to hold and
  // the texts stay as they are.
  QVERIFY(installTranslation(QLocale("fr_FR"), TEST_TRANSLATIONS) == nullptr);
  QCOMPARE(DashboardPane::nextRunText(paused), QString("paused"));
}

void UiTest::cancelFollowsTheRun() {
  scenario_->tenVods();
  // The listing hangs before its first item, so the run stays in its cataloging step until it is
  // cancelled and the checks below have time to look at it.
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  auto* cancel = find<QPushButton>("cancelButton");
  QVERIFY(!cancel->isEnabled());
  Pipeline& pipeline = *w_->pipeline;
  std::thread job([&] { (void)pipeline.run(Context::background()); });
  // A std::thread destroyed while still joinable ends the program, so the join must also happen
  // when a check returns early. The cancel has to come first: the listing hangs, and joining a run
  // nobody stopped would wait without end.
  const auto joinJob = qScopeGuard([&] {
    pipeline.cancel();
    job.join();
  });
  QTRY_VERIFY2_WITH_TIMEOUT(cancel->isEnabled(), qPrintable(logText()), 10000);
  QTRY_COMPARE(text("stateLabel"), QString("Cataloging the channel"));
  QCOMPARE(text("detailLabel"), QString("somechannel"));
  // The window is not shown in this test, so isVisible() would be false whatever the bar did.
  // isVisibleTo asks whether it would be seen if the window were.
  QVERIFY(find<QProgressBar>("progressBar")->isVisibleTo(w_->window.get()));
  // Nothing can be started beside it, and each start button says why.
  const QList<QPushButton*> starts{find<QPushButton>("runNowButton"),
                                   find<QPushButton>("runLatestButton")};
  for (auto* start : starts) {
    QVERIFY(!start->isEnabled());
    QCOMPARE(start->toolTip(), QString("A run is in progress. Wait for it to end, or cancel it."));
  }
  QTest::mouseClick(cancel, Qt::LeftButton);
  QTRY_VERIFY(!pipeline.running());
  QTRY_VERIFY(!cancel->isEnabled());
  // Both the lock and its explanation have to go: a tooltip left behind would speak of a run that
  // has ended.
  for (auto* start : starts) {
    QVERIFY(start->isEnabled());
    QCOMPARE(start->toolTip(), QString());
  }
  QTRY_COMPARE(text("stateLabel"), QString("Idle"));
  QCOMPARE(text("detailLabel"), QString("Cancelled"));
}

void UiTest::logShowsTheNewest200() {
  for (int i = 1; i <= 250; ++i) {
    w_->logger->logf("line {}", i);
  }
  QTRY_VERIFY(logText().endsWith(" line 250"));
  const QStringList lines = logText().split('\n');
  QCOMPARE(lines.size(), 200);
  QVERIFY(lines.first().endsWith(" line 51"));
}

void UiTest::approvePane() {
  Config cfg = w_->store->get();
  // The flag in the store makes the run stop for approval; setDevMode below adds the tabs that
  // hold the pane. They are set separately here, as no settings checkbox is clicked.
  cfg.devMode = true;
  w_->store->set(cfg);
  w_->window->setDevMode(true);
  scenario_->vods = {{"v1", "20260107", "One", false, QString()}};
  scenario_->write();
  // A channel not yet marked as scanned would only be cataloged by its first run, and no VOD would
  // reach the cutting step.
  QVERIFY(Bookkeeping(folders_.config).markChannelScanned("somechannel").has_value());
  auto* time = find<QLineEdit>("approveTime");
  auto* image = find<ScaledImage>("previewImage");
  FakeDialogs& dialogs = *w_->dialogs;

  // Nothing waits yet.
  time->setText("1:30");
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(), QString("information: Approve: Nothing is awaiting approval."));
  time->clear();

  Pipeline& pipeline = *w_->pipeline;
  // The run blocks while it waits for approval, and the approval comes from the test's own thread.
  // Called directly, run() would wait for a click that could not happen.
  std::thread job([&] { (void)pipeline.run(Context::background()); });
  const auto joinJob = qScopeGuard([&] {
    pipeline.cancel();
    job.join();
  });
  QTRY_VERIFY2_WITH_TIMEOUT(pipeline.pending().has_value(), qPrintable(logText()), 30000);
  QTRY_VERIFY(!time->text().isEmpty());
  const PendingCut cut = *pipeline.pending();
  // The field is filled from the cut the pipeline holds, so the expected text is made from that
  // same value and not from an assumed 0:00:03; the detection may be a little off.
  QCOMPARE(time->text(), QString::fromStdString(formatTimestamp(cut.cut)));
  QCOMPARE(text("approveInfo"),
           QString("Detected stream start for 20260107-v1.mp4. Check the frame below, adjust the "
                   "time if needed, then approve."));
  QCOMPARE(image->file(), QString::fromStdString(cut.preview));
  QVERIFY(!image->pixmap().isNull());

  // What the user typed survives refreshes.
  time->setText("abc");
  w_->controller->refresh();
  QCOMPARE(time->text(), QString("abc"));
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(), QString("error: bad timestamp \"abc\""));
  // A rejected time leaves the cut waiting. Were it dropped, the run could no longer be answered
  // and the tries below would have nothing to approve.
  QVERIFY(pipeline.pending().has_value());

  // A time at or past the end would leave almost nothing of the VOD.
  time->setText("1:00");
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(), QString("error: the VOD is only 0:00:06 long"));
  QVERIFY(pipeline.pending().has_value());

  // The preview moves to the typed time: the still waiting screen, not the stream.
  const QImage atCut = image->pixmap().toImage();
  // The spy is set up before the click, so the signal cannot arrive unnoticed. Second 2 lies in
  // the clip's still part, which lasts until second 3, so the new picture has to differ from the
  // one at the detected start.
  QSignalSpy updated(&w_->controller->runs(), &Runs::previewUpdated);
  time->setText("0:02");
  QTest::mouseClick(find<QPushButton>("previewButton"), Qt::LeftButton);
  QVERIFY(updated.wait(20000));
  QVERIFY(image->pixmap().toImage() != atCut);

  // The typed time, not the detected one, is where the VOD is cut.
  time->setText("0:00:02");
  QTest::mouseClick(find<QPushButton>("approveButton"), Qt::LeftButton);
  QCOMPARE(time->text(), QString());
  QTRY_VERIFY_WITH_TIMEOUT(!pipeline.running(), 30000);
  QTRY_COMPARE(text("approveInfo"), QString("Nothing is awaiting approval."));
  QTRY_COMPARE(text("stateLabel"), QString("1 video ready"));
  QVERIFY(find<QLabel>("openFolderLink")->isVisibleTo(w_->window.get()));
  // The settings are read again because the output folder and the tools used for measuring come
  // from the store.
  const Config now = w_->store->get();
  const double d =
      mediaDuration(Context::background(), now, pathFromUtf8(now.outputDir) / "20260107-v1.mp4")
          .value_or(-1);
  // Cutting 6 seconds at second 2 leaves 4. The margin of 0.6 allows for an inexact cut but not
  // for the detected start near second 3, which would leave about 3. A file that cannot be
  // measured counts as -1 and fails with a difference of 5.
  QVERIFY2(std::abs(d - 4) < 0.6, qPrintable(QString::number(d)));
}

void UiTest::cleanupPane() {
  FakeDialogs& dialogs = *w_->dialogs;
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(),
           QString("information: Cleanup: Nothing listed. Press Refresh first."));
  QTest::mouseClick(find<QPushButton>("refreshCleanupButton"), Qt::LeftButton);
  QCOMPARE(text("cleanupLabel"), QString("Nothing to clean up."));
  const fs::path work = pathFromUtf8(cfg_.workDir);
  // The temporary stream closes at the end of the statement, so the byte is on disk before the
  // pane looks. The sizes 1, 2 and 3 add up to the 6 B of the total and tell the three lines
  // apart.
  std::ofstream(work / "a") << "x";
  std::ofstream(work / "b") << "xx";
  std::ofstream(work / "c") << "xxx";
  QTest::mouseClick(find<QPushButton>("refreshCleanupButton"), Qt::LeftButton);
  QCOMPARE(text("cleanupLabel"),
           QString::fromStdString((work / "a").string() + " (1 B)\n" + (work / "b").string() +
                                  " (2 B)\n" + (work / "c").string() +
                                  " (3 B)\n\nTotal: 6 B in 3 file(s)"));
  // One answer is queued and used up by the next question. The click after it finds none left and
  // is taken as a yes, which is how the files get deleted the second time.
  dialogs.answers = {false};
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QCOMPARE(
      dialogs.shown.last(),
      QString("confirm: Confirm cleanup: Delete 3 file(s), 6 B total? This cannot be undone."));
  QVERIFY(fs::exists(work / "a"));
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QVERIFY(!fs::exists(work / "a") && !fs::exists(work / "c"));
  QCOMPARE(text("cleanupLabel"), QString("Nothing to clean up."));

  // Not while a run may be using the files, as while a cut waits for approval.
  std::ofstream(work / "a") << "x";
  QTest::mouseClick(find<QPushButton>("refreshCleanupButton"), Qt::LeftButton);
  // Kept so that the label can be compared after both refused clicks: a refusal must not empty or
  // change the list.
  const QString listed = text("cleanupLabel");
  QVERIFY(listed.endsWith("Total: 1 B in 1 file(s)"));
  Pipeline& pipeline = *w_->pipeline;
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  std::thread job([&] { (void)pipeline.run(Context::background()); });
  // Not const, unlike the guards elsewhere, because the run is ended by hand further down and the
  // guard then has to be dismissed.
  auto joinJob = qScopeGuard([&] {
    pipeline.cancel();
    job.join();
  });
  QTRY_VERIFY_WITH_TIMEOUT(pipeline.running(), 10000);
  const QString busy =
      "error: a run is in progress and may be using these files; try again when it has finished";
  // Counting from here leaves the earlier dialogs out. The question comes first and the refusal
  // after it, so the check for a run happens once the user has agreed, when the files would be
  // deleted.
  const qsizetype before = dialogs.shown.size();
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.mid(before),
           (QStringList{"confirm: Confirm cleanup: Delete 1 file(s), 1 B total? This cannot be "
                        "undone.",
                        busy}));
  QVERIFY(fs::exists(work / "a"));
  QCOMPARE(text("cleanupLabel"), listed);
  QTest::mouseClick(find<QPushButton>("refreshCleanupButton"), Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(), busy);
  QCOMPARE(text("cleanupLabel"), listed);
  // From here the thread is joined by hand. With the guard still armed it would be joined a second
  // time at the end, which throws.
  joinJob.dismiss();
  pipeline.cancel();
  job.join();
  // The list shown before the run is still the one deleted.
  QTest::mouseClick(find<QPushButton>("deleteCandidatesButton"), Qt::LeftButton);
  QVERIFY(!fs::exists(work / "a"));
  QCOMPARE(text("cleanupLabel"), QString("Nothing to clean up."));
}

void UiTest::previewMadeAfterAFailedOne() {
  Config cfg = w_->store->get();
  cfg.devMode = true;
  w_->store->set(cfg);
  w_->window->setDevMode(true);
  scenario_->vods = {{"v1", "20260107", "One", false, QString()}};
  scenario_->write();
  QVERIFY(Bookkeeping(folders_.config).markChannelScanned("somechannel").has_value());
  // A folder in the preview's place: the first preview cannot be written.
  const fs::path blocker = pathFromUtf8(cfg.workDir) / "preview.jpg";
  // The inner folder keeps the blocker from being empty, so neither writing a file at this path
  // nor a plain remove of it can succeed.
  fs::create_directories(blocker / "inside");
  auto* image = find<ScaledImage>("previewImage");

  Pipeline& pipeline = *w_->pipeline;
  std::thread job([&] { (void)pipeline.run(Context::background()); });
  const auto joinJob = qScopeGuard([&] {
    pipeline.cancel();
    job.join();
  });
  QTRY_VERIFY2_WITH_TIMEOUT(pipeline.pending().has_value(), qPrintable(logText()), 30000);
  // The log reaches the window through its own signal, which may come after the cut does.
  QTRY_VERIFY(logText().contains("preview failed (continuing): "));
  QTRY_VERIFY(!find<QLineEdit>("approveTime")->text().isEmpty());
  // The cut waits although its picture is missing: a failed preview must not stop the run or keep
  // the time from being filled in.
  QVERIFY(image->pixmap().isNull());

  // Once the place is free, a preview made by hand is shown.
  fs::remove_all(blocker);
  QSignalSpy updated(&w_->controller->runs(), &Runs::previewUpdated);
  find<QLineEdit>("approveTime")->setText("0:04");
  QTest::mouseClick(find<QPushButton>("previewButton"), Qt::LeftButton);
  QVERIFY(updated.wait(20000));
  // The picture is written to the very path that was blocked, so the pane has to load it anew
  // although the file's name is the one it would have had at first.
  QTRY_COMPARE(image->file(), QString::fromStdString(pathToUtf8(blocker)));
  QVERIFY(!image->pixmap().isNull());
  // It stays through later refreshes.
  w_->controller->refresh();
  QVERIFY(!image->pixmap().isNull());
}

void UiTest::processedVideos() {
  FakeDialogs& dialogs = *w_->dialogs;
  // Looks for a visible dialog because a closed one can remain a child of the window until it is
  // deleted, and would otherwise be found in place of its successor.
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
  std::ofstream(Bookkeeping(folders_.config).archivePath()) << "twitch v1\ntwitch v2\n";
  // Each line holds id, date and title, parted by tabs. The title of 300 letters checks that a
  // long name does not widen the dialog beyond the size expected below.
  std::ofstream(Bookkeeping(folders_.config).vodNamesPath())
      << "v1\t20260105\tEvening stream\nv2\t20260106\t" + std::string(300, 'L') + "\n";
  std::ofstream(uploadedRecordPath(folders_.config))
      << "v2\tvideo-7\t20260106-v2.mp4\tRanked grind & chill\n";
  w_->window->resize(1000, 800);
  QTest::mouseClick(find<QPushButton>("processedButton"), Qt::LeftButton);
  // A QPointer turns null when the dialog is destroyed, which is how the test can tell that the
  // list was closed after a VOD was forgotten. A raw pointer would dangle.
  QPointer<QDialog> dialog = openList();
  QVERIFY(dialog);
  QCOMPARE(dialog->windowTitle(), QString("Processed videos"));
  QCOMPARE(dialog->size(), QSize(900, 680));
  // These buttons belong to the dialog. They may be used until a VOD is forgotten; after that they
  // have to be looked up in the new dialog.
  auto forgets = dialog->findChildren<QPushButton*>("forgetButton");
  QCOMPARE(forgets.size(), 2);
  // The title each video got on YouTube, newest first.
  QStringList youtube;
  for (const auto* label : dialog->findChildren<QLabel*>("youtubeTitleLabel")) {
    youtube << label->text();
  }
  QCOMPARE(youtube, (QStringList{"uploaded as “Ranked grind & chill”", "not uploaded"}));
  QVERIFY(!dialog->findChild<QLabel*>("catalogedHeading"));

  // Not while a run may be adding to the archive.
  Pipeline& pipeline = *w_->pipeline;
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  std::thread job([&] { (void)pipeline.run(Context::background()); });
  auto joinJob = qScopeGuard([&] {
    pipeline.cancel();
    job.join();
  });
  QTRY_VERIFY_WITH_TIMEOUT(pipeline.running(), 10000);
  QTest::mouseClick(forgets[1], Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(),
           QString("error: a run is in progress and may be adding to the download archive; try "
                   "again when it has finished"));
  // The archive is unchanged and the dialog stays open, so the same button can be pressed again
  // once the run has ended.
  QVERIFY(Bookkeeping(folders_.config).isArchived("v1"));
  QVERIFY(!dialog.isNull());
  joinJob.dismiss();
  pipeline.cancel();
  job.join();
  dialogs.answers = {false};
  QTest::mouseClick(forgets[1], Qt::LeftButton);  // v1, the older one, comes second
  QCOMPARE(dialogs.shown.last(),
           QString("confirm: Forget VOD: Forget this VOD? It will be downloaded and processed "
                   "again on the next run.\n\n2026-01-05  Evening stream"));
  QVERIFY(Bookkeeping(folders_.config).isArchived("v1"));
  QTest::mouseClick(forgets[1], Qt::LeftButton);
  QVERIFY(!Bookkeeping(folders_.config).isArchived("v1"));
  QTRY_VERIFY(dialog.isNull());  // closed and opened afresh
  QDialog* fresh = openList();
  QVERIFY(fresh);
  QCOMPARE(fresh->findChildren<QPushButton*>("forgetButton").size(), 1);
  // No answer is queued, so the question is taken as agreed to. This was the last entry, and the
  // notice for an empty list appears where a new dialog would.
  QTest::mouseClick(fresh->findChildren<QPushButton*>("forgetButton")[0], Qt::LeftButton);
  QCOMPARE(dialogs.shown.last(),
           QString("information: Processed videos: Nothing has been processed yet. Once the "
                   "channel is cataloged, its VODs show up here."));

  // VODs the catalog only marked at setup come apart, after the delivered ones, whatever
  // their dates.
  std::ofstream(Bookkeeping(folders_.config).archivePath())
      << "twitch v0\ntwitch v1\ntwitch v2\ntwitch v3\n";
  std::ofstream(Bookkeeping(folders_.config).vodNamesPath())
      << "v0\t20260101\tOld one\nv1\t20260105\tEvening stream\nv2\t20260106\tLate\n"
         "v3\t20260107\tNewest, never fetched\n";
  // Marks v0 and v3 as cataloged only. v3 has the newest date of the four, so sorting by date
  // alone would put it at the top; it has to come below the heading instead.
  std::ofstream(Bookkeeping(folders_.config).catalogedPath()) << "v0\nv3\n";
  QTest::mouseClick(find<QPushButton>("processedButton"), Qt::LeftButton);
  QDialog* split = openList();
  QVERIFY(split);
  QStringList order;
  for (auto* child : split->findChildren<QWidget*>()) {
    if (child->objectName() == "catalogedHeading") {
      order << "heading";
    } else if (child->objectName() == "processedRow") {
      // The first label of a row begins with the date, and its ten characters are enough to tell
      // the rows apart. The order then reads v2, v1, heading, v3, v0.
      order << child->findChild<QLabel*>()->text().left(10);
    }
  }
  QCOMPARE(order, (QStringList{"2026-01-06", "2026-01-05", "heading", "2026-01-07", "2026-01-01"}));
  // The upload line is made for the two delivered videos and not for those below the heading,
  // while the button to forget is there for the four of them.
  QCOMPARE(split->findChildren<QLabel*>("youtubeTitleLabel").size(), 2);
  QCOMPARE(split->findChildren<QPushButton*>("forgetButton").size(), 4);
}

void UiTest::skippedVodCanBeTriedAgain() {
  FakeDialogs& dialogs = *w_->dialogs;
  QVERIFY(Bookkeeping(folders_.config).markChannelScanned("somechannel").has_value());
  scenario_->vods = {{"v9", "20260107", "For subscribers", false, QString()}};
  scenario_->vods[0].subscriberOnly = true;
  scenario_->write();
  QCOMPARE(text("skippedLabel"), QString());
  std::thread job([&] { (void)w_->pipeline->run(Context::background()); });
  // The join holds up the event loop, so what the run reported is handled afterwards. The first
  // check below therefore waits for its text.
  job.join();
  const QString reason =
      "You must be logged into an account that has access to this subscriber-only content";
  QTRY_COMPARE(text("detailLabel"), QString("No new VODs"));
  QCOMPARE(text("stateLabel"), QString("Idle"));
  QCOMPARE(text("skippedLabel"),
           "Skipped 1 VOD(s) yt-dlp would not fetch; Processed videos can try again: v9 (" +
               reason + ")");

  QTest::mouseClick(find<QPushButton>("processedButton"), Qt::LeftButton);
  QDialog* dialog = nullptr;
  for (auto* d : w_->window->findChildren<QDialog*>("processedDialog")) {
    dialog = d->isVisible() ? d : dialog;
  }
  QVERIFY(dialog);
  // A skipped VOD offers another try in place of the button to forget, so one row must not carry
  // both.
  QVERIFY(dialog->findChildren<QPushButton*>("forgetButton").isEmpty());
  const auto reasons = dialog->findChildren<ElidedLabel*>("skippedReasonLabel");
  QCOMPARE(reasons.size(), 1);
  QCOMPARE(reasons[0]->fullText(), "skipped: " + reason);
  const auto again = dialog->findChildren<QPushButton*>("tryAgainButton");
  QCOMPARE(again.size(), 1);
  QTest::mouseClick(again[0], Qt::LeftButton);
  // With v9 out of the archive a later run can take it up again. Nothing else is listed, so the
  // notice for an empty list follows.
  QVERIFY(!Bookkeeping(folders_.config).isArchived("v9"));
  QCOMPARE(dialogs.shown.last(),
           QString("information: Processed videos: Nothing has been processed yet. Once the "
                   "channel is cataloged, its VODs show up here."));
}

void UiTest::runLatestAsksBeforeRepeating() {
  FakeDialogs& dialogs = *w_->dialogs;
  scenario_->vods = {{"v9", "20260107", "Newest", false, QString()}};
  scenario_->write();
  QVERIFY(Bookkeeping(folders_.config).markChannelScanned("somechannel").has_value());
  std::ofstream(Bookkeeping(folders_.config).archivePath()) << "twitch v9\n";
  dialogs.answers = {false};
  QTest::mouseClick(find<QPushButton>("runLatestButton"), Qt::LeftButton);
  // The question appears some time after the click, since the newest id has to be asked from
  // yt-dlp before it can be compared with the archive.
  QTRY_COMPARE_WITH_TIMEOUT(dialogs.shown,
                            QStringList{"confirm: Run latest VOD: The latest VOD is already marked "
                                        "as handled. Run it again anyway?"},
                            10000);
  // A second call would mean that a run had started although the user said no.
  QCOMPARE(scenario_->calls().size(), 1);  // only the question for the newest id
  QVERIFY(!w_->pipeline->running());

  // Not handled yet: it runs without a question.
  fs::remove(Bookkeeping(folders_.config).archivePath());
  // Cleared so that the check below shows that this click asked nothing.
  dialogs.shown.clear();
  QTest::mouseClick(find<QPushButton>("runLatestButton"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(text("stateLabel"), QString("1 video ready"), 30000);
  QVERIFY(dialogs.shown.isEmpty());
  QVERIFY(Bookkeeping(folders_.config).isArchived("v9"));
}

void UiTest::theme() {
  // Colours that no theme is likely to use on its own, so that finding them again proves they came
  // from the palette.
  QPalette base;
  base.setColor(QPalette::PlaceholderText, QColor(1, 2, 3));
  base.setColor(QPalette::Text, QColor(9, 8, 7));
  const VantrelTheme t(base);
  QCOMPARE(t.color("disabled", false), QColor(107, 107, 107, 255));
  QCOMPARE(t.color("disabled", true), QColor(154, 154, 154, 255));
  QCOMPARE(t.color("inputBorder", false), QColor(118, 118, 118, 255));
  QCOMPARE(t.color("inputBorder", true), QColor(138, 138, 138, 255));
  QCOMPARE(t.color("placeholder", false), QColor(106, 106, 106, 255));
  // The dark variant takes the placeholder colour from the palette, here 1, 2, 3, while the light
  // one has a fixed grey of 106. The foreground is taken from the palette's Text colour.
  QCOMPARE(t.color("placeholder", true), QColor(1, 2, 3));
  QCOMPARE(t.color("foreground", true), QColor(9, 8, 7));
  // Checks that the theme was applied to the running application as well, in the variant that fits
  // its palette.
  QCOMPARE(QApplication::palette().color(QPalette::Disabled, QPalette::WindowText),
           t.color("disabled", VantrelTheme(QApplication::palette()).dark()));
}

void UiTest::openPathWithoutAPath() {
  // The path is emptied after the window was built, so the button has to read the store at the
  // moment of the click.
  Config cfg = w_->store->get();
  cfg.outputDir = "";
  w_->store->set(cfg);
  QTest::mouseClick(find<QPushButton>("openOutputButton"), Qt::LeftButton);
  QCOMPARE(w_->dialogs->shown,
           QStringList{"information: Open: Nothing to open: the path is not set."});
}

void UiTest::closeHidesOrQuits() {
  MainWindow* window = w_->window.get();
  w_->tray->present = true;
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  window->close();
  QVERIFY(!window->isVisible());
  QVERIFY(window->isHidden());
  // Without a tray a hidden window could not be brought back.
  w_->tray->present = false;
  window->show();
  window->close();
  // Qt counts a minimized window as visible, so both checks are needed to tell minimizing from
  // hiding and from refusing to close.
  QVERIFY(window->isVisible());
  QVERIFY(window->isMinimized());
}

void UiTest::hiddenStartWithoutATrayShowsTheWindow() {
  // Offscreen there is no tray: the window is the only way to reach Vantrel.
  QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
  Config cfg = w_->store->get();
  // With the setup done no first-run questions come up, which would stand between the start and
  // the event loop.
  cfg.setupDone = true;
  w_->store->set(cfg);
  MainWindow* window = w_->window.get();
  bool shown = false;
  // Runs once an event loop turns, so it sees the window as showAndRun left it. It also has to
  // quit, or showAndRun would not return.
  QTimer::singleShot(0, qApp, [&] {
    shown = window->isVisible();
    QApplication::quit();
  });
  QCOMPARE(window->showAndRun(true), 0);
  QVERIFY(shown);
}

void UiTest::quitDuringTheFirstRunQuestionsEndsTheProgram() {
  FakeDialogs& dialogs = *w_->dialogs;
  dialogs.asked = [&] {
    // Takes itself out before quitting, so that a later question does not quit again. The
    // assignment replaces the very function that is running; nothing captured is used after it.
    dialogs.asked = [] {};
    QApplication::quit();  // as a signal or the session's end would, while a question is open
  };
  QTimer never;
  never.setSingleShot(true);
  // Stops the program with 7 after ten seconds if the quit got lost between the questions and the
  // main loop. The comparison with 0 then fails, where the test would otherwise hang.
  connect(&never, &QTimer::timeout, qApp, [] { QApplication::exit(7); });
  never.start(10000);
  QCOMPARE(w_->window->showAndRun(true), 0);
  // Proves that a question was open when the quit came; without one the test would not have
  // covered its case.
  QVERIFY(!dialogs.shown.isEmpty());
}

// Times are rounded up: 75 seconds read as 2 min, and 3700 seconds, which are 1 h 1 min 40 s, as 1
// h 2 min. A VOD number and count of 0 leave the numbering out of the heading, and an empty
// subject leaves out the dot before the time. The percentage is not written in the line; at 100
// percent with 0 seconds left, a download says that it is finishing.
void UiTest::stageLine_data() {
  QTest::addColumn<int>("step");
  QTest::addColumn<int>("vod");
  QTest::addColumn<int>("vods");
  QTest::addColumn<double>("percent");  // negative: not known
  QTest::addColumn<double>("left");
  QTest::addColumn<QString>("subject");
  QTest::addColumn<QString>("heading");
  QTest::addColumn<QString>("line");
  QTest::newRow("first of two") << int(Step::downloading) << 1 << 2 << -1.0 << -1.0 << "mychannel"
                                << "Downloading VOD 1 of 2"
                                << "mychannel";
  QTest::newRow("download at 100%")
      << int(Step::downloading) << 1 << 1 << 100.0 << 0.0 << "latest VOD on mychannel"
      << "Downloading VOD 1 of 1"
      << "latest VOD on mychannel · finishing the download…";
  QTest::newRow("new VODs not counted yet")
      << int(Step::downloading) << 0 << 0 << 12.5 << 75.0 << "mychannel"
      << "Downloading new VODs"
      << "mychannel · 2 min left";
  QTest::newRow("scan with percent and time")
      << int(Step::scanning) << 2 << 2 << 12.7 << 75.0 << "20260107-v1.mp4"
      << "Scanning VOD 2 of 2 for the stream start"
      << "20260107-v1.mp4 · 2 min left";
  QTest::newRow("a single VOD") << int(Step::addingIntro) << 1 << 1 << 50.0 << 20.0 << "a.mp4"
                                << "Adding the intro to VOD 1 of 1"
                                << "a.mp4 · 20 s left";
  QTest::newRow("long upload from the queue")
      << int(Step::uploading) << 0 << 0 << 3.0 << 3700.0 << ""
      << "Uploading to YouTube"
      << "1 h 2 min left";
  QTest::newRow("checking") << int(Step::checking) << 3 << 4 << -1.0 << -1.0 << "c.mp4"
                            << "Checking VOD 3 of 4"
                            << "c.mp4";
}

void UiTest::stageLine() {
  QFETCH(int, step);
  QFETCH(int, vod);
  QFETCH(int, vods);
  QFETCH(double, percent);
  QFETCH(double, left);
  QFETCH(QString, subject);
  QFETCH(QString, heading);
  QFETCH(QString, line);
  AppStatus status;
  status.running = true;
  // Percent and time left start out empty and are set below when the row gives a value of 0 or
  // more. This keeps a known 0, as in the download at 100%, apart from an unknown one.
  status.progress = {Step(step),   size_t(vod),  size_t(vods),
                     std::nullopt, std::nullopt, subject.toStdString()};
  if (percent >= 0) {
    status.progress.percent = percent;
  }
  if (left >= 0) {
    status.progress.secondsLeft = left;
  }
  QCOMPARE(DashboardPane::headline(status), heading);
  QCOMPARE(DashboardPane::stageLine(status.progress), line);
}

// With videos ready the heading counts them and the line below stays empty, so the run's own
// detail is not shown. Without any, the heading is Idle and the detail appears with its first
// letter made a capital.
void UiTest::theEndOfARun_data() {
  QTest::addColumn<int>("ready");
  QTest::addColumn<QString>("detail");
  QTest::addColumn<QString>("heading");
  QTest::addColumn<QString>("line");
  QTest::newRow("two videos") << 2 << "finished 2 VOD(s)" << "2 videos ready" << "";
  QTest::newRow("one video") << 1 << "finished latest VOD" << "1 video ready" << "";
  QTest::newRow("nothing new") << 0 << "no new VODs" << "Idle" << "No new VODs";
  QTest::newRow("catalog") << 0 << "catalog of somechannel finished" << "Idle"
                           << "Catalog of somechannel finished";
}

void UiTest::theEndOfARun() {
  QFETCH(int, ready);
  QFETCH(QString, detail);
  QFETCH(QString, heading);
  QFETCH(QString, line);
  // Starts from the controller's status, so that nothing but the detail and the count differs from
  // a real one.
  AppStatus status = w_->controller->status();
  status.detail = detail.toStdString();
  status.videosReady = size_t(ready);
  find<DashboardPane>("dashboardPane")->showStatus(status);
  QCOMPARE(text("stateLabel"), heading);
  QCOMPARE(text("detailLabel"), line);
  auto* link = find<QLabel>("openFolderLink");
  QCOMPARE(link->isVisibleTo(w_->window.get()), ready > 0);
  if (ready > 0) {
    QCOMPARE(link->accessibleName(), QString("Open folder"));
    // The signal is emitted in place of a click, as the link's place inside the label depends on
    // font and layout.
    emit link->linkActivated(QStringLiteral("#"));
    QCOMPARE(w_->dialogs->shown.last(),
             "browser: " + QUrl::fromLocalFile(QString::fromStdString(cfg_.outputDir)).toString());
  }
}

void UiTest::dashboardHoldsStill() {
  MainWindow* window = w_->window.get();
  window->resize(900, 720);
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  auto* dashboard = find<DashboardPane>("dashboardPane");
  const auto buttons = dashboard->findChildren<QPushButton*>();
  const auto places = [&] {
    // Lets pending layout work finish first; otherwise the old places would be measured and a jump
    // would go unnoticed.
    QApplication::processEvents();
    QList<QRect> out;
    for (auto* b : buttons) {
      // This button comes and goes with a failure, so it is left out. The places of the others are
      // taken relative to the window, so a move of a surrounding panel counts too.
      if (b->objectName() != "detailsButton") {
        out << QRect(b->mapTo(window, QPoint()), b->size());
      }
    }
    return out;
  };
  AppStatus idle = w_->controller->status();
  dashboard->showStatus(idle);
  const QList<QRect> atRest = places();

  AppStatus running = idle;
  running.running = true;
  running.state = State::splicing;
  // Long enough to widen the window if a label asked for its full width. While running, the
  // heading and the line come from `progress`, so this detail must not show up either.
  running.detail = "trim " + std::string(400, 'x') + ": 0:01:00 of 0:04:00 (25%)";
  running.progress = {Step::cutting, 1, 2, 25.0, 30.0, "20260107-v1.mp4" + std::string(400, 'x')};
  dashboard->showStatus(running);
  QCOMPARE(places(), atRest);
  QCOMPARE(text("stateLabel"), QString("Cutting VOD 1 of 2"));
  QCOMPARE(find<QProgressBar>("progressBar")->value(), 25);
  // The bar takes the place of the next run's line: no gap while idle, no jump now.
  QVERIFY(find<QProgressBar>("progressBar")->isVisible());
  QVERIFY(!find<QLabel>("nextRunLabel")->isVisible());
  // The line on screen is cut because of the 400 letters; the tooltip has to hold it whole.
  QCOMPARE(find<QLabel>("detailLabel")->toolTip().toStdString(),
           running.progress.subject + " · 30 s left");

  // A failure with ffmpeg's six lines of addresses: what failed in the heading, why and what to
  // do below it in full width, each one line, whole in the tooltip when cut.
  AppStatus failed = idle;
  failed.state = State::error;
  // Must not be shown: with a failure described, the line gives its reason, as the check of
  // detailLabel expects.
  failed.detail = std::string(600, 'e');
  failed.failure = describeFailure(
      Step::cutting, "20261214-v1005.mp4" + std::string(300, '!'),
      Error("ffmpeg trim: exit status 1").withLogDetail("ffmpeg: [mov @ 0x5555] moov atom"));
  dashboard->showStatus(failed);
  QCOMPARE(places(), atRest);
  QVERIFY(!find<QProgressBar>("progressBar")->isVisible());
  QVERIFY(find<QLabel>("nextRunLabel")->isVisible());
  auto* state = find<QLabel>("stateLabel");
  QVERIFY(state->text().startsWith(QString::fromStdString("Cutting 20261214-v1005.mp4!!!")));
  QVERIFY(state->text().endsWith(QChar(0x2026)));
  // The heading on screen ends with an ellipsis, so the tooltip is where the whole sentence can
  // still be read.
  QCOMPARE(state->toolTip().toStdString(), failed.failure->headline);
  QCOMPARE(text("detailLabel"),
           QString("ffmpeg stopped with an error; Details shows what it said"));
  QTest::mouseClick(find<QPushButton>("detailsButton"), Qt::LeftButton);
  QCOMPARE(w_->dialogs->shown.last(),
           "details: What went wrong: " + QString::fromStdString(failed.failure->summary) + "\n" +
               QString::fromStdString(failed.failure->details));

  AppStatus paused = idle;
  paused.paused = true;
  dashboard->showStatus(paused);
  QCOMPARE(places(), atRest);
  // This status carries no failure, so the button offered for the one before has to be gone.
  QVERIFY(!find<QPushButton>("detailsButton")->isVisible());
}

void UiTest::retryUploadsNow() {
  auto* retry = find<QPushButton>("retryUploadsButton");
  w_->controller->refresh();
  QVERIFY(!retry->isEnabled());
  QCOMPARE(find<QLabel>("uploadsWaitingLabel")->text(), QString("No uploads waiting."));
  AppStatus waiting = w_->controller->status();
  // The number is put into the pane alone. The real queue holds nothing, so the run started by the
  // button reports no uploads, and the status that follows disables the button again.
  waiting.uploadsWaiting = 2;
  find<DashboardPane>("dashboardPane")->showStatus(waiting);
  QCOMPARE(find<QLabel>("uploadsWaitingLabel")->text(),
           QString("2 upload(s) waiting for YouTube; every run tries them again."));
  QVERIFY(retry->isEnabled());
  // The button runs the queue as a job of the pipeline; the queue is empty in truth.
  QTest::mouseClick(retry, Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(text("detailLabel"), QString("No uploads waiting"), 10000);
  QCOMPARE(text("stateLabel"), QString("Idle"));
  QVERIFY(!retry->isEnabled());
  QVERIFY(w_->dialogs->shown.isEmpty());
}

void UiTest::notificationsAndTray() {
  FakeTray& tray = *w_->tray;
  tray.present = true;
  AppController& controller = *w_->controller;
  // Emitted by the test in place of a run; the signals are public, so the way from the controller
  // to the tray can be checked for each kind without causing it.
  emit controller.noticeArrived({Notice::Kind::finished, "2 videos ready in /videos"});
  emit controller.noticeArrived({Notice::Kind::quotaUsed, "quota"});
  emit controller.noticeArrived({Notice::Kind::approvalWaiting, "approve"});
  emit controller.noticeArrived({Notice::Kind::signInNeeded, "sign in"});
  emit controller.noticeArrived({Notice::Kind::failed, "Cutting a.mp4 failed: why"});
  // The fake tray marks messages that are more than information with an exclamation mark, so the
  // finished run is the one line without it.
  QCOMPARE(tray.messages,
           (QStringList{"Videos ready: 2 videos ready in /videos",
                        "!YouTube uploads wait until tomorrow: quota", "!Approval needed: approve",
                        "!Sign in to YouTube again: sign in",
                        "!The run failed: Cutting a.mp4 failed: why"}));
  // Turned off in the settings.
  Config cfg = w_->store->get();
  cfg.notify = false;
  w_->store->set(cfg);
  emit controller.noticeArrived({Notice::Kind::failed, "again"});
  // Still the five from before: the setting is looked up when a notice arrives, not once at the
  // start.
  QCOMPARE(tray.messages.size(), 5);

  // The tooltip follows the state and the next run; the first close to the tray says where
  // Vantrel went, once.
  startLoop(WallClock::from_time_t(1767772800 + 9 * 3600));  // Wed 2026-01-07 09:00 UTC
  // startLoop has replaced the window, so `tray` and `controller` from above must not be used any
  // more.
  FakeTray& tray2 = *w_->tray;
  tray2.present = true;
  QTRY_COMPARE_WITH_TIMEOUT(tray2.toolTip, QString("Vantrel\nIdle\nnext run: Thu 8:00 AM"), 5000);
  MainWindow* window = w_->window.get();
  window->show();
  window->close();
  window->show();
  window->close();
  QCOMPARE(
      tray2.messages,
      QStringList{"Vantrel: Vantrel is still running in the tray; the next run is at 8:00 AM"});
  // A click on the icon brings the window back.
  emit tray2.showWindowRequested();
  QVERIFY(window->isVisible());
}

void UiTest::trayNoticeOnceEver() {
  const QString path = tmp_->path() + "/config/vantrel/config.json";
  const fs::path file = path.toStdString();
  QVERIFY(cfg_.save(file));
  // Reads `w_` at each call, so it also serves the windows built further down. It returns the
  // messages of the fake tray, and each new window brings a fresh one.
  const auto closeToTray = [&] {
    w_->tray->present = true;
    w_->window->show();
    w_->window->close();
    return w_->window->isVisible() ? QStringList{"still visible"} : w_->tray->messages;
  };
  QCOMPARE(closeToTray().size(), 1);
  auto saved = loadConfig(file, folders_.data);
  QVERIFY(saved && saved->trayNoticeShown);

  // Started again with what the file holds: not told again.
  w_.reset();
  // Built from the loaded settings and not from `cfg_`, in which the notice still counts as not
  // shown.
  w_ = std::make_unique<WindowUnderTest>(folders_, path, *saved);
  QVERIFY(closeToTray().isEmpty());

  // A settings file that could not be read is kept as it was.
  std::ofstream(file) << "{ damaged";
  w_.reset();
  w_ = std::make_unique<WindowUnderTest>(folders_, path, cfg_);
  w_->controller->settingsKeeper().setConfigKept(true);
  // The notice is given again because `cfg_` says it was not shown yet, but remembering that must
  // not write over the damaged file.
  QCOMPARE(closeToTray().size(), 1);
  QCOMPARE(slurp(file), std::string("{ damaged"));
}

void UiTest::restoreAMinimizedWindow_data() {
  QTest::addColumn<QString>("how");
  QTest::newRow("tray's Show window") << "show";
  QTest::newRow("left click on the icon") << "click";
  QTest::newRow("second start") << "again";
  QTest::newRow("second start, closed without a tray") << "closed";
}

void UiTest::restoreAMinimizedWindow() {
  QFETCH(QString, how);
  MainWindow* window = w_->window.get();
  // The last row has no tray, so closing minimizes the window; in the others it is minimized
  // directly.
  w_->tray->present = how != "closed";
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  if (how == "closed") {
    window->close();  // without a tray, closing minimizes
  } else {
    window->showMinimized();
  }
  QVERIFY(window->isMinimized());
  if (how == "show") {
    emit w_->tray->showWindowRequested();
  } else if (how == "click") {
    emit w_->tray->toggleWindowRequested();
  } else {
    window->showAndRaise();  // what a second start asks for
  }
  QVERIFY(window->isVisible());
  // Being visible is not enough, since a minimized window already is; the window has to have left
  // that state.
  QVERIFY(!window->isMinimized());
  // A click on the icon hides a window in sight, and brings it back.
  emit w_->tray->toggleWindowRequested();
  QVERIFY(window->isHidden());
  emit w_->tray->toggleWindowRequested();
  QVERIFY(window->isVisible());
}

void UiTest::trayIconFollowsTheState() {
  FakeTray& tray = *w_->tray;
  AppController& controller = *w_->controller;
  // Sends a status and reads the tray straight after, so it relies on the window handling the
  // signal during the emit. Were the signal queued, the state before would be returned.
  const auto stateAfter = [&](bool running, bool paused, bool failure) {
    AppStatus status;
    status.running = running;
    status.paused = paused;
    if (failure) {
      status.failure = Failure{"Cutting a.mp4 failed: why", "", "Cutting a.mp4 failed", "why"};
    }
    emit controller.statusChanged(status);
    return tray.status.state;
  };
  QCOMPARE(stateAfter(false, false, false), TrayState::idle);
  QCOMPARE(stateAfter(true, false, false), TrayState::running);
  emit controller.noticeArrived({Notice::Kind::failed, "Cutting a.mp4 failed: why"});
  QCOMPARE(stateAfter(false, false, true), TrayState::failed);
  // It stays through later news, pausing among it, until the window is opened.
  QCOMPARE(stateAfter(false, true, true), TrayState::failed);
  QVERIFY(tray.status.paused);
  QCOMPARE(stateAfter(false, false, true), TrayState::failed);
  w_->window->show();
  // Opening the window counts as having seen the failure, so the mark goes at once, without a new
  // status.
  QCOMPARE(tray.status.state, TrayState::idle);
  // The status still carries the failure, but it has been seen, so the pause can now show. Before
  // the window was opened the same status gave the failed mark.
  QCOMPARE(stateAfter(false, true, true), TrayState::paused);
  QVERIFY(tray.status.line.contains("paused"));

  // A failed run with the window hidden, then one that succeeds.
  w_->window->hide();
  QCOMPARE(stateAfter(true, false, false), TrayState::running);
  QCOMPARE(stateAfter(false, false, true), TrayState::failed);
  QCOMPARE(stateAfter(false, false, true), TrayState::failed);
  // A new run takes the place of the failure even though the window stayed hidden, and its good
  // end leaves nothing to show.
  QCOMPARE(stateAfter(true, false, false), TrayState::running);
  QCOMPARE(stateAfter(false, false, false), TrayState::idle);
}

void UiTest::notificationsStandOnTheirOwn() {
  FakeTray& tray = *w_->tray;
  AppController& controller = *w_->controller;
  // Sent even without a tray: the desktop's notification service needs none.
  tray.present = false;
  emit controller.noticeArrived({Notice::Kind::finished, "2 videos ready in /videos"});
  emit controller.noticeArrived(
      {Notice::Kind::failed,
       "Checking v.mp4 failed: ffmpeg stopped with an error; Details shows what it said"});
  emit controller.noticeArrived({Notice::Kind::quotaUsed, "quota"});
  QCOMPARE(tray.sent.size(), size_t{3});
  const TrayMessage& ready = tray.sent[0];
  QCOMPARE(ready.level, TrayMessage::Level::information);
  QCOMPARE(ready.action, TrayMessage::Action::openFolder);
  const TrayMessage& failed = tray.sent[1];
  QCOMPARE(failed.title, QString("The run failed"));
  // The part after the semicolon points to a button on the dashboard, which a notification does
  // not have. It is cut off, and the action that opens the details stands in for it.
  QCOMPARE(failed.text, QString("Checking v.mp4 failed: ffmpeg stopped with an error"));
  QCOMPARE(failed.level, TrayMessage::Level::failure);
  QCOMPARE(failed.action, TrayMessage::Action::showDetails);
  QCOMPARE(tray.sent[2].level, TrayMessage::Level::warning);
  QCOMPARE(tray.sent[2].action, TrayMessage::Action::none);
}

void UiTest::trayActionsAndShortcuts() {
  FakeTray& tray = *w_->tray;
  FakeDialogs& dialogs = *w_->dialogs;
  MainWindow* window = w_->window.get();
  emit tray.openFolderRequested();
  QCOMPARE(dialogs.shown,
           QStringList{"browser: " +
                       QUrl::fromLocalFile(QString::fromStdString(cfg_.outputDir)).toString()});
  dialogs.shown.clear();
  // "Show details" brings the window up with what went wrong.
  emit tray.detailsRequested();
  QVERIFY(window->isVisible());
  QCOMPARE(w_->tabs()->currentWidget(), find<QWidget>("dashboardPane"));
  QCOMPARE(dialogs.shown.size(), 1);
  QVERIFY2(dialogs.shown[0].startsWith("details: What went wrong"), qPrintable(dialogs.shown[0]));
  dialogs.shown.clear();
  // Shortcuts work in the active window, so the key must not be sent before the window has become
  // active.
  QVERIFY(QTest::qWaitForWindowActive(window));
  QTest::keyClick(window, Qt::Key_F1);
  QCOMPARE(dialogs.shown.size(), 1);
  QVERIFY2(
      dialogs.shown[0].startsWith("browser: file://") && dialogs.shown[0].endsWith("/help.html"),
      qPrintable(dialogs.shown[0]));
}

void UiTest::trayMenu() {
  TrayIcon icon;
  QMenu* menu = nullptr;
  // The menu is a window of its own and not reachable through the icon, so it is found by its
  // object name among the top-level widgets.
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == "trayMenu") {
      menu = qobject_cast<QMenu*>(w);
    }
  }
  QVERIFY(menu != nullptr);
  QStringList texts;
  for (QAction* a : menu->actions()) {
    if (!a->isSeparator()) {
      texts << a->text();
    }
  }
  QCOMPARE(texts, (QStringList{"Vantrel", "Pause daily run", "Run now", "Open output folder",
                               "Show window", "Quit"}));
  QList<QAction*> actions = menu->actions();
  // Without the separators the positions match the texts above: 0 is the state line, 1 the pause,
  // 3 the output folder.
  actions.removeIf([](QAction* a) { return a->isSeparator(); });
  QVERIFY(!actions[0]->isEnabled());
  QVERIFY(actions[1]->isCheckable());
  icon.setStatus({"tip", "idle · paused", TrayState::paused, true});
  QCOMPARE(actions[0]->text(), QString("idle · paused"));
  // A long failure is cut to fit, and a file name's "&" marks no shortcut.
  icon.setStatus({"tip", "Cutting Q&A.mp4 failed: " + QString(200, 'x'), TrayState::failed, true});
  // In a menu a doubled ampersand is drawn as one, while a single one would underline the next
  // letter. The text is 200 letters and more, so it also has to be cut.
  QVERIFY(actions[0]->text().startsWith("Cutting Q&&A.mp4 failed"));
  QVERIFY(actions[0]->text().size() < 100);
  icon.setStatus({"tip", "idle · paused", TrayState::paused, true});
  QVERIFY(actions[1]->isChecked());
  QSignalSpy pause(&icon, &Tray::pauseRequested);
  QSignalSpy folder(&icon, &Tray::openFolderRequested);
  actions[1]->trigger();
  actions[3]->trigger();
  QCOMPARE(pause.size(), 1);
  QCOMPARE(folder.size(), 1);
  // Each state has its own mark, and the plain icon is left alone.
  QSet<size_t> looks;
  for (TrayState state :
       {TrayState::idle, TrayState::running, TrayState::paused, TrayState::failed}) {
    const QImage img = TrayIcon::iconFor(state).pixmap(32, 32).toImage();
    // The pixels are compared by hash; two states with the same picture would leave fewer than
    // four entries in the set.
    looks.insert(qHashBits(img.constBits(), img.sizeInBytes()));
  }
  QCOMPARE(looks.size(), 4);
  QCOMPARE(TrayIcon::iconFor(TrayState::idle).pixmap(32, 32).toImage(),
           appIcon().pixmap(32, 32).toImage());
}

namespace {

// Notes that the application was asked to quit.
class QuitWatch : public QObject {
 public:
  bool seen = false;
  // A filter on the application sees the events of other objects too, hence the check of
  // `watched`. It returns false so that the quit goes on and does its work.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == qApp && event->type() == QEvent::Quit) {
      seen = true;
    }
    return false;
  }
};

}  // namespace

void UiTest::quittingDuringARunAsks_data() {
  QTest::addColumn<bool>("shortcut");
  QTest::newRow("tray menu") << false;
  QTest::newRow("Ctrl+Q") << true;
}

void UiTest::quittingDuringARunAsks() {
  QFETCH(bool, shortcut);
  FakeDialogs& dialogs = *w_->dialogs;
  Config cfg = w_->store->get();
  // Keeps the first-run questions away, which would add their own entries to the dialogs compared
  // below.
  cfg.setupDone = true;
  w_->store->set(cfg);
  MainWindow* window = w_->window.get();
  // Quitting ends the event loop with 0; a loop still running after the question ends with 7.
  // The probe may fire in the same pass as the quit, after it: it must not overrule a quit that
  // is under way, so it then waits for the loop to end by itself, within a generous bound.
  const auto quitThenLook = [&] {
    QuitWatch watch;
    qApp->installEventFilter(&watch);
    QTimer later;
    later.setSingleShot(true);
    bool waited = false;
    connect(&later, &QTimer::timeout, qApp, [&] {
      // The first time round, a quit already seen gets ten more seconds to end the loop. If the
      // probe fires again after that, the quit did not work and the code 7 says so.
      if (watch.seen && !waited) {
        waited = true;
        later.start(10000);
        return;
      }
      QApplication::exit(7);
    });
    QTimer::singleShot(0, qApp, [&] {
      if (shortcut) {
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_Q, Qt::ControlModifier);
      } else {
        emit w_->tray->quitRequested();
      }
      // Started after the quit was asked for and its question answered, so the probe finds a loop
      // that is still running if the user declined.
      later.start(0);
    });
    const int code = window->showAndRun(true);
    later.stop();
    return code;
  };
  QCOMPARE(quitThenLook(), 0);  // nothing runs: no question
  QVERIFY(dialogs.shown.isEmpty());

  // A channel with VODs to list, whose listing never ends: the run goes on until cancelled.
  scenario_->tenVods();
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  Pipeline& pipeline = *w_->pipeline;
  std::thread job([&] { (void)pipeline.run(Context::background()); });
  const auto joinJob = qScopeGuard([&] {
    pipeline.cancel();
    job.join();
  });
  QTRY_VERIFY_WITH_TIMEOUT(pipeline.running(), 10000);
  dialogs.answers = {false};
  // The user said no, so the loop was still running when the probe looked. Only the answer differs
  // in the next try, which ends with 0.
  QCOMPARE(quitThenLook(), 7);
  QCOMPARE(dialogs.shown, QStringList{"confirm: Quit Vantrel: A run is in progress. Quit anyway?"});
  dialogs.answers = {true};
  QCOMPARE(quitThenLook(), 0);
}

void UiTest::logKeepsSelectionAndFollows() {
  auto* view = find<QPlainTextEdit>("logView");
  MainWindow* window = w_->window.get();
  // The view needs to be in sight to be laid out; before that its scroll bar may have no range and
  // the checks of its position would mean little.
  w_->tabs()->setCurrentWidget(find<QWidget>("logPane"));
  window->show();
  QVERIFY(QTest::qWaitForWindowExposed(window));
  for (int i = 1; i <= 100; ++i) {
    w_->logger->logf("line {}", i);
  }
  QTRY_VERIFY(logText().endsWith(" line 100"));
  QScrollBar* bar = view->verticalScrollBar();
  QVERIFY(bar->maximum() > 0);
  QCOMPARE(bar->value(), bar->maximum());  // following the newest line

  // The user selects a word of line 90.
  QTextCursor select = view->document()->find("line 90");
  QVERIFY(!select.isNull());
  view->setTextCursor(select);
  w_->logger->log("line 101");
  QTRY_VERIFY(logText().endsWith(" line 101"));
  // New text must go in without touching the user's cursor, or a selection could not be copied
  // while a run is logging.
  QCOMPARE(view->textCursor().selectedText(), QString("line 90"));
  QCOMPARE(bar->value(), bar->maximum());

  // Scrolled up, the view stays where the user put it.
  bar->setValue(10);
  w_->logger->log("line 102");
  QTRY_VERIFY(logText().endsWith(" line 102"));
  QCOMPARE(bar->value(), 10);
  QCOMPARE(view->textCursor().selectedText(), QString("line 90"));
}

// Each row names a piece of the Files paragraph, the licence expected in it, and phrases that
// paragraph has to contain. The first paragraph with the piece is used, so it must be distinctive
// enough not to match an earlier one.
void UiTest::aboutShowsTheNotices_data() {
  QTest::addColumn<QString>("part");  // as its Files paragraph names it
  QTest::addColumn<QString>("licence");
  QTest::addColumn<QStringList>("alsoSays");
  QTest::newRow("Qt") << "/qt6/" << "LGPL-3"
                      << QStringList{"replace them with your own build of the same Qt version",
                                     "apt-get source qt6-base", "https://download.qt.io/"};
  QTest::newRow("fmt") << "/fmt/" << "Expat with embedded exception" << QStringList();
  QTest::newRow("nlohmann-json") << "/nlohmann/" << "Expat" << QStringList{"MIT"};
  QTest::newRow("QtKeychain") << "/qt6keychain/" << "BSD-2-Clause" << QStringList();
  // What the Windows setup program installs beside vantrel.exe, and what Qt builds into it.
  QTest::newRow("Qt on Windows") << "Qt6*.dll" << "LGPL-3"
                                 << QStringList{"Debian's qt6-base 6.4.2+dfsg-10"};
  QTest::newRow("FFmpeg") << "ffmpeg.exe" << "GPL-2+"
                          << QStringList{"x264", "apt-get source ffmpeg x264",
                                         "offers the exact source of both"};
  QTest::newRow("compiler runtime")
      << "libstdc++-6.dll" << "GPL-3+ with GCC-exception-3.1" << QStringList{"libgcc_s_seh-1.dll"};
  QTest::newRow("FreeType in Qt") << "/3rdparty/freetype/" << "FTL"
                                  << QStringList{"The FreeType Project (www.freetype.org)"};
  QTest::newRow("zlib in Qt") << "/3rdparty/zlib/" << "Zlib" << QStringList();
}

// The About tab shows the notices of what Vantrel is built with, as the package's copyright
// file gives them: each part with its copyright and licence, and the text of that licence.
void UiTest::aboutShowsTheNotices() {
  QFETCH(QString, part);
  QFETCH(QString, licence);
  QFETCH(QStringList, alsoSays);
  auto* notices = find<QPlainTextEdit>("noticesText");
  QVERIFY(notices->isReadOnly());
  const QString text = notices->toPlainText();
  QVERIFY(text.startsWith(
      "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"));
  // Paragraphs in this format are parted by an empty line, so each block of files and each licence
  // text becomes one entry.
  const QStringList paragraphs = text.split("\n\n");
  const auto files = std::ranges::find_if(
      paragraphs, [&](const QString& p) { return p.startsWith("Files: ") && p.contains(part); });
  QVERIFY2(files != paragraphs.end(), qPrintable(part));
  QVERIFY2(files->contains("\nCopyright: "), qPrintable(*files));
  // The name has to be followed by a line end or by the end of the paragraph. Otherwise a row that
  // expects Expat would also accept "Expat with embedded exception".
  QVERIFY2(
      files->contains("\nLicense: " + licence + "\n") || files->endsWith("License: " + licence),
      qPrintable(*files));
  // The licence's own paragraph begins with its name, and the text follows on indented lines. The
  // blank after the line break asks for at least the start of such a text.
  QVERIFY2(std::ranges::any_of(
               paragraphs,
               [&](const QString& p) { return p.startsWith("License: " + licence + "\n "); }),
           qPrintable("no text of the licence " + licence));
  for (const QString& said : alsoSays) {
    // simplified() turns line breaks and indents into single blanks, so a phrase is found even
    // where the file wraps it.
    QVERIFY2(files->simplified().contains(said), qPrintable(said));
  }
}

// The log file moves on to "vantrel.log.1" and a new one starts: the pane still shows the
// newest lines, and its button opens the file in use, in the state folder.
void UiTest::logPaneAfterARotation() {
  // The limits are given to the logger when the window is built, so the one from init cannot be
  // used. With 400 bytes to a file, thirty lines are enough to start a new one.
  w_.reset();
  w_ = std::make_unique<WindowUnderTest>(folders_, tmp_->path() + "/config/vantrel/config.json",
                                         cfg_, WallClock::now,
                                         LogLimits{.fileBytes = 400, .files = 5});
  const fs::path log = folders_.state / "vantrel.log";
  QVERIFY(w_->logger->open(log).has_value());
  w_->tabs()->setCurrentWidget(find<QWidget>("logPane"));
  w_->window->show();
  for (int i = 1; i <= 30; ++i) {
    w_->logger->logf("line {}", i);
  }
  QVERIFY(fs::exists(log.string() + ".1"));
  QTRY_VERIFY(logText().endsWith(" line 30"));
  // The lines are spread over several files by now, but the pane must show the thirty of them,
  // none lost or doubled at the change.
  QCOMPARE(logText().count(QStringLiteral(" line ")), 30);
  QVERIFY(slurp(log).ends_with(" line 30\n"));
  QTest::mouseClick(find<QPushButton>("openLogButton"), Qt::LeftButton);
  QCOMPARE(w_->dialogs->shown,
           QStringList{"browser: " +
                       QUrl::fromLocalFile(QString::fromStdString(log.string())).toString()});
}

void UiTest::uncleanEndOnTheDashboard() {
  auto* notice = find<QLabel>("uncleanEndLabel");
  w_->window->show();
  w_->controller->refresh();
  QTRY_VERIFY(w_->window->isVisible());
  // Nothing has been reported yet, so the label takes no place on the dashboard, even with the
  // window shown.
  QVERIFY(!notice->isVisible());
  // Shown in the system's own way of writing a time.
  const QDateTime at(QDate(2026, 3, 10), QTime(12, 30));
  // Goes from local time to seconds since the epoch; the label turns it back into local time, so
  // 12:30 has to come out again.
  w_->controller->setUncleanEnd(WallClock::from_time_t(at.toSecsSinceEpoch()));
  w_->controller->refresh();
  QTRY_VERIFY(notice->isVisible());
  QCOMPARE(text("uncleanEndLabel"), "The last session ended unexpectedly at " +
                                        QLocale::system().toString(at, QLocale::ShortFormat));
}

// Creates the QApplication that widgets need and runs the private slots. The moc file is included
// after it because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_MAIN(UiTest)
#include "tst_ui.moc"
