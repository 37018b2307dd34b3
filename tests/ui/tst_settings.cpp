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
#include "tests/ui/window_under_test.h"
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
  template <class T>
  T* find(const char* name) const {
    return w_->find<T>(name);
  }
  QLineEdit* entry(const char* name) const { return find<QLineEdit>(name); }
  QCheckBox* box(const char* name) const { return find<QCheckBox>(name); }
  QString status() const { return find<QLabel>("settingsStatus")->text(); }
  QDialog* openDialog() const { return w_->openDialog(); }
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
  std::unique_ptr<WindowUnderTest> w_;
  std::shared_ptr<FakeDialogs> dialogs_;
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
}

void SettingsTest::makeUI(const Config& cfg) {
  QVERIFY(cfg.Save(cfgPath_).has_value());
  w_ = std::make_unique<WindowUnderTest>(QString::fromStdString(cfgPath_.string()), cfg);
  dialogs_ = w_->dialogs;
  QCOMPARE(status(), QString("Saved"));
}

void SettingsTest::cleanup() {
  w_.reset();
}

void SettingsTest::typingThenEnterSaves() {
  makeUI(base_);
  type(entry("scanWindow"), "  12 ");
  QCOMPARE(status(), QString("Not saved: press Enter or click elsewhere to save"));
  QCOMPARE(w_->store->Get().ScanWindowMinutes, 30);
  QTest::keyClick(entry("scanWindow"), Qt::Key_Return);
  QCOMPARE(status(), QString("Saved"));
  QCOMPARE(w_->store->Get().ScanWindowMinutes, 12);
  QCOMPARE(fileConfig().ScanWindowMinutes, 12);
  QCOMPARE(entry("scanWindow")->text(), QString("  12 "));  // kept until refilled

  // Leaving a field saves too.
  w_->window.get()->show();
  QVERIFY(QTest::qWaitForWindowExposed(w_->window.get()));
  w_->tabs()->setCurrentWidget(find<QWidget>("settingsPane"));
  entry("runTime")->setFocus();
  QTRY_VERIFY(entry("runTime")->hasFocus());
  QTest::keyClicks(entry("runTime"), "x");
  entry("channel")->setFocus();
  QTRY_COMPARE(w_->store->Get().DailyRunTime, std::string("8:00 AMx"));
  QCOMPARE(status(), QString("Saved"));
}

void SettingsTest::checkBoxSavesAtOnce() {
  makeUI(base_);
  QCOMPARE(w_->tabs()->count(), 4);
  QTest::mouseClick(box("devMode"), Qt::LeftButton);
  QVERIFY(w_->store->Get().DevMode);
  QVERIFY(fileConfig().DevMode);
  QCOMPARE(w_->tabs()->count(), 6);
  QCOMPARE(w_->tabs()->tabText(2), QString("Approve"));
  QTest::mouseClick(box("devMode"), Qt::LeftButton);
  QCOMPARE(w_->tabs()->count(), 4);
  QCOMPARE(entry("ytSecret")->echoMode(), QLineEdit::Password);
}

void SettingsTest::numbersMustParse() {
  makeUI(base_);
  type(entry("scanWindow"), "1.5");
  type(entry("keepDays"), "lots");
  QTest::keyClick(entry("keepDays"), Qt::Key_Return);
  QCOMPARE(status(), QString("Not saved: scan window must be a whole number"));
  // Every other save fails the same way until the text is mended.
  box("quitOnClose")->setChecked(true);
  QCOMPARE(status(), QString("Not saved: scan window must be a whole number"));
  QCOMPARE(fileConfig(), base_);
  type(entry("scanWindow"), "20");
  QTest::keyClick(entry("scanWindow"), Qt::Key_Return);
  QCOMPARE(status(), QString("Not saved: keep finished days must be a whole number"));
  type(entry("keepDays"), "-2");
  type(entry("threshold"), "0.35");
  type(entry("backoff"), "-3");
  QTest::keyClick(entry("backoff"), Qt::Key_Return);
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
  QTest::newRow("not a Twitch name")
      << "my channel" << false << true << "oldchannel"
      << QStringList{
             "error: channel name \"my channel\" is not valid: a Twitch channel name has 1 to 25 "
             "letters, digits or underscores"};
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
  type(entry("channel"), typed);
  QTest::keyClick(entry("channel"), Qt::Key_Return);
  if (!typed.isEmpty() && !scannedBefore) {
    QCOMPARE(status(), "Checking channel " + typed + "...");
  }
  QTRY_COMPARE_WITH_TIMEOUT(status(), QString("Saved"), 10000);
  QTRY_COMPARE_WITH_TIMEOUT(entry("channel")->text(), kept, 10000);
  QCOMPARE(QString::fromStdString(w_->store->Get().Channel), kept);
  QCOMPARE(QString::fromStdString(fileConfig().Channel), kept);
  QCOMPARE(dialogs_->shown.size(), shown.size());
  for (int i = 0; i < shown.size(); ++i) {
    QVERIFY2(dialogs_->shown[i].startsWith(shown[i]), qPrintable(dialogs_->shown[i]));
  }
  if (confirm && !scannedBefore && kept == "mychannel") {
    QCOMPARE(w_->tabs()->currentWidget(),
             find<QWidget>("dashboardPane"));  // the catalog runs in view
    QTRY_VERIFY_WITH_TIMEOUT(IsChannelScanned("mychannel"), 20000);
  }
}

