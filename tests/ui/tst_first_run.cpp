/*
 * Drives the setup dialogs with simulated keys and clicks, while scripted answers stand for the
 * message boxes and the file picker. init() lays out the folders, the yt-dlp scenario and a fresh
 * config; each case then calls makeUI() with the config it needs and starts the setup. Results are
 * read in two places: the config file on disk, and the list of messages and questions that the
 * dialogs recorded. Lookups finish later through the event loop, so cases poll the file or that
 * list before comparing.
 */
#include <QTest>

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

#include <memory>

#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/ui/window_under_test.h"
#include "ui/widgets.h"
#include "vods/bookkeeping.h"

using namespace vantrel;
using namespace vantrel::testing;

// The first-run questions and the step before a run, answered as a new user would, offscreen.
class FirstRunTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void endsWithWhatWasSetUp_data();
  void endsWithWhatWasSetUp();
  void aChannelNotTakenIsAskedForAgain_data();
  void aChannelNotTakenIsAskedForAgain();
  void aLookupFailureEndsWithAWarning();
  void notNowLeavesEverythingAsItWas();
  void stepNamesItsField_data();
  void stepNamesItsField();

 private:
  // Left to the cases instead of init(), because they differ in config and clock. It must run
  // before the dialog helpers and fileConfig(), which need the window and the saved file.
  void makeUI(const Config& cfg, Scheduler::Clock clock = WallClock::now);
  // Reads the file anew on each call, so the cases compare what was really saved and not what the
  // window holds in memory. A file that cannot be loaded has no value to dereference.
  Config fileConfig() const { return *loadConfig(cfgPath_, folders_.data); }
  QDialog* openDialog() const { return w_->openDialog(); }
  // Null when no dialog is open, and also when the open one is not the Welcome dialog.
  QLineEdit* channelEntry() const {
    return openDialog() != nullptr ? openDialog()->findChild<QLineEdit*>("welcomeChannel")
                                   : nullptr;
  }
  // Types into the open Welcome dialog and presses Enter.
  void enterChannel(const QString& text) {
    QLineEdit* entry = channelEntry();
    // A failed QVERIFY returns from this helper alone; the case that called it carries on, already
    // marked as failed.
    QVERIFY(entry);
    // The old text is deleted explicitly because `text` may be empty. Typing nothing over a
    // selection would leave the old channel in place.
    entry->selectAll();
    QTest::keyClick(entry, Qt::Key_Delete);
    QTest::keyClicks(entry, text);
    QTest::keyClick(entry, Qt::Key_Return);
  }
  static QString native(const std::string& path) {
    return QDir::toNativeSeparators(QString::fromStdString(path));
  }
  // Builds the closing message expected for `cfg`. The next run comes from the live controller, so
  // the window must still exist, and a default time point means that none is set. With the cut on
  // and no intro, the middle lines read "Starting-soon screen: cut off" and "Intro: none". A
  // warning is put after the whole text, so a caller can compare just the beginning when the end
  // of the error is not fixed.
  QString summary(const Config& cfg, const QString& warning = {}) const {
    const auto next = w_->controller->status().nextRun;
    const QString nextRun =
        next == WallClock::time_point{}
            ? "not scheduled yet"
            : shownDayAndTime(QDateTime::fromSecsSinceEpoch(WallClock::to_time_t(next)));
    QString text =
        "information: Vantrel is set up: Channel: " + QString::fromStdString(cfg.channel) +
        "\nNext run: " + nextRun +
        "\nStarting-soon screen: " + (cfg.cutEnabled ? "cut off" : "kept") +
        "\nIntro: " + (cfg.introEnabled ? native(cfg.introFile) : "none") +
        "\nVideos go to: " + native(cfg.outputDir);
    return warning.isEmpty() ? text
                             : text +
                                   "\n\nWarning: the channel could not be checked, so the next "
                                   "run looks it up again. What went wrong: " +
                                   warning;
  }

  std::unique_ptr<QTemporaryDir> tmp_;
  Folders folders_;
  fs::path cfgPath_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  // Comes after the folder and the scenario, so it is destroyed before them.
  std::unique_ptr<WindowUnderTest> w_;
  std::shared_ptr<FakeDialogs> dialogs_;
  Config fresh_;
  // Whether a setup dialog was still open when a message or question came up.
  QStringList overlaps_;
};

void FirstRunTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  folders_ = foldersIn(tmp_->path().toStdString());
  cfgPath_ = folders_.config / "config.json";
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_->path(), "mychannel");
  scenario_->tenVods();
  scenario_->write();
  fresh_ = defaultConfig(folders_.data);
  fresh_.ytdlpPath = fakeYtdlpProgram().toStdString();
  overlaps_.clear();
}

