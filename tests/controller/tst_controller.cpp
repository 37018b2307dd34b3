/*
 * Drives the controller without a window and compares the signals it sends back with the answers
 * each test expects. init() lays out a temporary folder with a scenario for the fake yt-dlp and a
 * saved config, and makeController() builds the engine and connects a recorder to the controller's
 * signals. Tests call into a feature and then wait with the QTRY macros, which spin the event loop
 * so that answers from other threads can be delivered. The plain pointers controller_, store_ and
 * pipeline_ point into c_ and have to be set again whenever c_ is rebuilt. The last tests work on
 * TaskRunner and a bare feature directly, to pin down what happens to tasks that outlive their
 * owner.
 */
#include <QTest>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

#include "controller/app_controller.h"
#include "controller/task_runner.h"
#include "media/intro.h"
#include "tests/controller/controller_under_test.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media_fixtures.h"
#include "tools/tool_paths.h"
#include "tools/ytdlp_install.h"
#include "vods/bookkeeping.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

// Lets an Action be a column of a QTest data table. The macro has to stand outside any namespace,
// so it spells the type out instead of using the alias declared below.
Q_DECLARE_METATYPE(std::function<void(vantrel::AppController&)>)

namespace {

using Action = std::function<void(AppController&)>;

// Every answer of the controller as "signal: argument", with the thread it arrived on.
class Answers : public QObject {
 public:
  // Passing `this` as the context object ties the connections to the recorder: its slots run on
  // the recorder's thread, and destroying it disconnects them.
  explicit Answers(AppController& c) {
    // Appends to both lists in one go, so threads[i] is the thread on which seen[i] arrived. The
    // slots copy this lambda, which holds nothing but the recorder's pointer.
    const auto note = [this](const QString& what) {
      seen << what;
      threads << QThread::currentThread();
    };
    connect(&c, &AppController::statusChanged, this, [note] { note("statusChanged"); });
    connect(&c, &AppController::logChanged, this, [note] { note("logChanged"); });
    connect(&c, &AppController::settingsNeeded, this, [note] { note("settingsNeeded"); });
    connect(&c.runs(), &Runs::latestAlreadyHandled, this, [note] { note("latestAlreadyHandled"); });
    connect(&c.runs(), &Runs::latestLookupFailed, this,
            [note](const QString& e) { note("latestLookupFailed: " + e); });
    connect(&c.runs(), &Runs::runFailed, this,
            [note](const QString& e) { note("runFailed: " + e); });
    // Recorded under the same text as a failed run, so a test that expects "runFailed: ..."
    // accepts either source.
    connect(&c.uploads(), &Uploads::retryFailed, this,
            [note](const QString& e) { note("runFailed: " + e); });
    connect(&c.runs(), &Runs::previewUpdated, this, [note] { note("previewUpdated"); });
    connect(&c.runs(), &Runs::previewFailed, this,
            [note](const QString& e) { note("previewFailed: " + e); });
    ChannelCheck& check = c.channelCheck();
    connect(&check, &ChannelCheck::checked, this, [note](const QString& ch, bool cataloged) {
      note("channelChecked: " + ch + (cataloged ? " cataloged" : " new"));
    });
    connect(&check, &ChannelCheck::waiting, this,
            [note](const QString& ch) { note("channelCheckWaiting: " + ch); });
    connect(&check, &ChannelCheck::notFound, this, [note](const QString& ch, const QString& e) {
      note("channelNotFound: " + ch + ": " + e);
    });
    connect(&check, &ChannelCheck::lookupFailed, this, [note](const QString& ch, const QString& e) {
      note("channelLookupFailed: " + ch + ": " + e);
    });
    connect(&check, &ChannelCheck::cancelled, this,
            [note](const QString& ch) { note("channelCheckCancelled: " + ch); });
    connect(&c.intro(), &IntroPreparation::progress, this,
            [note](const QString& text) { note("introProgress: " + text); });
    connect(&c.intro(), &IntroPreparation::prepared, this, [note] { note("introPrepared"); });
    connect(&c.intro(), &IntroPreparation::failed, this,
            [note](const QString& e) { note("introFailed: " + e); });
    YouTubeSignIn& signIn = c.signIn();
    // The link is left out of the note because it differs from run to run; signIn() connects a
    // slot of its own to get hold of it.
    connect(&signIn, &YouTubeSignIn::waiting, this,
            [note](const QUrl&) { note("youTubeWaiting"); });
    connect(&signIn, &YouTubeSignIn::cancelled, this, [note] { note("youTubeCancelled"); });
    connect(&signIn, &YouTubeSignIn::connected, this, [note] { note("youTubeConnected"); });
    connect(&signIn, &YouTubeSignIn::failed, this,
            [note](const QString& e) { note("youTubeFailed: " + e); });
  }
  // What arrived, without the status, log and progress notes that every run produces.
  QStringList answers() const {
    QStringList out;
    for (const auto& s : seen) {
      // For example, a seen list of "statusChanged", "introProgress: ..." and "introPrepared"
      // comes back as just "introPrepared". Tests that care about the dropped notes read `seen`
      // itself.
      if (s != "statusChanged" && s != "logChanged" && !s.startsWith("introProgress")) {
        out << s;
      }
    }
    return out;
  }
  QStringList seen;
  QList<QThread*> threads;
};

// Taking the query fully encoded keeps an escaped "&" or "=" inside a value from being mistaken
// for a separator when QUrlQuery splits it.
QUrlQuery queryOf(const QUrl& url) {
  return QUrlQuery(url.query(QUrl::FullyEncoded));
}

// A feature that starts whatever task a test gives it.
class Probe : public ControllerFeature {
 public:
  using ControllerFeature::runReportingTask;
  using ControllerFeature::runTask;
};

// Holds a task on its thread until the test lets it go.
struct Gate {
  // Set by the task once it runs. A promise can be set just once, so a gate serves a single task.
  std::promise<void> entered;
  std::promise<void> release;
  // Built from `release`, so it has to be declared after it. get_future() may be called once per
  // promise; the shared future is what lets the waiting side go through a const Gate.
  std::shared_future<void> released = release.get_future().share();
};

// What a task may run and be handed is checked when it is compiled: work that could reach the
// object that starts it, or a value that could dangle, does not compile.
struct Owner {
  int field = 0;
  // Never run here: the asserts below need just the type of a lambda that has captured `this`.
  auto capturingThis() {
    return [this](const Context&) { return field; };
  }
};
// Work without captures is accepted, as a lambda or as a plain function pointer; whatever it needs
// has to come in through its parameters.
static_assert(TaskWork<decltype([](const Context&) { return 1; })>);
static_assert(TaskWork<int (*)(const Context&)>);
static_assert(!TaskWork<decltype(std::declval<Owner&>().capturingThis())>);
// Even a harmless int capture is refused: the rule is no captures at all, not just no pointers.
// std::function is refused as well, since its type does not show what the callable inside has
// captured.
static_assert(!TaskWork<decltype([n = 1](const Context&) { return n; })>);
static_assert(!TaskWork<std::function<int(const Context&)>>);
// Values that own what they hold may be handed over, including a shared_ptr, which keeps its
// object alive for as long as the task has it.
static_assert(TaskValue<Config> && TaskValue<std::shared_ptr<Pipeline>> && TaskValue<QString>);
// Raw pointers, references and reference wrappers could outlive what they refer to, so they are
// refused. So is a pointer to member.
static_assert(!TaskValue<Pipeline*> && !TaskValue<const Config&> &&
              !TaskValue<std::reference_wrapper<Config>> && !TaskValue<int Owner::*>);

}  // namespace

