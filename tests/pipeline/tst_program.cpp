/*
 * Runs the engine from Program::start to shutdown against loopback servers and a fake yt-dlp, and
 * checks what a quit, a failed install or a second start leaves behind. The tests that start a
 * Program first save config.json in a fresh folder tree, since start is given folders and not
 * settings. The usual order is then startScheduler, runNow, a polled wait for some state, and
 * shutdown, after which the status and the log are compared. One test drives a Pipeline without a
 * Program, and a table of addresses checks loopbackBase.
 */
#include <QTest>

#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/folders.h"
#include "pipeline/program.h"
#include "pipeline/program_internal.h"
#include "tests/support/fake_youtube.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/media_fixtures.h"
#include "vods/bookkeeping.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

// Start-up and shutdown of the whole engine.
class ProgramTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init and cleanup around each test function and feeds the _data slot's rows to
  // the test of the same name; the other private slots are the tests.
  void init();
  void cleanup();
  void quitWhileWaitingForTheTools();
  void runNowInstallsTheYtdlpThatStartUpCouldNotHave();
  void quitWhileWaitingForApproval();
  void aRunThatWillNotStopIsAbandoned();
  void anUploadStoppedByQuittingResumesAfterTheNextStart();
  void startedTwiceStillOne();
  void testBuildsReachOnlyLoopback_data();
  void testBuildsReachOnlyLoopback();

 private:
  // A log that cannot be opened reads as an empty string, so only a check for a line that must be
  // present proves that the log was written.
  QString logText() const {
    QFile f(QString::fromStdString((folders_.state / "vantrel.log").string()));
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
  }
  // Each call starts again from the defaults, so a test may change its copy freely. It also acts
  // on the disk: ensureFolders runs for these settings, and its result is dropped.
  Config baseConfig() const {
    Config cfg = defaultConfig(folders_.data);
    cfg.channel = "mychannel";
    cfg.introEnabled = false;
    cfg.scanWindowMinutes = 1;
    (void)ensureFolders(cfg);
    return cfg;
  }

  // Owns the directory below the paths in folders_, so it has to outlive each Program started on
  // them.
  std::unique_ptr<QTemporaryDir> tmp_;
  Folders folders_;
};

namespace {

// Where start-up keeps the YouTube token: Windows always has its Credential Manager; elsewhere
// the tests reach no keyring, and the token stays in its file.
std::shared_ptr<SecretStore> tokenStore([[maybe_unused]] const fs::path& configDir) {
#ifdef _WIN32
  return systemSecretStore();
#else
  return tokenFileStore(configDir);
#endif
}

}  // namespace

// The Credential Manager is shared by the tests of one Wine prefix: none leaves a secret there.
void ProgramTest::cleanup() {
#ifdef _WIN32
  // Both names are removed whether or not the test stored them; the dropped result keeps a missing
  // secret from counting as a failure.
  for (const std::string_view name : {youTubeTokenSecret, clientSecretSecret}) {
    (void)systemSecretStore()->remove(Context::background(), name);
  }
#endif
}

// Replacing tmp_ destroys the previous QTemporaryDir and with it that test's tree, so no settings,
// log or bookkeeping carry over.
void ProgramTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  folders_ = foldersIn(tmp_->path().toStdString());
}

