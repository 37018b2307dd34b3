#include <QtTest>

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTemporaryDir>

#include <fstream>

#include "media/intro.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/ui/fake_dialogs.h"
#include "ui/settings_form.h"
#include "ui/ui.h"
#include "vods/bookkeeping.h"

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

// The Settings pane, the first-run questions and the readiness check, offscreen.
class SettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void typingThenEnterSaves();
  void checkBoxSavesAtOnce();
  void numbersMustParse();
  void channelCheck_data();
  void channelCheck();
  void resetsAskFirst();
  void pickersSaveWhatIsPicked();
  void connectYouTubeNeedsCredentials();
  void firstRunFromDefaults();
  void firstRunNotNow();
  void readinessWalksThroughProblems();
  void badTextInAStepStopsTheRun();
  void completeSettingsRunAtOnce();

 private:
  void makeUI(const Config& cfg);
  Config fileConfig() const { return *LoadConfig(cfgPath_); }
  QString status() const { return ui_->form->status->text(); }
  QDialog* openDialog() const { return qobject_cast<QDialog*>(ui_->setupDialog.data()); }
  void click(QDialog* d, const char* name) {
    auto* b = d->findChild<QPushButton*>(QString::fromLatin1(name));
    QVERIFY2(b != nullptr, name);
    QTest::mouseClick(b, Qt::LeftButton);
  }
  void type(QLineEdit* e, const QString& text) {
    e->setFocus();
    e->selectAll();
    if (text.isEmpty()) {
      QTest::keyClick(e, Qt::Key_Delete);
    }
    QTest::keyClicks(e, text);
  }

  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path cfgPath_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipeline_;
  std::shared_ptr<Scheduler> scheduler_;
  std::shared_ptr<FakeDialogs> dialogs_;
  std::unique_ptr<UI> ui_;
  Config base_;
};

void SettingsTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp_->path() + "/config"));
  qputenv("XDG_CACHE_HOME", QFile::encodeName(tmp_->path() + "/cache"));
  cfgPath_ = fs::path(tmp_->path().toStdString()) / "config" / "vantrel" / "config.json";
  fs::create_directories(cfgPath_.parent_path());
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_->path(), "mychannel");
  scenario_->tenVods();
  scenario_->write();
  base_ = DefaultConfig();
  base_.Channel = "mychannel";
  base_.IntroEnabled = false;
  base_.SetupDone = true;
  base_.YtdlpPath = fakeYtdlpProgram().toStdString();
  QVERIFY(EnsureFolders(base_).has_value());
  dialogs_ = std::make_shared<FakeDialogs>();
}

void SettingsTest::makeUI(const Config& cfg) {
  QVERIFY(cfg.Save(cfgPath_).has_value());
  store_ = std::make_shared<ConfigStore>();
  store_->Set(cfg);
  logger_ = NewLogger("").logger;
  pipeline_ = std::make_shared<Pipeline>(store_, logger_);
  scheduler_ = std::make_shared<Scheduler>(store_, logger_, pipeline_);
  ui_ = std::make_unique<UI>(QString::fromStdString(cfgPath_.string()), store_, logger_, pipeline_,
                             scheduler_, dialogs_);
  ui_->openURL = [this](const QUrl& url) {
    dialogs_->shown << "browser: " + url.toString();
    return true;
  };
  QCOMPARE(status(), QString("Saved"));
}

void SettingsTest::cleanup() {
  if (pipeline_) {
    pipeline_->Cancel();
    QVERIFY(pipeline_->WaitIdle(10s));
  }
  ui_.reset();
}

void SettingsTest::typingThenEnterSaves() {
  makeUI(base_);
  type(ui_->form->scanWindow, "  12 ");
  QCOMPARE(status(), QString("Not saved: press Enter or click elsewhere to save"));
  QCOMPARE(store_->Get().ScanWindowMinutes, 30);
  QTest::keyClick(ui_->form->scanWindow, Qt::Key_Return);
  QCOMPARE(status(), QString("Saved"));
  QCOMPARE(store_->Get().ScanWindowMinutes, 12);
  QCOMPARE(fileConfig().ScanWindowMinutes, 12);
  QCOMPARE(ui_->form->scanWindow->text(), QString("  12 "));  // kept until refilled

  // Leaving a field saves too.
  ui_->window->show();
  QVERIFY(QTest::qWaitForWindowExposed(ui_->window));
  ui_->tabs->setCurrentWidget(ui_->settingsTab);
  ui_->form->runTime->setFocus();
  QTRY_VERIFY(ui_->form->runTime->hasFocus());
  QTest::keyClicks(ui_->form->runTime, "x");
  ui_->form->channel->setFocus();
  QTRY_COMPARE(store_->Get().DailyRunTime, std::string("8:00 AMx"));
  QCOMPARE(status(), QString("Saved"));
}