// The controller without a window, over real engine objects: the yt-dlp test peer, real
// ffmpeg, a loopback server for Google.
class ControllerTest : public QObject {
  Q_OBJECT

 private slots:
  // QTest calls this once before the first test, and init() and cleanup() around every test
  // function and every row of its data, so nothing but fixtures_ and vod_ carries over from one
  // row to the next.
  void initTestCase();
  void init();
  void cleanup();

  void notificationsArriveOnItsThread_data();
  void notificationsArriveOnItsThread();
  void runLatest_data();
  void runLatest();
  void anOldYtdlpBesideTheProgramGivesWayToTheManagedCopy();
  void anOldYtdlpOnThePathFailsTheRunAtOnce();
  void channelCheck_data();
  void channelCheck();
  void failuresAnswer_data();
  void failuresAnswer();
  void cancelDropsTheRunsAskedFor_data();
  void cancelDropsTheRunsAskedFor();
  void prepareIntro();
  void signIn_data();
  void signIn();
  void saveSettings_data();
  void saveSettings();
  void resetSettingsReportsTheDefaults();
  void quitStopsWorkInProgress_data();
  void quitStopsWorkInProgress();
  void tasksEndWithTheProgram();
  void aCheckThatOutlivesTheControllerLeavesItAlone();
  void nothingArrivesAfterFinish();
  void aTaskAnswersOnItsOwnersThread();
  void aTaskThatOutlivesItsFeatureLeavesItAlone();

 private:
  void makeController();
  // Runs the pipeline on a thread of its own until yt-dlp hangs in the catalog.
  void hangARun();

  // Lives as long as the test object, unlike tmp_, so the clip made once in initTestCase() stays
  // available to all tests.
  QTemporaryDir fixtures_;
  QString vod_;
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path root_;
  Folders folders_;
  fs::path cfgPath_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  // The settings a test starts from. They are copied into the store when the controller is built,
  // so a later change to cfg_ has no effect on a running engine until makeController() or
  // store_->set() passes it on.
  Config cfg_;
  std::unique_ptr<ControllerUnderTest> c_;
  // Shorthands into c_.
  AppController* controller_ = nullptr;
  ConfigStore* store_ = nullptr;
  Pipeline* pipeline_ = nullptr;
  // Declared after c_, so it is also destroyed before the controller it listens to.
  std::unique_ptr<Answers> answers_;
  // Used by hangARun() alone. cleanup() has to join it, because destroying or overwriting a
  // joinable std::thread ends the process.
  std::thread run_;
};

// The one clip is what the fake yt-dlp hands out as its media, and prepareIntro() copies it as a
// VOD already downloaded.
void ControllerTest::initTestCase() {
  vod_ = fixtures_.path() + "/vod.mp4";
  QVERIFY(makeClip(vod_, {.stillSeconds = 3, .movingSeconds = 3}));
}

void ControllerTest::init() {
  // Windows destroys what a thread Qt did not start leaves behind from a thread of its own, which
  // cannot stop the timers among it.
  QTest::failOnWarning(QRegularExpression(QStringLiteral("Timers cannot be stopped")));
  // The new folder is made before the old one is deleted. By then cleanup() has stopped the
  // previous engine, so nothing still writes into the folder that goes away.
  tmp_ = std::make_unique<QTemporaryDir>();
  root_ = fs::path(tmp_->path().toStdString());
  folders_ = foldersIn(root_);
  cfgPath_ = folders_.config / "config.json";
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_->path(), "mychannel");
  scenario_->media = vod_;
  // Other tests rely on this entry: runLatest() archives it as "twitch v9", and prepareIntro()
  // puts its file in place as 20260107-v9.mp4, made from the day and the id.
  scenario_->vods = {{"v9", "20260107", "Newest", false, QString()}};
  scenario_->write();
  cfg_ = defaultConfig(folders_.data);
  cfg_.channel = "mychannel";
  // Runs go through without an intro here; prepareIntro() turns it back on for itself.
  cfg_.introEnabled = false;
  cfg_.scanWindowMinutes = 1;
  // A full path to the test peer. The tests about old copies replace it with the bare name
  // "yt-dlp", which leaves the choice of the program to the engine.
  cfg_.ytdlpPath = fakeYtdlpProgram().toStdString();
  QVERIFY(ensureFolders(cfg_).has_value());
  QVERIFY(cfg_.save(cfgPath_).has_value());
  // Comes last because it copies cfg_ into the store and takes cfgPath_ as it stands at this
  // moment.
  makeController();
}

// Builds from the current cfg_ and cfgPath_, so a test that needs others changes those first and
// then calls this again.
void ControllerTest::makeController() {
  // The recorder goes before the controller it is connected to, and the old engine is gone, its
  // loop joined, before a new one starts in the same folders.
  answers_.reset();
  c_.reset();
  c_ = std::make_unique<ControllerUnderTest>(folders_, QString::fromStdString(cfgPath_.string()),
                                             cfg_);
  controller_ = c_->controller.get();
  store_ = c_->store.get();
  pipeline_ = c_->pipeline.get();
  answers_ = std::make_unique<Answers>(*controller_);
}