void ProgramTest::quitWhileWaitingForTheTools() {
  // The yt-dlp release never answers, so the tools are never ready.
  LoopbackServer releases([](const ServerRequest&) {
    HttpReply stall;
    stall.stall = true;
    return stall;
  });
  QVERIFY(baseConfig().save(folders_.config / "config.json").has_value());
  const YtdlpRelease release{releases.url("/yt-dlp_linux").toStdString(),
                             releases.url("/SHA2-256SUMS").toStdString(), "yt-dlp_linux", 10min};
  auto program = Program::start(folders_, release);
  program->startScheduler();
  program->scheduler->runNow();
  QTRY_VERIFY_WITH_TIMEOUT(program->pipeline->running(), 10000);
  // One request has arrived and is held open. The log line checked below names SHA2-256SUMS as its
  // target, so the program itself has not been asked for yet.
  QTRY_COMPARE(releases.requests().size(), 1);

  // The bound is half of quitWait: a quit that used up the whole limit fails, while a slow machine
  // still has room.
  const auto started = std::chrono::steady_clock::now();
  QVERIFY(program->shutdown());
  QVERIFY(std::chrono::steady_clock::now() - started < quitWait / 2);  // cancelled, not waited out
  QCOMPARE(program->pipeline->status(), std::make_pair(State::idle, std::string("cancelled")));
  const QString log = logText();
  QVERIFY2(log.contains(" idle: cancelled\n"), qPrintable(log));
  QVERIFY2(log.contains(" run cancelled\n"), qPrintable(log));
  QVERIFY(log.contains("yt-dlp install failed (falling back to PATH): Get \"" +
                       releases.url("/SHA2-256SUMS") + "\": cancelled"));
  // The log is closed: later lines stay in memory.
  program->core.logger->log("after the end");
  QVERIFY(!logText().contains("after the end"));
}

// The server answers 503 until online is set, so one Program goes through a failed install at
// start, a run that ends in an error and a run that succeeds. Between the two runs only the flag
// changes, so the install must be tried again by the run itself.
void ProgramTest::runNowInstallsTheYtdlpThatStartUpCouldNotHave() {
  // No yt-dlp anywhere, and the release out of reach while Vantrel starts at login.
  const QByteArray path = qgetenv("PATH");
  // The fallback to a yt-dlp on PATH has to fail as well, or the offline run would not report it
  // missing.
  QString noYtdlp = tmp_->path() + "/empty-bin";
#ifdef _WIN32
  // The test helper installed as yt-dlp needs the DLLs beside the test, which the real one
  // does not; Windows looks for them on PATH.
  noYtdlp += ';' + QCoreApplication::applicationDirPath();
#endif
  qputenv("PATH", QFile::encodeName(noYtdlp));
  // The variable belongs to the whole process, so the guard puts it back even when a failed check
  // returns early.
  const auto restorePath = qScopeGuard([path] { qputenv("PATH", path); });
  // Declared before the server, whose handler keeps a reference to it: locals are destroyed in
  // reverse order, so the flag outlives the handler.
  std::atomic<bool> online = false;
  LoopbackServer releases([&online](const ServerRequest& r) {
    return online ? fakeYtdlpRelease(r) : HttpReply::withStatus(503, "");
  });
  QTemporaryDir work;
  FakeYtdlpScenario scenario(work.path());
  scenario.write();
  QVERIFY(baseConfig().save(folders_.config / "config.json").has_value());
  QVERIFY(Bookkeeping(folders_.config).markChannelScanned("mychannel").has_value());
  const YtdlpRelease release{releases.url("/yt-dlp_linux").toStdString(),
                             releases.url("/SHA2-256SUMS").toStdString(), "yt-dlp_linux", 1min};
  auto program = Program::start(folders_, release);
  program->startScheduler();
  // Closed means that the attempt at start has ended, not that it succeeded: here it closes
  // although the install failed.
  QTRY_VERIFY_WITH_TIMEOUT(program->pipeline->toolsReady()->closed(), 30000);

  // Still offline: the run says what is missing and what will happen, and nothing else.
  program->scheduler->runNow();
  const std::string missing =
      "yt-dlp is missing; Vantrel will download its own copy when it is online";
  QTRY_COMPARE_WITH_TIMEOUT(program->pipeline->status(), std::make_pair(State::error, missing),
                            30000);
  QCOMPARE(program->pipeline->lastFailure()->reason, missing);

  // Online again: the next Run now installs yt-dlp and runs, with no restart.
  online = true;
  program->scheduler->runNow();
  QTRY_COMPARE_WITH_TIMEOUT(program->pipeline->status(),
                            std::make_pair(State::idle, std::string("no new VODs")), 30000);
  QVERIFY(fileExists(managedYtdlpPath(folders_.managedBin)));
  // The fake records how it was called, so this shows that the installed copy was run and not
  // merely put in place.
  QVERIFY(scenario.calls().last().contains("--no-quiet"));
  QVERIFY(program->shutdown());
  // Tried at start and before each run, the same failure is logged once.
  const QString log = logText();
  QCOMPARE(log.count("yt-dlp install failed (falling back to PATH)"), 1);
  QVERIFY(log.contains("installed yt-dlp at "));
  QVERIFY(!log.contains("reinstall"));
}