void SettingsTest::checkBoxSavesAtOnce() {
  makeUI(base_);
  QCOMPARE(ui_->tabs->count(), 4);
  QTest::mouseClick(ui_->form->devMode, Qt::LeftButton);
  QVERIFY(store_->Get().DevMode);
  QVERIFY(fileConfig().DevMode);
  QCOMPARE(ui_->tabs->count(), 6);
  QCOMPARE(ui_->tabs->tabText(2), QString("Approve"));
  QTest::mouseClick(ui_->form->devMode, Qt::LeftButton);
  QCOMPARE(ui_->tabs->count(), 4);
  QCOMPARE(ui_->form->ytSecret->echoMode(), QLineEdit::Password);
}

void SettingsTest::numbersMustParse() {
  makeUI(base_);
  type(ui_->form->scanWindow, "1.5");
  type(ui_->form->keepDays, "lots");
  QTest::keyClick(ui_->form->keepDays, Qt::Key_Return);
  QCOMPARE(status(), QString("Not saved: scan window must be a whole number"));
  // Every other save fails the same way until the text is mended.
  ui_->form->quitOnClose->setChecked(true);
  QCOMPARE(status(), QString("Not saved: scan window must be a whole number"));
  QCOMPARE(fileConfig(), base_);
  type(ui_->form->scanWindow, "20");
  QTest::keyClick(ui_->form->scanWindow, Qt::Key_Return);
  QCOMPARE(status(), QString("Not saved: keep finished days must be a whole number"));
  type(ui_->form->keepDays, "-2");
  type(ui_->form->threshold, "0.35");
  type(ui_->form->backoff, "-3");
  QTest::keyClick(ui_->form->backoff, Qt::Key_Return);
  QCOMPARE(status(), QString("Saved"));
  const Config saved = fileConfig();
  QCOMPARE(saved.SceneThreshold, 0.35);
  QCOMPARE(saved.CutBackoffSeconds, -3);  // no range test here: a run asks for a valid one
  QCOMPARE(saved.KeepFinalDays, -2);
  QVERIFY(saved.QuitOnClose);
}

void SettingsTest::channelCheck_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("scannedBefore");
  QTest::addColumn<bool>("confirm");
  QTest::addColumn<QString>("kept");
  QTest::addColumn<QStringList>("shown");
  QTest::newRow("new channel accepted")
      << "mychannel" << false << true << "mychannel"
      << QStringList{
             "confirm: Confirm channel: Use Twitch channel \"mychannel\"?\n\nVantrel will "
             "catalog its existing VODs now (all but the newest three are marked as done) "
             "and download anything newer on every run."};
  QTest::newRow("new channel declined")
      << "mychannel" << false << false << "oldchannel" << QStringList{"confirm"};
  QTest::newRow("channel not found")
      << "nobody" << false << true << "oldchannel"
      << QStringList{
             "error: could not find Twitch channel \"nobody\": ERROR: [twitch:videos] "
             "nobody: Unable to find channel nobody"};
  QTest::newRow("cataloged before") << "mychannel" << true << true << "mychannel" << QStringList{};
  QTest::newRow("cleared") << "" << false << true << "" << QStringList{};
}

void SettingsTest::channelCheck() {
  QFETCH(QString, typed);
  QFETCH(bool, scannedBefore);
  QFETCH(bool, confirm);
  QFETCH(QString, kept);
  QFETCH(QStringList, shown);
  Config cfg = base_;
  cfg.Channel = "oldchannel";
  makeUI(cfg);
  if (scannedBefore) {
    QVERIFY(MarkChannelScanned("mychannel").has_value());
  }
  dialogs_->answers = {confirm};
  type(ui_->form->channel, typed);
  QTest::keyClick(ui_->form->channel, Qt::Key_Return);
  if (!typed.isEmpty() && !scannedBefore) {
    QCOMPARE(status(), "Checking channel " + typed + "...");
  }
  QTRY_COMPARE_WITH_TIMEOUT(status(), QString("Saved"), 10000);
  QTRY_COMPARE_WITH_TIMEOUT(ui_->form->channel->text(), kept, 10000);
  QCOMPARE(QString::fromStdString(store_->Get().Channel), kept);
  QCOMPARE(QString::fromStdString(fileConfig().Channel), kept);
  QCOMPARE(dialogs_->shown.size(), shown.size());
  for (int i = 0; i < shown.size(); ++i) {
    QVERIFY2(dialogs_->shown[i].startsWith(shown[i]), qPrintable(dialogs_->shown[i]));
  }
  if (confirm && !scannedBefore && kept == "mychannel") {
    QCOMPARE(ui_->tabs->currentWidget(), ui_->dashboardTab);  // the catalog runs in view
    QTRY_VERIFY_WITH_TIMEOUT(IsChannelScanned("mychannel"), 20000);
  }
}