// Also runs after a test that failed halfway, so it copes with a run that still hangs and with a
// controller that is already gone: pipeline_ is kept alive by c_, not by the controller.
void ControllerTest::cleanup() {
  // The cancel has to come before the join. A run left by hangARun() ends only when it is
  // cancelled, and joining it first would wait forever.
  pipeline_->cancel();
  if (run_.joinable()) {
    run_.join();
  }
  // Cancels once more, ends the scheduler loop if one was started, and fails the test if a run is
  // still going after ten seconds.
  QVERIFY(c_->stopEngine());
  answers_.reset();
  c_.reset();
}

// Call it at most once per test: run_ must not hold a thread yet. The run gets a background
// context, which nobody cancels, so pipeline_->cancel() is what ends it.
void ControllerTest::hangARun() {
  scenario_->tenVods();
  scenario_->extra = {{"hangAfterItems", 0}};
  // Written before the thread starts, so that the yt-dlp the run launches already finds the
  // instruction to hang.
  scenario_->write();
  // The thread holds its own shared_ptr, so the pipeline lives at least until the run has
  // returned.
  run_ = std::thread([p = c_->pipeline] { (void)p->run(Context::background()); });
  // On return the pipeline is known to be occupied, which the callers need: a request made earlier
  // could slip in before the run.
  QTRY_VERIFY_WITH_TIMEOUT(pipeline_->status().first == State::cataloging, 10000);
}

// The expected text also selects the branch in the test, so a new row needs a branch of its own
// there.
void ControllerTest::notificationsArriveOnItsThread_data() {
  QTest::addColumn<QString>("expected");
  QTest::newRow("scheduler change") << "statusChanged";
  QTest::newRow("log line") << "logChanged";
  QTest::newRow("settings missing") << "settingsNeeded";
}

void ControllerTest::notificationsArriveOnItsThread() {
  QFETCH(QString, expected);
  // Each notification starts on a thread of the engine's.
  if (expected == "statusChanged") {
    // Joining at once makes the emptiness check below meaningful: the change has already been
    // made, so an empty list means that its notification is queued and not that it has yet to
    // happen.
    std::thread([s = c_->scheduler] { s->togglePause(); }).join();
  } else if (expected == "logChanged") {
    std::thread([l = c_->logger] { l->log("from another thread"); }).join();
  } else {
    cfg_.ytdlpPath = "";
    // The changed cfg_ reaches the engine only through a new controller. This also replaces
    // answers_, so the checks below read the new recorder.
    makeController();
    c_->startLoop();
    c_->scheduler->runNow();
  }
  // Holds even while the loop's thread is still working, because this thread has not yet gone back
  // to its event loop.
  QVERIFY(answers_->seen.isEmpty());  // nothing arrives before this thread takes it
  QTRY_VERIFY_WITH_TIMEOUT(answers_->seen.contains(expected), 10000);
  // Takes the first arrival; the same index in `threads` tells where it was delivered.
  const int i = int(answers_->seen.indexOf(expected));
  QCOMPARE(answers_->threads[i], controller_->thread());
  if (expected == "statusChanged") {
    QVERIFY(controller_->status().paused);
  }
}

// The `answers` column decides what a row checks: an empty list expects the run to start and
// finish in `state`, and a filled one expects the look-up to stop there and answer.
void ControllerTest::runLatest_data() {
  QTest::addColumn<bool>("handledBefore");
  QTest::addColumn<QString>("channel");
  QTest::addColumn<QStringList>("answers");
  QTest::addColumn<QString>("state");
  QTest::addColumn<bool>("liveAbove");  // a broadcast still live above the newest VOD
  QTest::newRow("not handled yet: runs at once")
      << false << "mychannel" << QStringList{} << "idle: finished latest VOD" << false;
  QTest::newRow("handled before: asks first")
      << true << "mychannel" << QStringList{"latestAlreadyHandled"} << "idle" << false;
  // The live broadcast v10 stands above v9 but is no finished VOD, so the look-up has to pass over
  // it, arrive at v9 and find that one archived.
  QTest::newRow("handled before, while live: asks first")
      << true << "mychannel" << QStringList{"latestAlreadyHandled"} << "idle" << true;
  // The scenario is built for "mychannel", so the fake yt-dlp fails for this name and its exit
  // status ends up in the answer.
  QTest::newRow("lookup fails")
      << false << "nobody" << QStringList{"latestLookupFailed: yt-dlp latest id: exit status 1"}
      << "idle" << false;
}

void ControllerTest::runLatest() {
  QFETCH(bool, handledBefore);
  QFETCH(QString, channel);
  QFETCH(QStringList, answers);
  QFETCH(QString, state);
  QFETCH(bool, liveAbove);
  if (liveAbove) {
    // Entries are listed newest first, so the broadcast goes to the front.
    scenario_->vods.prepend({"v10", "20260108", "Live now", true, QString()});
    scenario_->write();
  }
  QVERIFY(Bookkeeping(folders_.config).markChannelScanned("mychannel").has_value());
  if (handledBefore) {
    // One line per VOD, the site and then the id, as in yt-dlp's own download archive. The
    // temporary stream is closed at the end of the statement, so the line is on disk before the
    // run looks for it.
    std::ofstream(Bookkeeping(folders_.config).archivePath()) << "twitch v9\n";
  }
  Config cfg = store_->get();
  cfg.channel = channel.toStdString();
  // Goes straight into the store, past the settings keeper, so the config file still names
  // "mychannel".
  store_->set(cfg);
  controller_->runs().runLatest();
  if (answers.isEmpty()) {
    // Joins the pair into one text such as "idle: finished latest VOD", which also shows the full
    // status when the comparison fails. The time limit is larger here because a whole run is
    // processed, not just a look-up.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(string(pipeline_->status().first) + ": " +
                                                     pipeline_->status().second),
                              state, 30000);
    QVERIFY(Bookkeeping(folders_.config).isArchived("v9"));
  } else {
    QTRY_COMPARE_WITH_TIMEOUT(answers_->answers(), answers, 10000);
    QCOMPARE(scenario_->calls().size(), 1);  // only the look-up
    QVERIFY(!pipeline_->running());
  }
  if (handledBefore) {
    // The user's "run it again" runs it without asking.
    controller_->runs().runLatestAnyway();
    // Waits for the detail text, which the look-up alone did not set. The comparison after it
    // shows that the second request added no answer, neither a new question nor a failure.
    QTRY_COMPARE_WITH_TIMEOUT(pipeline_->status().second, std::string("finished latest VOD"),
                              30000);
    QCOMPARE(answers_->answers(), answers);
  }
}