// The run gets as far as pending(), and the test never answers it. Shutdown has to end that wait
// by itself and clear the pending entry too.
void ProgramTest::quitWhileWaitingForApproval() {
  QTemporaryDir media;
  const QString vod = media.path() + "/vod.mp4";
  QVERIFY(makeClip(vod, {.stillSeconds = 3, .movingSeconds = 3}));
  FakeYtdlpScenario scenario(media.path());
  scenario.media = vod;
  scenario.vods = {{"v1", "20260310", "One", false, QString()}};
  scenario.write();
  Config cfg = baseConfig();
  cfg.devMode = true;
  // Naming the fake in the settings lets the program start without a loopback release.
  cfg.ytdlpPath = fakeYtdlpProgram().toStdString();
  QVERIFY(cfg.save(folders_.config / "config.json").has_value());
  QVERIFY(Bookkeeping(folders_.config).markChannelScanned("mychannel").has_value());

  auto program = Program::start(folders_);
  program->startScheduler();
  program->scheduler->runNow();
  QTRY_VERIFY_WITH_TIMEOUT(program->pipeline->pending().has_value(), 30000);
  const auto started = std::chrono::steady_clock::now();
  QVERIFY(program->shutdown());
  QVERIFY(std::chrono::steady_clock::now() - started < quitWait / 2);  // cancelled, not waited out
  QCOMPARE(program->pipeline->status(), std::make_pair(State::idle, std::string("cancelled")));
  QVERIFY(!program->pipeline->pending());
  QVERIFY(logText().contains(" run cancelled\n"));
}

// Covers the three outcomes of waitForRun: false with a log line when the limit passes, true once
// the run has ended, and true when there is no pipeline. No Program is used, so nothing else
// cancels the run.
void ProgramTest::aRunThatWillNotStopIsAbandoned() {
  QTemporaryDir work;
  FakeYtdlpScenario scenario(work.path());
  scenario.tenVods();
  scenario.extra = {{"hangAfterItems", 0}};
  scenario.write();
  Config cfg = baseConfig();
  cfg.ytdlpPath = fakeYtdlpProgram().toStdString();
  auto store = std::make_shared<ConfigStore>();
  store->set(cfg);
  auto logger = std::make_shared<Logger>();
  Pipeline pipeline(store, logger, folders_);
  // run blocks until the run is over, so it needs a thread of its own.
  std::thread job([&] { (void)pipeline.run(Context::background()); });
  // Without this wait the check below could come before the run has begun and find nothing to wait
  // for.
  QTRY_VERIFY(pipeline.running());
  // Nobody cancels this run, so it is still going when the limit passes.
  QVERIFY(!waitForRun(&pipeline, logger.get(), 200ms));
  QVERIFY(QString::fromStdString(logger->recent().back())
              .endsWith(" quit: the run in progress did not stop within 200ms"));
  // The cancel has to come before the join, which would otherwise wait for a run that hangs.
  pipeline.cancel();
  job.join();
  QVERIFY(waitForRun(&pipeline, logger.get(), 200ms));
  QVERIFY(waitForRun(nullptr, logger.get(), 1ms));
}