void FirstRunTest::makeUI(const Config& cfg, Scheduler::Clock clock) {
  // The file is written before the window is built, so both start from the same config and a later
  // comparison shows what the setup changed.
  QVERIFY(cfg.save(cfgPath_).has_value());
  w_ = std::make_unique<WindowUnderTest>(folders_, QString::fromStdString(cfgPath_.string()), cfg,
                                         std::move(clock));
  dialogs_ = w_->dialogs;
  // Called whenever a message or question comes up, which is the moment at which a setup dialog
  // left open can be caught.
  dialogs_->asked = [this] {
    if (QDialog* open = openDialog()) {
      overlaps_ << QString::number(dialogs_->shown.size()) + ": " + open->objectName();
    }
  };
}

void FirstRunTest::cleanup() {
  w_.reset();
}

void FirstRunTest::endsWithWhatWasSetUp_data() {
  // Taken in the order in which the questions come up. In the first row the intro is declined, so
  // the picker is not reached and the empty file plays no part.
  QTest::addColumn<QList<bool>>("answers");  // catalog, cut, intro
  QTest::addColumn<QString>("picked");       // the intro file; empty: the picker was cancelled
  QTest::addColumn<bool>("cut");
  QTest::addColumn<QString>("intro");  // empty: off
  QTest::newRow("Enter at every question") << QList<bool>{true, true, false} << "" << true << "";
  QTest::newRow("intro picked, whole VOD kept")
      << QList<bool>{true, false, true} << "/videos/intro.mp4" << false << "/videos/intro.mp4";
  // An intro without a file would stop the first run.
  QTest::newRow("intro picker cancelled") << QList<bool>{true, true, true} << "" << true << "";
}

void FirstRunTest::endsWithWhatWasSetUp() {
  QFETCH(QList<bool>, answers);
  QFETCH(QString, picked);
  QFETCH(bool, cut);
  QFETCH(QString, intro);
  // A Wednesday at 9:00: the daily run at 8:00 is on Thursday.
  makeUI(fresh_, [] { return WallClock::from_time_t(1767772800 + 9 * 3600); });
  w_->startLoop();
  // The closing message names the next run, so the schedule has to be worked out before the
  // questions start. Otherwise it would read "not scheduled yet" and the check for Thursday would
  // fail.
  QTRY_VERIFY(w_->controller->status().nextRun != WallClock::time_point{});
  dialogs_->answers = std::deque<bool>(answers.begin(), answers.end());
  dialogs_->files = {picked};
  // Returns with the Welcome dialog still open, which is why it can be inspected and typed into
  // straight afterwards.
  w_->setup()->firstRun();
  QDialog* welcome = openDialog();
  QVERIFY(welcome);
  QCOMPARE(welcome->windowTitle(), QString("Welcome to Vantrel"));
  QCOMPARE(welcome->width(), 560);
  auto* label = welcome->findChild<QLabel*>("setupLabel");
  QVERIFY(label);
  QCOMPARE(label->text(), QString("Channel"));
  // The buddy ties the label to its field, so that the field is announced by that name.
  QCOMPARE(label->buddy(), channelEntry());
  QCOMPARE(channelEntry()->accessibleDescription(),
           QString("The channel name as it appears in the Twitch URL."));

  // An empty channel is not taken, and says so.
  enterChannel("");
  QCOMPARE(openDialog(), welcome);
  QCOMPARE(welcome->findChild<QLabel*>("setupError")->text(),
           QString("Enter the name of your Twitch channel to go on."));
  QVERIFY(dialogs_->shown.isEmpty());
  // Nothing may reach the file before a channel is accepted, so the whole config is compared and
  // not just the channel.
  QCOMPARE(fileConfig(), fresh_);

  // Entered as part of a URL on purpose: the field must cut it down to the bare name, "mychannel".
  enterChannel("twitch.tv/mychannel");
  // The question stays up and says what it waits for until the channel is known.
  QCOMPARE(channelEntry()->text(), QString("mychannel"));
  QCOMPARE(welcome->findChild<QLabel*>("setupBusy")->text(), QString("Checking channel…"));
  // With the button off, the same channel cannot be submitted again while its lookup is under way.
  QVERIFY(!welcome->findChild<QPushButton*>("saveAndContinue")->isEnabled());
  // The flag in the file marks the end of the questions. The limit is generous because the lookup
  // goes through a separate program.
  QTRY_VERIFY_WITH_TIMEOUT(fileConfig().setupDone, 20000);
  const Config saved = fileConfig();
  QCOMPARE(saved.channel, std::string("mychannel"));
  QCOMPARE(saved.cutEnabled, cut);
  QCOMPARE(saved.introEnabled, !intro.isEmpty());
  QCOMPARE(QString::fromStdString(saved.introFile), intro);
  // The recommended answer is the one Enter gives.
  QCOMPARE(dialogs_->defaults,
           (QStringList{"Confirm channel: yes", "Cut the starting-soon screen?: yes",
                        "Add an intro video?: no"}));
  const QStringList shown = dialogs_->shown;
  // Three questions and the closing message make four entries. Saying yes to the intro adds the
  // file picker as a fifth, even when it is then cancelled.
  QCOMPARE(shown.size(), answers.last() ? 5 : 4);
  QVERIFY(shown[0].startsWith("confirm: Confirm channel: "));
  QVERIFY(shown[1].startsWith("confirm: Cut the starting-soon screen?: "));
  QVERIFY(shown[2].startsWith("confirm: Add an intro video?: "));
  QCOMPARE(shown.last(), summary(saved));
  QVERIFY2(shown.last().contains("\nNext run: Thu "), qPrintable(shown.last()));
  QVERIFY(overlaps_.isEmpty());  // each dialog closed before the next one opened
  QVERIFY(!openDialog());
  // The catalog agreed to in the first question runs on after the closing message, so it is waited
  // for separately.
  QTRY_VERIFY_WITH_TIMEOUT(Bookkeeping(folders_.config).isChannelScanned("mychannel"), 20000);
}