// Checks the whole path: the old copy beside the program is asked for its version, a newer one is
// fetched from the loopback server into managedBin, and the run goes on with that one.
void ControllerTest::anOldYtdlpBesideTheProgramGivesWayToTheManagedCopy() {
  // A packaged install with the distribution's old yt-dlp beside the program in /usr/bin.
  const QString besideProgram = tmp_->path() + "/usr/bin/yt-dlp";
  QVERIFY(scenario_->placeOldCopy(besideProgram));
  scenario_->write();
  LoopbackServer releases(fakeYtdlpRelease);
  // First the place beside the program, then the place for the managed copy. The second does not
  // exist yet, so the later fileExists() shows that this run created it.
  const YtdlpPlaces places{besideProgram.toStdString(), managedYtdlpPath(folders_.managedBin)};
  // Has to be set before the run is started, as the run is what makes use of it.
  pipeline_->setYtdlpUpkeep(std::make_shared<YtdlpUpkeep>(
      YtdlpRelease{releases.url("/yt-dlp_linux").toStdString(),
                   releases.url("/SHA2-256SUMS").toStdString(), "yt-dlp_linux", 1min},
      places));
  QVERIFY(Bookkeeping(folders_.config).markChannelScanned("mychannel").has_value());
  Config cfg = store_->get();
  // The bare name leaves it to the engine which copy to use. A full path would be run as it is,
  // which the second half of the next test shows.
  cfg.ytdlpPath = "yt-dlp";
  store_->set(cfg);

  controller_->runs().runLatest();
  QTRY_COMPARE_WITH_TIMEOUT(pipeline_->status(),
                            std::make_pair(State::idle, std::string("finished latest VOD")), 30000);
  QVERIFY(fileExists(places.managed));
  QVERIFY(messages(*c_->logger)
              .contains("installed yt-dlp at " + QString::fromStdString(places.managed.string())));
  // The old copy was asked for its version and for nothing else; the managed copy did the work.
  for (const auto& call : scenario_->callsOf(besideProgram)) {
    QCOMPARE(call, QStringList{"--version"});
  }
  const auto calls = scenario_->calls();
  // The old copy refuses --no-quiet, as the next test shows, so a call that carries it and ends in
  // a finished run was served by the managed copy.
  QVERIFY(
      std::ranges::any_of(calls, [](const QStringList& c) { return c.contains("--no-quiet"); }));
  QVERIFY(answers_->answers().isEmpty());
}

void ControllerTest::anOldYtdlpOnThePathFailsTheRunAtOnce() {
  // As the search of PATH names it.
  const QString pathBin = tmp_->path() + "/path-bin";
  // Uses the platform's own file name for the program and the same separator as the search,
  // because the full path is compared inside the error message below.
  const QString onPath =
      pathBin + "/" + QString::fromStdString(pathToUtf8(programIn({}, "yt-dlp")));
  QVERIFY(scenario_->placeOldCopy(onPath));
  scenario_->write();
  const QByteArray path = qgetenv("PATH");
  // Put in front, so the old copy is found before a yt-dlp that the machine itself may have; the
  // rest of PATH stays usable.
  qputenv("PATH", QFile::encodeName(pathBin + QDir::listSeparator()) + path);
  // The environment belongs to the whole process, and a failing QVERIFY returns early, so
  // restoring it is left to a guard instead of a last line.
  const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });
  // The release cannot be had yet.
  LoopbackServer releases([](const ServerRequest&) { return HttpReply::withStatus(503, ""); });
  // Nothing is placed at the first path, so the copy on PATH is the only one to be found, and the
  // server's 503 keeps a managed one from appearing.
  pipeline_->setYtdlpUpkeep(std::make_shared<YtdlpUpkeep>(
      YtdlpRelease{releases.url("/yt-dlp_linux").toStdString(),
                   releases.url("/SHA2-256SUMS").toStdString(), "yt-dlp_linux", 1min},
      YtdlpPlaces{root_ / "usr-bin" / "yt-dlp", managedYtdlpPath(folders_.managedBin)}));
  Config cfg = store_->get();
  cfg.ytdlpPath = "yt-dlp";
  store_->set(cfg);
  // runNow() is carried out by the scheduler's loop, so the loop has to be running; the tests of
  // runLatest() do without it.
  c_->startLoop();

  controller_->runs().runNow();
  const std::string tooOld = "yt-dlp 2023.03.04 at " + onPath.toStdString() +
                             " is too old (Vantrel needs 2024.08.01 or newer); Vantrel will "
                             "download its own copy when it is online";
  // A single comparison of state and text: the run has to end in an error that names the version
  // found, its place and what will happen next.
  QTRY_COMPARE_WITH_TIMEOUT(pipeline_->status(), std::make_pair(State::error, tooOld), 30000);
  QCOMPARE(pipeline_->lastFailure()->reason, tooOld);
  for (const auto& call : scenario_->callsOf(onPath)) {
    QCOMPARE(call, QStringList{"--version"});
  }
  QVERIFY(!releases.requests().isEmpty());  // the managed copy was tried for first

  // Were that copy run, as it is when the user names it in Settings, its refusal would reach the
  // log and Details whole, lower case and all.
  cfg.ytdlpPath = onPath.toStdString();
  store_->set(cfg);
  controller_->runs().runNow();
  // The first run made nothing but --version calls, so a last call without it shows that the
  // second run has really put the old copy to work.
  QTRY_VERIFY_WITH_TIMEOUT(!scenario_->callsOf(onPath).last().contains("--version"), 30000);
  // Waits for the end of that run as well, so that lastFailure() describes it and not the refusal
  // from before.
  QTRY_VERIFY_WITH_TIMEOUT(!pipeline_->running() && pipeline_->lastFailure(), 30000);
  // It names itself by its file's name, as the real one does ("yt-dlp.exe" on Windows).
  const QString program = QFileInfo(onPath).fileName();
  const QString refusal = program + ": error: no such option: --no-quiet";
  QVERIFY2(QString::fromStdString(pipeline_->lastFailure()->details).contains(refusal),
           pipeline_->lastFailure()->details.c_str());
  const QStringList log = messages(*c_->logger);
  // Lines that yt-dlp prints are logged with "yt-dlp: " in front, so this one reads "yt-dlp:
  // yt-dlp: error: ..." where the file is called yt-dlp.
  QVERIFY2(log.contains("yt-dlp: " + refusal), qPrintable(log.join('\n')));
  QVERIFY(log.contains("yt-dlp: Usage: " + program + " [OPTIONS] URL [URL...]"));
}