void SettingsTest::resetsAskFirst() {
  Config cfg = base_;
  cfg.DevMode = true;
  cfg.ScanWindowMinutes = 7;
  makeUI(cfg);
  dialogs_->answers = {false, true};
  QTest::mouseClick(ui_->settingsTab->findChild<QPushButton*>("resetSettingsButton"),
                    Qt::LeftButton);
  QCOMPARE(fileConfig(), cfg);
  QTest::mouseClick(ui_->settingsTab->findChild<QPushButton*>("resetSettingsButton"),
                    Qt::LeftButton);
  QCOMPARE(dialogs_->shown.last(),
           QString("confirm: Reset settings: Put every setting back to its default? Your current "
                   "settings are overwritten."));
  QCOMPARE(fileConfig(), DefaultConfig());
  QCOMPARE(store_->Get(), DefaultConfig());
  QCOMPARE(ui_->form->scanWindow->text(), QString("30"));
  QCOMPARE(ui_->form->threshold->text(), QString("0.4"));
  QCOMPARE(status(), QString("Saved"));
  QCOMPARE(ui_->tabs->count(), 4);
  QCOMPARE(ui_->channelLabel->text(), QString("No Twitch channel set yet."));

  std::ofstream(archivePath()) << "twitch v1\n";
  dialogs_->answers = {false, true};
  QTest::mouseClick(ui_->settingsTab->findChild<QPushButton*>("resetArchiveButton"),
                    Qt::LeftButton);
  QVERIFY(fs::exists(archivePath()));
  QTest::mouseClick(ui_->settingsTab->findChild<QPushButton*>("resetArchiveButton"),
                    Qt::LeftButton);
  QVERIFY(!fs::exists(archivePath()));
  QCOMPARE(dialogs_->shown.last(),
           QString("information: Archive reset: The download archive was deleted."));
}

void SettingsTest::pickersSaveWhatIsPicked() {
  makeUI(base_);
  auto* browse = ui_->settingsTab->findChild<QPushButton*>("introBrowse");
  QVERIFY(browse);
  std::ofstream(introReadyPath(base_)) << "prepared from the earlier intro";
  std::ofstream(introSourcePath(base_)) << "{}";
  dialogs_->files = {QString()};  // cancelled
  QTest::mouseClick(browse, Qt::LeftButton);
  QCOMPARE(store_->Get().IntroFile, std::string());
  QVERIFY(fs::exists(introReadyPath(base_)));
  dialogs_->files = {"/videos/my intro.mp4"};
  QTest::mouseClick(browse, Qt::LeftButton);
  QCOMPARE(ui_->form->intro->text(), QString("/videos/my intro.mp4"));
  QCOMPARE(fileConfig().IntroFile, std::string("/videos/my intro.mp4"));
  // A new intro is prepared afresh.
  QVERIFY(!fs::exists(introReadyPath(base_)));
  QVERIFY(!fs::exists(introSourcePath(base_)));
  dialogs_->folders = {tmp_->path()};
  QTest::mouseClick(ui_->settingsTab->findChild<QPushButton*>("outputDirBrowse"), Qt::LeftButton);
  QCOMPARE(QString::fromStdString(store_->Get().OutputDir), tmp_->path());
}