// Quits in the middle of an upload, then starts a second Program on the same folders. The second
// gets neither startScheduler nor runNow, so the upload must resume from start alone, with what
// the first left on disk.
void ProgramTest::anUploadStoppedByQuittingResumesAfterTheNextStart() {
  QTemporaryDir media;
  const QString vod = media.path() + "/vod.mp4";
  QVERIFY(makeClip(vod, {.stillSeconds = 2, .movingSeconds = 2}));
  FakeYtdlpScenario scenario(media.path());
  scenario.media = vod;
  scenario.vods = {{"v1", "20260310", "One", false, QString()}};
  scenario.write();
  Config cfg = baseConfig();
  cfg.cutEnabled = false;
  cfg.ytdlpPath = fakeYtdlpProgram().toStdString();
  cfg.autoUpload = true;
  cfg.youTubeClientId = "id";
  cfg.youTubeClientSecret = "secret";
  QVERIFY(cfg.save(folders_.config / "config.json").has_value());
  QVERIFY(Bookkeeping(folders_.config).markChannelScanned("mychannel").has_value());
  // The token has an hour left, so the upload needs no new sign-in. The unnamed stream closes at
  // the end of the statement, which completes the file before the start.
  std::ofstream(folders_.config / "youtube_token.json")
      << encodeToken({"tok", "r", WallClock::now() + 1h});
  FakeYouTube youtube;
  // Both programs build their client with this. Without setEndpoints the client would keep its own
  // addresses and not reach the fake.
  const auto toYouTube = [this, url = youtube.uploadUrl().toStdString(),
                          thumbnail = youtube.thumbnailUrl().toStdString()](const Config& c) {
    auto client = newYouTubeClient(c, tokenStore(folders_.config));
    client->setEndpoints({.upload = url, .thumbnail = thumbnail});
    return client;
  };
  // YouTube takes 64 KiB and then nothing more, until Vantrel quits.
  const qint64 taken = 64 << 10;
  // taken is 64 * 1024 = 65536 bytes, the offset at which the second program must go on. The video
  // has to be larger than that, or the stall never comes.
  youtube.fail(FakeYouTube::Kind::send, {.stallAfter = taken});

  auto first = Program::start(folders_, YtdlpRelease::latest(), toYouTube);
  first->startScheduler();
  first->scheduler->runNow();
  // Quitting only after exactly 65536 bytes have arrived fixes the resume offset. The test for an
  // empty list comes first because last() needs an element.
  QTRY_VERIFY2_WITH_TIMEOUT(
      !youtube.requests().isEmpty() && youtube.requests().last().bodyBytes == taken,
      qPrintable(logText().right(900)), 30000);
  QVERIFY(first->shutdown());
  const QString session = youtube.uploadUrl() + "?uploadType=resumable&upload_id=S1";
  QCOMPARE(youtube.received(session), taken);
  QVERIFY(logText().contains(" idle: cancelled\n"));

  // The next start goes on where YouTube stands, in the same session.
  auto second = Program::start(folders_, YtdlpRelease::latest(), toYouTube);
  QTRY_COMPARE_WITH_TIMEOUT(youtube.videos().size(), 1, 30000);
  // The video can show up at the server before the program has sent the thumbnail and taken the
  // upload off its list, so this is polled too, ahead of the quit.
  QTRY_COMPARE(second->pipeline->uploadsWaiting(), size_t{0});
  QVERIFY(second->shutdown());
  const fs::path out = fs::path(cfg.outputDir) / "20260310-v1.mp4";
  // The bytes sent by the two programs must add up to the file, with no gap or overlap at the
  // seam.
  QCOMPARE(youtube.videos()[0].second, QByteArray::fromStdString(slurp(out)));
  const auto requests = youtube.requests();
  // There is one open for two programs: the second asks with a query how much has arrived and
  // sends the rest. Another open would mean an upload begun afresh.
  QCOMPARE(youtube.kinds(),
           (QList<FakeYouTube::Kind>{FakeYouTube::Kind::open, FakeYouTube::Kind::send,
                                     FakeYouTube::Kind::query, FakeYouTube::Kind::send,
                                     FakeYouTube::Kind::thumbnail}));
  const qint64 size = static_cast<qint64>(fs::file_size(out));
  QCOMPARE(requests[3].target, requests[1].target);
  // Content-Range counts from 0 and includes its last byte: a file of 100000 bytes gives "bytes
  // 65536-99999/100000".
  QCOMPARE(
      requests[3].header("Content-Range"),
      QByteArray("bytes 65536-" + QByteArray::number(size - 1) + "/" + QByteArray::number(size)));
  const QString log = logText();
  QVERIFY2(log.contains(
               QString(" resuming the upload of 20260310-v1.mp4 at byte 65536 of %1\n").arg(size)),
           qPrintable(log));
  QVERIFY(log.contains(" uploaded 20260310-v1.mp4 as a private YouTube video\n"));
  QVERIFY(!log.contains("upload_id"));
}