void ControllerTest::channelCheck_data() {
  QTest::addColumn<QString>("channel");
  QTest::addColumn<bool>("catalogedBefore");
  QTest::addColumn<QString>("ytdlp");  // empty: the test peer
  QTest::addColumn<bool>("toolsLate");
  // These are compared as beginnings, not as whole texts. The "yt-dlp missing" row makes use of it
  // and stops before the reason, which is left open.
  QTest::addColumn<QStringList>("answers");
  QTest::newRow("new") << "mychannel" << false << "" << false
                       << QStringList{"channelChecked: mychannel new"};
  QTest::newRow("cataloged before")
      << "mychannel" << true << "" << false << QStringList{"channelChecked: mychannel cataloged"};
  QTest::newRow("not found") << "nobody" << false << "" << false
                             << QStringList{
                                    "channelNotFound: nobody: Twitch has no channel named "
                                    "nobody"};
  // Nothing is known about the channel when yt-dlp cannot run.
  QTest::newRow("yt-dlp missing")
      << "mychannel" << false << "/nonexistent/yt-dlp" << false
      << QStringList{"channelLookupFailed: mychannel: yt-dlp is not available yet: "};
  QTest::newRow("tools still being made ready")
      << "mychannel" << false << "" << true
      << QStringList{"channelCheckWaiting: mychannel", "channelChecked: mychannel new"};
}

void ControllerTest::channelCheck() {
  QFETCH(QString, channel);
  QFETCH(bool, catalogedBefore);
  QFETCH(QString, ytdlp);
  QFETCH(bool, toolsLate);
  QFETCH(QStringList, answers);
  if (catalogedBefore) {
    QVERIFY(Bookkeeping(folders_.config).markChannelScanned("mychannel").has_value());
  }
  // Closing the signal stands for the tools being ready. It is closed up front in the ordinary
  // rows and left open in the late one, so that the check has to wait.
  auto ready = std::make_shared<Signal>();
  if (!toolsLate) {
    ready->close();
  }
  pipeline_->setToolsReady(ready);
  // The channel asked about, not the stored one, is looked up.
  Config cfg = store_->get();
  cfg.channel = "somebodyelse";
  if (!ytdlp.isEmpty()) {
    cfg.ytdlpPath = ytdlp.toStdString();
  }
  store_->set(cfg);
  controller_->channelCheck().check(channel);
  if (toolsLate) {
    // While the signal is open just the first answer may be there, which is "channelCheckWaiting:
    // mychannel"; the verdict follows after close().
    QTRY_COMPARE_WITH_TIMEOUT(answers_->answers(), answers.mid(0, 1), 10000);
    QCOMPARE(scenario_->calls().size(), 0);  // yt-dlp is not run before it is ready
    ready->close();
  }
  // The count is awaited first, so the loop below cannot index past the answers that have arrived.
  QTRY_COMPARE_WITH_TIMEOUT(answers_->answers().size(), answers.size(), 10000);
  for (int i = 0; i < answers.size(); ++i) {
    QVERIFY2(answers_->answers()[i].startsWith(answers[i]), qPrintable(answers_->answers()[i]));
  }
}

void ControllerTest::failuresAnswer_data() {
  QTest::addColumn<Action>("action");
  QTest::addColumn<bool>("busy");
  QTest::addColumn<QString>("answer");
  QTest::newRow("preview with nothing pending")
      << Action([](AppController& c) { c.runs().regeneratePreview(2); }) << false
      << "previewFailed: nothing is awaiting approval";
  QTest::newRow("intro without a file") << Action([](AppController& c) { c.intro().start(); })
                                        << false << "introFailed: set a valid intro file first";
  QTest::newRow("sign-in without a client")
      << Action([](AppController& c) { c.signIn().start(); }) << false
      << "youTubeFailed: set the YouTube client ID and secret first";
  // Empties the channel through the settings keeper first, so that this row depends on the saved
  // settings and not on how init() sets them up.
  QTest::newRow("catalog without a channel") << Action([](AppController& c) {
    Config cfg = c.settingsKeeper().settings();
    cfg.channel = "";
    (void)c.settingsKeeper().save(cfg);
    c.runs().startCatalog();
  }) << false << "runFailed: channel is not set";
  // The run in the way is started on the pipeline directly, not through the controller, so the
  // refusal has to come from the pipeline's own state.
  QTest::newRow("latest VOD while a run is in progress")
      << Action([](AppController& c) { c.runs().runLatestAnyway(); }) << true
      << "runFailed: a run is already in progress";
}

void ControllerTest::failuresAnswer() {
  QFETCH(Action, action);
  QFETCH(bool, busy);
  QFETCH(QString, answer);
  if (busy) {
    hangARun();
  }
  bool browserOpened = false;
  // Takes the place of the desktop's browser. A sign-in that went on without a client would set
  // the flag and fail the last check.
  controller_->signIn().setUrlOpener([&](const QUrl&) { return browserOpened = true; });
  action(*controller_);
  // Compares the complete list, so a second answer to the same action would fail the test as well.
  QTRY_COMPARE_WITH_TIMEOUT(answers_->answers(), QStringList{answer}, 10000);
  QVERIFY(!browserOpened);
}

// In the first case the hanging run belongs to the loop and the second request queues behind it.
// In the other the run was started outside the loop, and the loop itself waits with the request in
// hand.
void ControllerTest::cancelDropsTheRunsAskedFor_data() {
  QTest::addColumn<bool>("byHand");
  QTest::newRow("queued behind the loop's own run") << false;
  QTest::newRow("waiting for a job started by hand") << true;
}