void SettingsTest::connectYouTubeNeedsCredentials() {
  makeUI(base_);
  QTest::mouseClick(ui_->settingsTab->findChild<QPushButton*>("connectYouTubeButton"),
                    Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(
      dialogs_->shown, QStringList{"error: set the YouTube client ID and secret first"}, 10000);
}

void SettingsTest::firstRunFromDefaults() {
  Config cfg = DefaultConfig();
  cfg.YtdlpPath = fakeYtdlpProgram().toStdString();
  makeUI(cfg);
  dialogs_->answers = {true, true, true};  // catalog, cut, intro
  dialogs_->files = {"/videos/intro.mp4"};
  ui_->firstRun();
  QDialog* welcome = openDialog();
  QVERIFY(welcome);
  QCOMPARE(welcome->windowTitle(), QString("Welcome to Vantrel"));
  QCOMPARE(welcome->width(), 560);
  QTest::keyClicks(welcome->findChild<QLineEdit*>("welcomeChannel"), " mychannel ");
  click(welcome, "saveAndContinue");
  QTRY_VERIFY_WITH_TIMEOUT(fileConfig().SetupDone, 20000);
  const Config saved = fileConfig();
  QCOMPARE(saved.Channel, std::string("mychannel"));
  QVERIFY(saved.CutEnabled && saved.IntroEnabled);
  QCOMPARE(saved.IntroFile, std::string("/videos/intro.mp4"));
  QCOMPARE(dialogs_->shown.size(), 4);
  QVERIFY(dialogs_->shown[0].startsWith("confirm: Confirm channel: "));
  QVERIFY(dialogs_->shown[1].startsWith("confirm: Cut the starting-soon screen?: "));
  QVERIFY(dialogs_->shown[2].startsWith("confirm: Add an intro video?: "));
  QCOMPARE(dialogs_->shown[3], QString("openFile: Choose your intro video"));
  QTRY_VERIFY_WITH_TIMEOUT(IsChannelScanned("mychannel"), 20000);
}

void SettingsTest::firstRunNotNow() {
  makeUI(DefaultConfig());
  ui_->firstRun();
  click(openDialog(), "notNow");
  QTRY_VERIFY(!openDialog());
  QVERIFY(dialogs_->shown.isEmpty());
  QCOMPARE(fileConfig(), DefaultConfig());

  // A set channel and an unfinished setup ask only about the cut and the intro.
  Config cfg = base_;
  cfg.SetupDone = false;
  ui_.reset();
  makeUI(cfg);
  dialogs_->answers = {false, false};
  ui_->firstRun();
  QVERIFY(!openDialog());
  QCOMPARE(dialogs_->shown.size(), 2);
  QVERIFY(fileConfig().SetupDone);
  QVERIFY(!fileConfig().CutEnabled);
}

void SettingsTest::readinessWalksThroughProblems() {
  Config cfg = base_;
  cfg.AutoUpload = true;
  makeUI(cfg);
  int ran = 0;
  ui_->ensureReady([&] { ++ran; });
  QDialog* step = openDialog();
  QVERIFY(step);
  QCOMPARE(step->windowTitle(), QString("Before Vantrel can run"));
  QCOMPARE(step->width(), 560);
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(),
           QString("automatic uploads need a YouTube client ID"));
  QCOMPARE(step->findChild<QPushButton*>("turnOff")->text(), QString("Turn off automatic uploads"));
  QTest::keyClicks(step->findChild<QLineEdit*>("setupValue"), "my-client-id");
  click(step, "saveAndContinue");
  QCOMPARE(store_->Get().YouTubeClientID, std::string("my-client-id"));
  step = openDialog();
  QVERIFY(step);
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(),
           QString("automatic uploads need a YouTube client secret"));
  QCOMPARE(step->findChild<QLineEdit*>("setupValue")->echoMode(), QLineEdit::Password);
  QCOMPARE(ran, 0);
  click(step, "turnOff");
  QVERIFY(!store_->Get().AutoUpload);
  QCOMPARE(ran, 1);
  QTRY_VERIFY(!openDialog());

  // A missing tool offers a browse button and nothing to switch off.
  cfg.AutoUpload = false;
  cfg.YtdlpPath = "";
  ui_.reset();
  makeUI(cfg);
  ui_->ensureReady([&] { ++ran; });
  step = openDialog();
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(), QString("yt-dlp path is not set"));
  QVERIFY(step->findChild<QPushButton*>("setupValueBrowse"));
  QVERIFY(!step->findChild<QPushButton*>("turnOff"));
  click(step, "notNow");
  QCOMPARE(ran, 1);
}

void SettingsTest::badTextInAStepStopsTheRun() {
  Config cfg = base_;
  cfg.ScanWindowMinutes = 0;
  makeUI(cfg);
  int ran = 0;
  ui_->ensureReady([&] { ++ran; });
  QDialog* step = openDialog();
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(),
           QString("scan window must be a positive number of minutes"));
  auto* value = step->findChild<QLineEdit*>("setupValue");
  value->selectAll();
  QTest::keyClicks(value, "abc");
  click(step, "saveAndContinue");
  QCOMPARE(status(), QString("Not saved: scan window must be a whole number"));
  QTRY_VERIFY(!openDialog());
  QCOMPARE(ran, 0);
}

void SettingsTest::completeSettingsRunAtOnce() {
  makeUI(base_);
  int ran = 0;
  ui_->ensureReady([&] { ++ran; });
  QCOMPARE(ran, 1);
  QVERIFY(!openDialog());
  QVERIFY(dialogs_->shown.isEmpty());
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