void ProgramTest::startedTwiceStillOne() {
  // A task put in the place of one that still runs lets that one go on, as a destroyed one does.
  auto release = std::make_shared<Signal>();
  auto ended = std::make_shared<std::atomic<bool>>(false);
  // The lambda owns its share of both objects, since its thread goes on after task has been given
  // other work.
  BackgroundTask task([release, ended] {
    (void)release->wait(Context::background());
    *ended = true;
  });
  task = BackgroundTask([] {});
  // This concerns the new, empty task; the first one still waits for release, so waiting for it
  // here would use up the 10 seconds.
  QVERIFY(task.finishWithin(10s));
  release->close();
  QTRY_VERIFY(ended->load());

  // The scheduler started twice runs one loop.
  Config cfg = baseConfig();
  cfg.ytdlpPath = fakeYtdlpProgram().toStdString();
  QVERIFY(cfg.save(folders_.config / "config.json").has_value());
  auto program = Program::start(folders_);
  auto loops = std::make_shared<std::atomic<int>>(0);
  program->scheduler->setOnChange([loops] { ++*loops; });  // once as each loop starts
  program->startScheduler();
  program->startScheduler();
  QTRY_VERIFY(loops->load() > 0);
  QVERIFY(program->shutdown());
  // Counted after the shutdown, so that a second loop that was slow to start is not missed.
  QCOMPARE(loops->load(), 1);
}

void ProgramTest::testBuildsReachOnlyLoopback_data() {
  QTest::addColumn<QString>("base");
  QTest::addColumn<bool>("accepted");
  QTest::newRow("loopback") << "http://127.0.0.1:8080" << true;
  QTest::newRow("highest port") << "http://127.0.0.1:65535" << true;
  QTest::newRow("port 0") << "http://127.0.0.1:0" << false;
  QTest::newRow("port too high") << "http://127.0.0.1:65536" << false;
  QTest::newRow("no port") << "http://127.0.0.1" << false;
  QTest::newRow("a path") << "http://127.0.0.1:8080/token" << false;
  QTest::newRow("https") << "https://127.0.0.1:8080" << false;
  QTest::newRow("a name") << "http://localhost:8080" << false;
  QTest::newRow("another host") << "http://127.0.0.2:8080" << false;
  // What stands before the @ in a URL is a user name and password, so the host here is example.com
  // although the text begins like a loopback address.
  QTest::newRow("loopback as user name") << "http://127.0.0.1:80@example.com:80" << false;
  QTest::newRow("a line after") << "http://127.0.0.1:8080\nhttp://example.com" << false;
  // In many regular expressions $ also matches before a final line end, so this needs a row of its
  // own.
  QTest::newRow("a line end") << "http://127.0.0.1:8080\n" << false;
  QTest::newRow("empty") << "" << false;
}

void ProgramTest::testBuildsReachOnlyLoopback() {
  QFETCH(QString, base);
  QFETCH(bool, accepted);
  const auto checked = loopbackBase(base.toStdString());
  QCOMPARE(checked.has_value(), accepted);
  if (accepted) {
    // An accepted base comes back unchanged: the function checks it but adds no slash and rewrites
    // nothing.
    QCOMPARE(*checked, base.toStdString());
  } else {
    QCOMPARE(checked.error().text(), "only http://127.0.0.1:<port> is accepted");
  }
}

// The guiless main creates a QCoreApplication, so no display is needed. The moc file is included
// below because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(ProgramTest)
#include "tst_program.moc"