void ControllerTest::cancelDropsTheRunsAskedFor() {
  QFETCH(bool, byHand);
  // Atomic because the loop's thread counts while this thread reads.
  std::atomic<int> clockReads{0};
  // Rebuilt here and not by makeController(), which has no way to pass a clock. answers_ is not
  // connected to the new controller, so this test looks at the log, the calls and the pipeline
  // instead.
  c_.reset();
  c_ = std::make_unique<ControllerUnderTest>(folders_, QString::fromStdString(cfgPath_.string()),
                                             cfg_, [&clockReads] {
                                               ++clockReads;
                                               return WallClock::now();
                                             });
  controller_ = c_->controller.get();
  store_ = c_->store.get();
  pipeline_ = c_->pipeline.get();
  c_->startLoop();
  if (byHand) {
    hangARun();
    controller_->runs().runNow();
    // The log line shows that the loop has taken the request and is now waiting. Cancelling before
    // that would not exercise the waiting case.
    QTRY_VERIFY_WITH_TIMEOUT(
        messages(*c_->logger).contains("the run asked for waits for the job in progress to end"),
        10000);
  } else {
    scenario_->tenVods();
    scenario_->extra = {{"hangAfterItems", 0}};
    scenario_->write();
    controller_->runs().runNow();
    // The second request is made only when the first run is known to hang, so it has to queue and
    // cannot be merged into a run that has not begun.
    QTRY_VERIFY_WITH_TIMEOUT(pipeline_->status().first == State::cataloging, 10000);
    controller_->runs().runNow();
  }
  // Both counts are taken before the cancel, so what changes from here on is its effect.
  const auto calls = scenario_->calls().size();
  const int reads = clockReads;
  // One cancel has to do two things: end the run in progress and drop the request behind it. If
  // the request survived, the loop would launch yt-dlp again and the call count would grow.
  controller_->runs().cancel();
  // The loop is back in its wait, having read the clock for the next run and in the wait.
  QTRY_VERIFY_WITH_TIMEOUT(clockReads >= reads + 3, 10000);
  QVERIFY(pipeline_->waitIdle(10s));
  QCOMPARE(scenario_->calls().size(), calls);
  QVERIFY(messages(*c_->logger).contains("run cancelled"));
}

void ControllerTest::prepareIntro() {
  const fs::path raw = pathFromUtf8(cfg_.workDir) / "raw";
  // copy_file() does not create folders, so this has to come first.
  fs::create_directories(raw);
  fs::copy_file(vod_.toStdString(), raw / "20260107-v9.mp4");
  const QString intro = tmp_->path() + "/intro.mp4";
  QVERIFY(makeClip(intro, {.movingSeconds = 1, .width = 160, .height = 120}));
  // Kept after it is stored, because introReadyPath() is asked later with the same settings to
  // find the finished file.
  Config cfg = store_->get();
  cfg.introEnabled = true;
  cfg.introFile = intro.toStdString();
  store_->set(cfg);
  controller_->intro().start();
  controller_->intro().start();  // a second click while it runs starts nothing
  // True straight after start(), before an event has been processed, which is how the second click
  // can be recognised and ignored.
  QVERIFY(controller_->intro().preparing());
  // Expects exactly one "introPrepared". The limit is a minute because real ffmpeg does the
  // encoding.
  QTRY_COMPARE_WITH_TIMEOUT(answers_->answers(), QStringList{"introPrepared"}, 60000);
  QVERIFY(!controller_->intro().preparing());
  QVERIFY(fs::exists(introReadyPath(cfg)));
  QVERIFY(messages(*c_->logger).contains("preparing the intro from " + intro));
  // Its progress reached the window as ffmpeg reported it.
  QVERIFY(answers_->seen
              .filter(QRegularExpression("^introProgress: preparing the intro: "
                                         "\\d+:\\d\\d:\\d\\d of .*%\\)"))
              .size() > 0);
}

// The cancelled row also reports that no browser opened, so no consent can come in before the
// cancel.
void ControllerTest::signIn_data() {
  QTest::addColumn<bool>("browserOpens");
  QTest::addColumn<bool>("cancel");
  QTest::addColumn<QStringList>("answers");
  QTest::newRow("signed in") << true << false << QStringList{"youTubeWaiting", "youTubeConnected"};
  // The user copies the link into a browser of their own.
  QTest::newRow("no browser, link copied")
      << false << false << QStringList{"youTubeWaiting", "youTubeConnected"};
  QTest::newRow("cancelled") << false << true << QStringList{"youTubeWaiting", "youTubeCancelled"};
}

void ControllerTest::signIn() {
  QFETCH(bool, browserOpens);
  QFETCH(bool, cancel);
  QFETCH(QStringList, answers);
  // Answers the token request alone. The consent page is not fetched, since consentGiven() reads
  // its link and goes straight to the redirect address.
  LoopbackServer google([](const ServerRequest& r) {
    if (r.path == "/token") {
      return HttpReply::ok(
          R"({"access_token": "ya29.a", "refresh_token": "1//r", "expires_in": 3600})");
    }
    return HttpReply::withStatus(404, "Not Found");
  });
  const fs::path token = root_ / "youtube_token.json";
  // Replaces the client that would be built from the settings, with the endpoints moved to the
  // loopback server and the token file kept in the test folder.
  controller_->signIn().setClientFactory([&](const Config&) {
    return std::make_unique<YouTubeClient>(
        "client-123.apps", "s3cret", tokenFileStore(root_),
        YouTubeEndpoints{.auth = google.url("/auth").toStdString(),
                         .token = google.url("/token").toStdString()});
  });
  // The user's browser: it is opened from the controller's thread and comes back to the
  // listener with the code.
  QNetworkAccessManager browser;
  // Acts as the consent page. The redirect address is decoded because it becomes the start of a
  // new URL, and `state` is handed back as received so that the listener can match the reply to
  // its request. The code is sent escaped: "4%2F0-code" stands for "4/0-code".
  const auto consentGiven = [&](const QUrl& consent) {
    const QUrlQuery q = queryOf(consent);
    const QUrl back(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) +
                    "/?state=" + q.queryItemValue("state") + "&code=4%2F0-code");
    browser.get(QNetworkRequest(back));
  };
  QThread* openedOn = nullptr;
  controller_->signIn().setUrlOpener([&](const QUrl& consent) {
    openedOn = QThread::currentThread();
    if (browserOpens) {
      consentGiven(consent);
    }
    // False tells the sign-in that no browser could be opened. It still has to announce the link
    // and go on waiting.
    return browserOpens;
  });
  QUrl shown;
  connect(&controller_->signIn(), &YouTubeSignIn::waiting, this, [&](const QUrl& l) { shown = l; });
  controller_->signIn().start();
  QVERIFY(controller_->signIn().signingIn());
  controller_->signIn().start();  // a second click while the first waits starts nothing
  // The link is announced once the listener is waiting for it, so both the cancel and the copied
  // link come after this point.
  QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 20000);
  if (cancel) {
    controller_->signIn().cancel();
  } else if (!browserOpens) {
    consentGiven(shown);
  }
  QTRY_COMPARE_WITH_TIMEOUT(answers_->answers(), answers, 20000);
  // Checked in all rows: the opener is called on the controller's thread even where it then
  // reports failure.
  QCOMPARE(openedOn, controller_->thread());
  // The token file has to exist after a completed sign-in and must not after a cancelled one.
  QCOMPARE(fs::exists(token), !cancel);
  QVERIFY(!controller_->signIn().signingIn());
}