void FirstRunTest::aChannelNotTakenIsAskedForAgain_data() {
  QTest::addColumn<QString>("typed");
  QTest::addColumn<bool>("useIt");  // the answer to "Use Twitch channel …?"
  QTest::addColumn<QString>("shown");
  QTest::newRow("declined") << "mychannel" << false
                            << "confirm: Confirm channel: Use Twitch channel \"mychannel\"?";
  // The lookup fails before there is a channel to confirm, so `useIt` goes unused in this row and
  // the next.
  QTest::newRow("not found") << "nobody" << true << "error: Twitch has no channel named nobody";
  QTest::newRow("not a channel name")
      << "20:00" << true
      << "channel name \"20:00\" is not valid: a Twitch channel name has 1 to 25 letters, digits "
         "or underscores";
}

void FirstRunTest::aChannelNotTakenIsAskedForAgain() {
  QFETCH(QString, typed);
  QFETCH(bool, useIt);
  QFETCH(QString, shown);
  makeUI(fresh_);
  dialogs_->answers = {useIt};
  w_->setup()->firstRun();
  enterChannel(typed);
  // The expected text picks the branch. A malformed name is turned down in the dialog itself, with
  // no message recorded; the other rows close the dialog, show a message box and open the dialog
  // again.
  if (shown.startsWith("channel name")) {
    QCOMPARE(openDialog()->findChild<QLabel*>("setupError")->text(), shown);
    QVERIFY(dialogs_->shown.isEmpty());
  } else {
    QTRY_VERIFY_WITH_TIMEOUT(!dialogs_->shown.isEmpty(), 20000);
    QVERIFY2(dialogs_->shown[0].startsWith(shown), qPrintable(dialogs_->shown[0]));
    // The dialog is closed while the message is up, so its return has to be waited for.
    QTRY_VERIFY_WITH_TIMEOUT(openDialog() != nullptr, 20000);
    QCOMPARE(dialogs_->shown.size(), 1);  // nothing more is asked
  }
  // Back at the channel entry, with what was typed, and nothing saved.
  QCOMPARE(openDialog()->objectName(), QString("welcomeDialog"));
  QCOMPARE(channelEntry()->text(), typed);
  QCOMPARE(fileConfig().channel, std::string());
  QVERIFY(!fileConfig().setupDone);
  QVERIFY(overlaps_.isEmpty());

  // The right name then ends the wizard.
  dialogs_->answers = {true, true, false};
  enterChannel("mychannel");
  QTRY_VERIFY_WITH_TIMEOUT(fileConfig().setupDone, 20000);
  QCOMPARE(fileConfig().channel, std::string("mychannel"));
  QCOMPARE(dialogs_->shown.last(), summary(fileConfig()));
  QVERIFY(overlaps_.isEmpty());
}