void SettingsTest::resetsAskFirst() {
  Config cfg = base_;
  cfg.DevMode = true;
  cfg.ScanWindowMinutes = 7;
  makeUI(cfg);
  dialogs_->answers = {false, true};
  QTest::mouseClick(find<QPushButton>("resetSettingsButton"), Qt::LeftButton);
  QCOMPARE(fileConfig(), cfg);
  QTest::mouseClick(find<QPushButton>("resetSettingsButton"), Qt::LeftButton);
  QCOMPARE(dialogs_->shown.last(),
           QString("confirm: Reset settings: Put every setting back to its default? Your current "
                   "settings are overwritten."));
  QCOMPARE(fileConfig(), DefaultConfig());
  QCOMPARE(w_->store->Get(), DefaultConfig());
  QCOMPARE(entry("scanWindow")->text(), QString("30"));
  QCOMPARE(entry("threshold")->text(), QString("0.4"));
  QCOMPARE(status(), QString("Saved"));
  QCOMPARE(w_->tabs()->count(), 4);
  QCOMPARE(find<QLabel>("channelLabel")->text(), QString("No Twitch channel set yet."));

  std::ofstream(archivePath()) << "twitch v1\n";
  dialogs_->answers = {false, true};
  QTest::mouseClick(find<QPushButton>("resetArchiveButton"), Qt::LeftButton);
  QVERIFY(fs::exists(archivePath()));
  QTest::mouseClick(find<QPushButton>("resetArchiveButton"), Qt::LeftButton);
  QVERIFY(!fs::exists(archivePath()));
  QCOMPARE(dialogs_->shown.last(),
           QString("information: Archive reset: The download archive was deleted."));
}

void SettingsTest::pickersSaveWhatIsPicked() {
  makeUI(base_);
  auto* browse = find<QPushButton>("introBrowse");
  QVERIFY(browse);
  std::ofstream(introReadyPath(base_)) << "prepared from the earlier intro";
  std::ofstream(introSourcePath(base_)) << "{}";
  dialogs_->files = {QString()};  // cancelled
  QTest::mouseClick(browse, Qt::LeftButton);
  QCOMPARE(w_->store->Get().IntroFile, std::string());
  QVERIFY(fs::exists(introReadyPath(base_)));
  dialogs_->files = {"/videos/my intro.mp4"};
  QTest::mouseClick(browse, Qt::LeftButton);
  QCOMPARE(entry("intro")->text(), QString("/videos/my intro.mp4"));
  QCOMPARE(fileConfig().IntroFile, std::string("/videos/my intro.mp4"));
  // A new intro is prepared afresh.
  QVERIFY(!fs::exists(introReadyPath(base_)));
  QVERIFY(!fs::exists(introSourcePath(base_)));
  dialogs_->folders = {tmp_->path()};
  QTest::mouseClick(find<QPushButton>("outputDirBrowse"), Qt::LeftButton);
  QCOMPARE(QString::fromStdString(w_->store->Get().OutputDir), tmp_->path());
}

void SettingsTest::connectYouTubeNeedsCredentials() {
  makeUI(base_);
  QTest::mouseClick(find<QPushButton>("connectYouTubeButton"), Qt::LeftButton);
  QTRY_COMPARE_WITH_TIMEOUT(
      dialogs_->shown, QStringList{"error: set the YouTube client ID and secret first"}, 10000);
}

void SettingsTest::firstRunFromDefaults() {
  Config cfg = DefaultConfig();
  cfg.YtdlpPath = fakeYtdlpProgram().toStdString();
  makeUI(cfg);
  dialogs_->answers = {true, true, true};  // catalog, cut, intro
  dialogs_->files = {"/videos/intro.mp4"};
  w_->setup()->firstRun();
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
  w_->setup()->firstRun();
  click(openDialog(), "notNow");
  QTRY_VERIFY(!openDialog());
  QVERIFY(dialogs_->shown.isEmpty());
  QCOMPARE(fileConfig(), DefaultConfig());

  // A set channel and an unfinished setup ask only about the cut and the intro.
  Config cfg = base_;
  cfg.SetupDone = false;
  w_.reset();
  makeUI(cfg);
  dialogs_->answers = {false, false};
  w_->setup()->firstRun();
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
  w_->setup()->ensureReady([&] { ++ran; });
  QDialog* step = openDialog();
  QVERIFY(step);
  QCOMPARE(step->windowTitle(), QString("Before Vantrel can run"));
  QCOMPARE(step->width(), 560);
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(),
           QString("automatic uploads need a YouTube client ID"));
  QCOMPARE(step->findChild<QPushButton*>("turnOff")->text(), QString("Turn off automatic uploads"));
  QTest::keyClicks(step->findChild<QLineEdit*>("setupValue"), "my-client-id");
  click(step, "saveAndContinue");
  QCOMPARE(w_->store->Get().YouTubeClientID, std::string("my-client-id"));
  step = openDialog();
  QVERIFY(step);
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(),
           QString("automatic uploads need a YouTube client secret"));
  QCOMPARE(step->findChild<QLineEdit*>("setupValue")->echoMode(), QLineEdit::Password);
  QCOMPARE(ran, 0);
  click(step, "turnOff");
  QVERIFY(!w_->store->Get().AutoUpload);
  QCOMPARE(ran, 1);
  QTRY_VERIFY(!openDialog());

  // A missing tool offers a browse button and nothing to switch off.
  cfg.AutoUpload = false;
  cfg.YtdlpPath = "";
  w_.reset();
  makeUI(cfg);
  w_->setup()->ensureReady([&] { ++ran; });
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
  w_->setup()->ensureReady([&] { ++ran; });
  QDialog* step = openDialog();
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(),
           QString("scan window must be between 1 and 600 minutes"));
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
  w_->setup()->ensureReady([&] { ++ran; });
  QCOMPARE(ran, 1);
  QVERIFY(!openDialog());
  QVERIFY(dialogs_->shown.isEmpty());
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