void ControllerTest::saveSettings_data() {
  QTest::addColumn<QString>("configPath");  // relative to the test folder
  QTest::addColumn<QString>("outputDir");
  QTest::addColumn<QString>("error");
  QTest::addColumn<bool>("folderError");
  QTest::newRow("saved") << "config/vantrel/config.json"
                         << "videos"
                         << "" << false;
  // "blocker" is an ordinary file, so no folder can be made below it. The save itself still
  // succeeds and the problem is reported beside the result.
  QTest::newRow("folder cannot be made") << "config/vantrel/config.json"
                                         << "blocker/videos"
                                         << "" << true;
  // The folder "missing" does not exist, so writing the config fails, and the error has to name
  // the path.
  QTest::newRow("file cannot be written") << "missing/config.json"
                                          << "videos"
                                          << "missing" << false;
}

void ControllerTest::saveSettings() {
  QFETCH(QString, configPath);
  QFETCH(QString, outputDir);
  QFETCH(QString, error);
  QFETCH(bool, folderError);
  std::ofstream(root_ / "blocker") << "a file where a folder should be";
  const fs::path path = root_ / configPath.toStdString();
  cfgPath_ = path;
  // Needed for the controller to take up the new cfgPath_.
  makeController();
  Config cfg = cfg_;
  // Differs from the 1 set in init(), so the old and the new settings cannot be mistaken for each
  // other in the comparisons below.
  cfg.scanWindowMinutes = 12;
  cfg.outputDir = (root_ / outputDir.toStdString()).string();
  auto saved = controller_->settingsKeeper().save(cfg);
  if (!error.isEmpty()) {
    QVERIFY(!saved);
    QVERIFY2(QString::fromStdString(saved.error().text()).contains(error),
             saved.error().text().c_str());
    // A failed write must leave the settings in memory as they were, so that they do not drift
    // away from what is on disk.
    QCOMPARE(controller_->settingsKeeper().settings(), cfg_);  // nothing changed
    QVERIFY(!fs::exists(path));
    return;
  }
  QVERIFY(saved.has_value());
  QCOMPARE(saved->previous, cfg_);
  QCOMPARE(controller_->settingsKeeper().settings(), cfg);
  // Reads the file back and compares the whole config, which covers both the writing and the
  // loading.
  QCOMPARE(*loadConfig(path, folders_.data), cfg);
  // A folder that cannot be made does not undo the save: in that row the new settings are in force
  // and in the file, while outputDir is still no directory.
  QCOMPARE(saved->folderError.has_value(), folderError);
  QCOMPARE(fs::is_directory(cfg.outputDir), !folderError);
}

// The config saved in init() has its own channel and scan window, so equality with the defaults
// shows that the reset replaced them in the file too.
void ControllerTest::resetSettingsReportsTheDefaults() {
  std::optional<AppStatus> reported;
  connect(controller_, &AppController::statusChanged, this,
          [&](const AppStatus& s) { reported = s; });
  auto reset = controller_->settingsKeeper().reset();
  QVERIFY(reset.has_value());
  QCOMPARE(*reset, defaultConfig(folders_.data));
  QCOMPARE(*loadConfig(cfgPath_, folders_.data), defaultConfig(folders_.data));
  // No event loop runs between the reset and this line, so the status has to be reported from
  // within reset().
  QVERIFY(reported.has_value());
  QCOMPARE(reported->settings, defaultConfig(folders_.data));
}

void ControllerTest::quitStopsWorkInProgress_data() {
  QTest::addColumn<Action>("action");
  // yt-dlp hangs in each of these until it is ended.
  QTest::newRow("channel check") << Action(
      [](AppController& c) { c.channelCheck().check("mychannel"); });
  QTest::newRow("latest VOD") << Action([](AppController& c) { c.runs().runLatest(); });
  QTest::newRow("catalog") << Action([](AppController& c) { c.runs().startCatalog(); });
}

// Each action leaves one yt-dlp process hanging, and finish() has to end it and its task within
// the time given.
void ControllerTest::quitStopsWorkInProgress() {
  QFETCH(Action, action);
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  action(*controller_);
  // The call came back at once, while yt-dlp still hangs.
  QTRY_COMPARE_WITH_TIMEOUT(scenario_->calls().size(), 1, 10000);
  QVERIFY(answers_->answers().isEmpty());
  // Drops the status and log notes from the start of the work. The last check reads the unfiltered
  // list, so even one of those arriving after finish() would fail it.
  answers_->seen.clear();
  QVERIFY(controller_->finish(10s));
  // Whatever the cancelled work reported was dropped: nothing reaches the window any more.
  QCoreApplication::processEvents();
  QCOMPARE(answers_->seen, QStringList{});
}

void ControllerTest::tasksEndWithTheProgram() {
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  auto [program, quit] = Context::withCancel(Context::background());
  // Set before the check starts, so that the check runs under the context that quit() cancels.
  controller_->setContext(program);
  controller_->channelCheck().check("mychannel");
  QTRY_COMPARE_WITH_TIMEOUT(scenario_->calls().size(), 1, 10000);
  // Unlike finish(), this leaves the controller in place, so the cancelled check still answers.
  quit();
  // A cancelled check is no verdict on the channel.
  QTRY_COMPARE_WITH_TIMEOUT(answers_->answers(), QStringList{"channelCheckCancelled: mychannel"},
                            10000);
}