void FirstRunTest::aLookupFailureEndsWithAWarning() {
  Config cfg = fresh_;
  cfg.ytdlpPath = "/nonexistent/yt-dlp";
  makeUI(cfg);
  auto ready = std::make_shared<Signal>();
  // Closed before it is handed over, so the lookup does not wait for the tools and goes on to fail
  // on the missing program.
  ready->close();
  w_->pipeline->setToolsReady(ready);
  // Two answers are enough: a channel that could not be looked up is not put up for confirmation.
  // That leaves the cut, the intro and the closing message, three entries in all.
  dialogs_->answers = {true, false};
  w_->setup()->firstRun();
  enterChannel("newchannel");
  QTRY_VERIFY_WITH_TIMEOUT(fileConfig().setupDone, 20000);
  const Config saved = fileConfig();
  QCOMPARE(saved.channel, std::string("newchannel"));
  QCOMPARE(dialogs_->shown.size(), 3);
  QVERIFY(dialogs_->shown[0].startsWith("confirm: Cut the starting-soon screen?: "));
  // Compares the beginning only, since the rest of the error after "not available yet: " is not
  // fixed here.
  QVERIFY2(dialogs_->shown[2].startsWith(summary(saved, "yt-dlp is not available yet: ")),
           qPrintable(dialogs_->shown[2]));
  QVERIFY(overlaps_.isEmpty());
}

void FirstRunTest::notNowLeavesEverythingAsItWas() {
  makeUI(fresh_);
  w_->setup()->firstRun();
  QTest::mouseClick(openDialog()->findChild<QPushButton*>("notNow"), Qt::LeftButton);
  QTRY_VERIFY(!openDialog());
  QVERIFY(dialogs_->shown.isEmpty());
  QCOMPARE(fileConfig(), fresh_);

  // A set channel and an unfinished setup ask only about the cut and the intro.
  Config cfg = fresh_;
  cfg.channel = "mychannel";
  // The old window goes first. makeUI() builds the new one before it lets go of the old, so
  // without this two engines would work in the same folders for a while.
  w_.reset();
  makeUI(cfg);
  dialogs_->answers = {false, false};
  w_->setup()->firstRun();
  // The dialogs answer at once and no lookup is needed, so the setup has finished by the time
  // firstRun() returns and nothing is waited for.
  QVERIFY(!openDialog());
  QCOMPARE(dialogs_->shown.size(), 3);
  QVERIFY(fileConfig().setupDone);
  QVERIFY(!fileConfig().cutEnabled);
  QCOMPARE(dialogs_->shown.last(), summary(fileConfig()));
}

void FirstRunTest::stepNamesItsField_data() {
  QTest::addColumn<bool>("autoUpload");
  QTest::addColumn<QString>("text");
  QTest::addColumn<QString>("label");
  QTest::addColumn<QString>("hint");
  // Asked as the Welcome dialog asks, not in the checks' words ("channel is not set").
  QTest::newRow("channel") << false
                           << "Which Twitch channel should Vantrel watch? Enter the name as it "
                              "appears in the channel's URL."
                           << "Channel" << "The channel name as it appears in the Twitch URL.";
  QTest::newRow("client ID") << true << "automatic uploads need a YouTube client ID"
                             << "Client ID" << "";
}

void FirstRunTest::stepNamesItsField() {
  QFETCH(bool, autoUpload);
  QFETCH(QString, text);
  QFETCH(QString, label);
  QFETCH(QString, hint);
  Config cfg = fresh_;
  cfg.setupDone = true;
  cfg.autoUpload = autoUpload;
  // Steers which step comes up. Without uploads the channel is left empty and is what is missing;
  // with uploads it is filled in, so the client ID is the first thing to ask for.
  cfg.channel = autoUpload ? "mychannel" : "";
  makeUI(cfg);
  // The callback does nothing because the case stops at the open dialog and does not fill it in.
  w_->setup()->ensureReady([] {});
  QDialog* step = openDialog();
  QVERIFY(step);
  QCOMPARE(step->windowTitle(), QString("Before Vantrel can run"));
  QCOMPARE(step->findChild<QLabel*>("setupText")->text(), text);
  auto* name = step->findChild<QLabel*>("setupLabel");
  QVERIFY(name);
  QCOMPARE(name->text(), label);
  auto* value = step->findChild<QLineEdit*>("setupValue");
  QCOMPARE(name->buddy(), value);
  // An empty hint in the table means that the description is not checked, not that it must be
  // empty.
  if (!hint.isEmpty()) {
    QCOMPARE(value->accessibleDescription(), hint);
  }
}

QTEST_MAIN(FirstRunTest)
#include "tst_first_run.moc"