void ControllerTest::aCheckThatOutlivesTheControllerLeavesItAlone() {
  // The check is held on its thread right after it found the channel, until the controller has
  // let it go and is gone; what the task does next may not touch the controller. The address
  // sanitizer sees a task that still does.
  struct Gate {
    std::promise<void> entered;
    std::promise<void> release;
    // The callback sees many log lines but a promise can be set just once, so later lines have to
    // pass straight through.
    std::atomic<bool> held{false};
  };
  auto gate = std::make_shared<Gate>();
  auto entered = gate->entered.get_future();
  const std::shared_ptr<Logger> logger = c_->logger;
  const auto ui = std::this_thread::get_id();
  // The logger stores this callback, so a strong pointer to itself inside it would keep it alive
  // for good and the weak one avoids that.
  logger->setOnLine([gate, ui, weak = std::weak_ptr<Logger>(logger),
                     released = gate->release.get_future().share()] {
    // Lines logged on the test's own thread are let through: blocking there would stop the very
    // thread that has to open the gate.
    if (std::this_thread::get_id() == ui || gate->held) {
      return;
    }
    {
      // Locked in a scope of its own, so that this reference is gone before the wait. Held across
      // it, it would count in use_count() and its release could pass for the end of the task.
      const auto log = weak.lock();
      if (!log || !log->recent().back().ends_with("the channel mychannel exists")) {
        return;
      }
    }
    gate->held = true;
    gate->entered.set_value();
    released.wait();
  });
  controller_->channelCheck().check("mychannel");
  QCOMPARE(entered.wait_for(30s), std::future_status::ready);
  // With no time to wait and the task held at the gate, finish() has to give up on it and say so.
  QVERIFY(!controller_->finish(0ms));
  answers_.reset();
  c_->controller.reset();
  controller_ = nullptr;
  // Counted after the controller is gone and before the gate opens, so the task's reference is
  // still included. Counted later, the task might already have let go, and the drop awaited below
  // would never come.
  const long withTask = logger.use_count();
  gate->release.set_value();
  // The task has ended once it lets go of the logger it holds.
  QTRY_VERIFY_WITH_TIMEOUT(logger.use_count() < withTask, 10000);
}

void ControllerTest::nothingArrivesAfterFinish() {
  // Shared by pointer, because the second task goes on using it after the runner is gone.
  struct Shared {
    std::promise<void> posted;
    std::promise<void> release;
    std::atomic<bool> lateOnePosted{false};
  };
  auto shared = std::make_shared<Shared>();
  // Outlives the runner on purpose: a post that slipped through would still find a living receiver
  // and show up in `delivered`.
  QObject owner;
  QStringList delivered;
  {
    TaskRunner runner(&owner);
    // Posts at once; the post waits in the queue when finish() comes.
    runner.start([shared, &delivered](const Context&, const TaskRunner::Post& post) {
      post([&delivered] { delivered << "early"; });
      // Set after the post, so once the test has seen it, "early" is certain to be in the queue.
      shared->posted.set_value();
    });
    // Deaf to cancellation: it waits for the test alone, then posts.
    runner.start([shared, go = shared->release.get_future().share(), &delivered](
                     const Context&, const TaskRunner::Post& post) {
      go.wait();
      post([&delivered] { delivered << "late"; });
      shared->lateOnePosted = true;
    });
    // A plain wait that processes no events, so the queued post stays undelivered until finish()
    // is called.
    shared->posted.get_future().wait();
    // False because the second task ignores the cancel and is still waiting when the 100 ms are
    // over.
    QVERIFY(!runner.finish(100ms));
    // Nothing starts once the runner has finished.
    runner.start([&delivered](const Context&, const TaskRunner::Post& post) {
      post([&delivered] { delivered << "after"; });
    });
    // The task that was given up on no longer counts, and the one asked for after finish() was
    // never started.
    QCOMPARE(runner.running(), 0);
  }
  // Opened after the runner has been destroyed, so the late post is made when nobody is left to
  // pass it on.
  shared->release.set_value();
  QTRY_VERIFY(shared->lateOnePosted);
  // Gives a post that is still queued its last chance to arrive before the list is checked.
  QCoreApplication::processEvents();
  QCOMPARE(delivered, QStringList{});
}

void ControllerTest::aTaskAnswersOnItsOwnersThread() {
  Probe probe;
  QStringList seen;
  QList<QThread*> threads;
  const auto note = [&](const QString& what) {
    seen << what;
    threads << QThread::currentThread();
  };
  std::thread::id ranOn;
  // The work captures nothing: the name comes in as the last argument, and the length and thread
  // id go back as the return value. The two slots may capture freely because they run on the
  // owner's thread.
  probe.runReportingTask<QString>(
      [](const Context&, const Report<QString>& report, const QString& name) {
        report(name + " half way");
        return std::make_pair(name.size(), std::this_thread::get_id());
      },
      [&](const QString& update) { note(update); },
      [&](const std::pair<qsizetype, std::thread::id>& answer) {
        note(QString::number(answer.first));
        ranOn = answer.second;
      },
      QStringLiteral("clip"));
  // The update has to arrive before the answer. "4" is the length of "clip", which shows that the
  // argument reached the task.
  QTRY_COMPARE_WITH_TIMEOUT(seen, (QStringList{"clip half way", "4"}), 10000);
  QCOMPARE(threads, (QList<QThread*>{probe.thread(), probe.thread()}));
  QVERIFY(ranOn != std::this_thread::get_id());
}

void ControllerTest::aTaskThatOutlivesItsFeatureLeavesItAlone() {
  // The task is held until its feature has let it go and is gone; whatever it does next, its
  // report and its answer reach nothing. The address sanitizer sees a task that still does.
  auto gate = std::make_shared<Gate>();
  auto entered = gate->entered.get_future();
  QStringList delivered;
  auto probe = std::make_unique<Probe>();
  probe->runReportingTask<int>(
      [](const Context&, const Report<int>& report, const std::shared_ptr<Gate>& held) {
        held->entered.set_value();
        held->released.wait();
        report(1);
        return 2;
      },
      [&](int) { delivered << "report"; }, [&](int) { delivered << "answer"; }, gate);
  QCOMPARE(entered.wait_for(10s), std::future_status::ready);
  // The deadline is already reached, so this returns without waiting and reports that the task is
  // still running.
  QVERIFY(!probe->finishBy(std::chrono::steady_clock::now()));
  probe.reset();
  // Comes after the probe is gone, so both the report and the answer are made without a feature to
  // receive them.
  gate->release.set_value();
  // The task has ended once it lets go of the gate it was handed.
  QTRY_COMPARE_WITH_TIMEOUT(gate.use_count(), 1L, 10000);
  QCoreApplication::processEvents();
  QCOMPARE(delivered, QStringList{});
}

// Runs on a QCoreApplication, which gives the event loop that queued signals and the network need
// but no window system. The moc file is included below because the class with Q_OBJECT is defined
// in this source file.
QTEST_GUILESS_MAIN(ControllerTest)
#include "tst_controller.moc"
