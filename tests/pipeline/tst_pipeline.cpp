/*
 * Runs the pipeline on short generated clips and checks what a user would meet: files in the
 * output and work folders, status, notices, log lines and the requests a loopback YouTube
 * received. Before a test, init() builds fresh folders, settings, logger, pipeline and yt-dlp
 * scenario. A job test then edits cfg_ and scenario_, puts them in force with store_->set() and
 * scenario_->write(), or hands cfg_ straight to processOne(), and starts the job. Where a test
 * must approve, cancel or quit meanwhile, the job gets a thread of its own. A few tests call
 * Approval, describeFailure() and the path helpers directly.
 */
#include <QTest>

#include <algorithm>
#include <mutex>
#include <optional>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <fstream>
#include <thread>

#include "media/intro.h"
#include "media/media_files.h"
#include "pipeline/cleanup.h"
#include "pipeline/failure_internal.h"
#include "pipeline/pipeline.h"
#include "tests/support/fake_youtube.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/media_fixtures.h"
#include "tools/ffmpeg_errors.h"
#include "tools/process.h"
#include "tools/ytdlp.h"
#include "vods/bookkeeping.h"
#include "vods/download.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// Names of files and subfolders alike, hidden temporaries included. They are sorted because a
// directory is listed in no fixed order and the tests compare whole lists.
QStringList filesIn(const fs::path& dir) {
  QStringList out;
  std::error_code ec;
  // With ec given, a folder that cannot be opened yields an empty range instead of an exception. A
  // check for an empty list therefore also passes when the folder was not created.
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    out << QString::fromStdString(e.path().filename().string());
  }
  out.sort();
  return out;
}

}  // namespace

// Whole jobs with the real ffmpeg and ffprobe, the yt-dlp peer and a loopback YouTube.
class PipelineTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls initTestCase() once before the tests, and init() and cleanup() around each test
  // function and each of its data rows. A slot whose name ends in _data fills the rows for the
  // test of the same name.
  void initTestCase();
  void init();
  void cleanup();

  void runCatalogsDownloadsAndProcesses();
  void aCatalogThatListsNothingIsNotDone();
  void fourPaths_data();
  void fourPaths();
  void foldersWithBlanksAndLettersBeyondAscii();
  void devModeWaitsForApproval();
  void approvalHandsOneTimeToTheWaitingJob_data();
  void approvalHandsOneTimeToTheWaitingJob();
  void approvedCutPastTheEnd_data();
  void approvedCutPastTheEnd();
  void secondOfThreeFails();
  void ytdlpTroubleStillDeliversWhatItFetched_data();
  void ytdlpTroubleStillDeliversWhatItFetched();
  void cancelEndsTheJob_data();
  void cancelEndsTheJob();
  void quotaDefersUploadsToTheNextRun();
  void uploadsCarryTheStreamsTitle();
  void uploadsCarryTheStreamsChapters();
  void aDailyRunLeavesTheVideoReadyToPublish();
  void aDownloadLeftBesideAQueuedVideoIsNotMadeAgain();
  void aMovedDownloadIsQueuedBeforeItMoves_data();
  void aMovedDownloadIsQueuedBeforeItMoves();
  void refusals();
  void refusedVodWaitsForRoom_data();
  void refusedVodWaitsForRoom();
  void fullWorkFolderStillProcessesWhatIsThere();
  void joinsInOnePassOrFallsBack_data();
  void joinsInOnePassOrFallsBack();
  void fullDiskDuringTheJoin();
  void filesAndNames();
  void failuresInPlainWords_data();
  void failuresInPlainWords();
  void uploadTellsHowItGoes_data();
  void uploadTellsHowItGoes();
  void signInNeededLeavesTheVideosDelivered_data();
  void signInNeededLeavesTheVideosDelivered();

 private:
  // What the job told the window: every progress it showed, and its notices.
  struct Heard {
    // Guards both vectors, since the callbacks can append from a job's thread while the test
    // reads.
    std::mutex mu;
    std::vector<JobProgress> progress;
    std::vector<Notice> notices;
  };
  // Hooks up both callbacks, so call it before the job starts or early steps are missed. The
  // callbacks share ownership of the record, which therefore outlives the calling test if the
  // pipeline still holds them.
  std::shared_ptr<Heard> listen() {
    auto heard = std::make_shared<Heard>();
    pipeline_->setOnChange([this, heard] {
      std::lock_guard lock(heard->mu);
      // The callback carries no data of its own, so the progress is read back from the pipeline at
      // the moment of the change.
      heard->progress.push_back(pipeline_->currentProgress());
    });
    pipeline_->setOnNotice([heard](const Notice& n) {
      std::lock_guard lock(heard->mu);
      heard->notices.push_back(n);
    });
    return heard;
  }
  // Runs the job to its end on a second thread, so the caller still blocks until the result is
  // there.
  Result<void> runAsync(std::function<Result<void>()> job);
  // Starts a dev-mode run of one VOD on a thread of its own; its cut then waits for approval.
  std::thread startDevModeRun(Result<void>& result);
  // An unreadable or missing file gives -1, which falls outside the ranges the tests accept, so
  // the check fails with a number to show.
  double duration(const fs::path& p) {
    return mediaDuration(Context::background(), cfg_, p).value_or(-1);
  }
  // Uploads on, to `youtube`, with a token that is still good and waits of milliseconds.
  void uploadTo(const FakeYouTube& youtube) {
    // Call it before the job. A test that wants another token or none rewrites the token file
    // after this call.
    cfg_.autoUpload = true;
    cfg_.youTubeClientId = "id";
    cfg_.youTubeClientSecret = "secret";
    // Stores the whole of cfg_, so fields a test changed beforehand, such as the upload category
    // or the title pattern, take effect here too.
    store_->set(cfg_);
    // The pipeline asks this factory for its client. The addresses are copied into it as strings,
    // so it keeps no reference to the FakeYouTube, while the token is read from this test's own
    // config folder.
    pipeline_->setYouTubeClients(
        [this, url = youtube.uploadUrl().toStdString(), tokenUrl = youtube.tokenUrl().toStdString(),
         thumbnailUrl = youtube.thumbnailUrl().toStdString()](const Config& c) {
          auto client = newYouTubeClient(c, tokenFileStore(folders_.config));
          client->setEndpoints({.token = tokenUrl, .upload = url, .thumbnail = thumbnailUrl});
          return client;
        });
    pipeline_->setUploadRetry({{10ms}, 5, 0});
    // With an hour left the token needs no refresh, which is why tests can expect an upload
    // request as the first thing YouTube sees. The temporary stream closes at the end of the
    // statement, so the file is complete before a job reads it.
    std::ofstream(folders_.config / "youtube_token.json")
        << encodeToken({"tok", "r", WallClock::now() + 1h});
  }

  // Holds the clips made once by initTestCase(). Tests copy a clip into the raw folder and do not
  // hand over the original, because a processed download is moved or deleted.
  QTemporaryDir fixtures_;
  QString vod_, longVod_, intro_, broken_, twitch_;
  // Replaced by init(); the old object then deletes the previous test's folder with all its
  // contents.
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path root_;
  Folders folders_;
  std::optional<Bookkeeping> books_;
  // The test's own copy of the settings. A change here reaches run() only after store_->set(cfg_),
  // while processOne() takes the copy it is given.
  Config cfg_;
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipeline_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  // What the faked free-space query reports, in bytes. A job reads them without a lock, so change
  // them between jobs and not during one.
  std::uint64_t workFree_ = 0;
  std::uint64_t outFree_ = 0;
};

// The clips are made once and reused, since encoding them for each data row would add up. A
// failure here stops the whole test class, as nothing could run without them.
void PipelineTest::initTestCase() {
  vod_ = fixtures_.path() + "/vod.mp4";
  longVod_ = fixtures_.path() + "/long.mp4";
  intro_ = fixtures_.path() + "/intro.mp4";
  broken_ = fixtures_.path() + "/broken.mp4";
  QString err;
  // 12 s in all, with movement from 6 s on. The tests expect the default cut 5 s before that, at 1
  // s, which leaves 11 s of stream, or 13 s with the 2 s intro in front.
  QVERIFY2(makeClip(vod_, {.stillSeconds = 6, .movingSeconds = 6}, &err), qPrintable(err));
  // Used by the scan row of cancelEndsTheJob(): the cancel must land while the scan is still at
  // work, and 42 s of 1280x720 gives it far more to read than the 12 s clip.
  QVERIFY2(makeClip(longVod_,
                    {.stillSeconds = 40, .movingSeconds = 2, .width = 1280, .height = 720}, &err),
           qPrintable(err));
  // Has a frame size, frame rate and mono sound set for itself, so joining it to a VOD depends on
  // the pipeline preparing a converted copy first.
  QVERIFY2(makeClip(intro_,
                    {.movingSeconds = 2,
                     .width = 640,
                     .height = 360,
                     .fps = 25,
                     .sampleRate = 44100,
                     .channels = 1},
                    &err),
           qPrintable(err));
  // Plain letters under an .mp4 name: ffmpeg finds no container in them and reports invalid data,
  // which secondOfThreeFails() relies on.
  std::ofstream(broken_.toStdString()) << std::string(5000, 'x');
  twitch_ = fixtures_.path() + "/twitch.mp4";
  QVERIFY2(makeTwitchVod(twitch_, {}, &err), qPrintable(err));
}

// The order matters: the folders come before the bookkeeping and settings that point into them,
// and the store and logger before the pipeline that shares them.
void PipelineTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  root_ = fs::path(tmp_->path().toStdString());
  folders_ = foldersIn(root_);
  // A second view of the config folder the pipeline works in. Marks a test sets here are seen by
  // the next run, and what a run records can be read back here.
  books_.emplace(folders_.config);
  // The raw folder below work is left out on purpose of this set-up; tests that place a download
  // there themselves create it first.
  fs::create_directories(root_ / "out");
  fs::create_directories(root_ / "work");
  cfg_ = defaultConfig(folders_.data);
  cfg_.channel = "mychannel";
  cfg_.outputDir = (root_ / "out").string();
  cfg_.workDir = (root_ / "work").string();
  cfg_.introFile = intro_.toStdString();
  cfg_.scanWindowMinutes = 1;
  // Only yt-dlp is replaced. The ffmpeg path keeps its default, so the tools on the machine do the
  // media work.
  cfg_.ytdlpPath = fakeYtdlpProgram().toStdString();
  store_ = std::make_shared<ConfigStore>();
  store_->set(cfg_);
  logger_ = std::make_shared<Logger>();
  QVERIFY(logger_->open(root_ / "vantrel.log").has_value());
  pipeline_ = std::make_shared<Pipeline>(store_, logger_, folders_);
  workFree_ = outFree_ = 100 * gigabyte;
  // Compares the path as written: exactly root_ / "out" gets outFree_, and whatever else is asked
  // about gets workFree_. A test that delivers to another folder is therefore answered with
  // workFree_ for that one too.
  pipeline_->setFreeSpace([this](const fs::path& folder) -> Result<std::uint64_t> {
    return folder == root_ / "out" ? outFree_ : workFree_;
  });
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_->path());
  // The clip handed out for a listed VOD that names no media of its own.
  scenario_->media = vod_;
  scenario_->tenVods();
  // The peer is a separate process and learns of the scenario only through what is written, so a
  // test that edits it must call write() again before the next run.
  scenario_->write();
}

// A failed check returns from a test at once and may leave its job running. Ending that job first
// keeps it from working in folders and with a logger that are about to go.
void PipelineTest::cleanup() {
  pipeline_->cancel();
  QVERIFY(pipeline_->waitIdle(10s));
  // An open file cannot be removed on Windows: the log goes before its folder does.
  logger_->close();
}

// The result is written by the second thread and read after join(), which orders the two, so no
// lock is needed.
Result<void> PipelineTest::runAsync(std::function<Result<void>()> job) {
  Result<void> result;
  std::thread t([&] { result = job(); });
  t.join();
  return result;
}

// The caller keeps `result` alive and joins the thread before reading it. The settings and the
// scenario must be in place before the thread starts, as the run picks them up at its beginning.
std::thread PipelineTest::startDevModeRun(Result<void>& result) {
  cfg_.devMode = true;
  store_->set(cfg_);
  (void)books_->markChannelScanned("mychannel");  // a failure shows in the run that follows
  // Fetched files are named after date and id, so this one arrives as 20241001-v1001.mp4, the name
  // the callers look for.
  scenario_->vods = {{"v1001", "20241001", "One", false, QString()}};
  scenario_->write();
  return std::thread([this, &result] { result = pipeline_->run(Context::background()); });
}

void PipelineTest::runCatalogsDownloadsAndProcesses() {
  // Left by a run that was killed while it cut and while it joined.
  std::ofstream(root_ / "work" / ".trimmed.tmp-0a1b2c3d.mp4") << std::string(1 << 20, 'x');
  // Each leftover is 1 << 20 = 1,048,576 bytes; the two together are 2,097,152 bytes, which the
  // log gives as 2.0 MB.
  std::ofstream(root_ / "out" / ".20241008-v1008.tmp-4e5f6a7b.mp4") << std::string(1 << 20, 'x');
  const auto heard = listen();
  // A first run on a channel catalogs it and then fetches just the newest three VODs, v1008 to
  // v1010, not the older ones that are listed.
  auto r = pipeline_->run(Context::background());
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("finished 3 VOD(s)")));
  // Each step of each VOD, in order, with how far ffmpeg has come while it works.
  const auto seen = [&](Step step, size_t vod) {
    // Gives the first report of a step, as an iterator, so that < compares points in time. A step
    // that was not reported gives end(), which is not less than anything; a chain of < thus also
    // proves its earlier steps were seen, and the last one needs its own check against end().
    return std::ranges::find_if(heard->progress, [&](const JobProgress& p) {
      return p.step == step && p.vod == vod && p.vods == 3;
    });
  };
  for (size_t vod = 1; vod <= 3; ++vod) {
    // The download too says which of the three new VODs it fetches.
    QVERIFY2(seen(Step::downloading, vod) != heard->progress.end() &&
                 (vod == 1 || seen(Step::downloading, vod - 1) < seen(Step::downloading, vod)),
             qPrintable(QString::number(vod)));
    QVERIFY2(seen(Step::scanning, vod) < seen(Step::cutting, vod) &&
                 seen(Step::cutting, vod) < seen(Step::addingIntro, vod) &&
                 seen(Step::addingIntro, vod) < seen(Step::checking, vod) &&
                 seen(Step::checking, vod) != heard->progress.end(),
             qPrintable(QString::number(vod)));
  }
  // One report with a real percentage is enough: how often ffmpeg reports depends on the speed of
  // the machine.
  QVERIFY(std::ranges::any_of(heard->progress, [](const JobProgress& p) {
    return p.step == Step::cutting && p.percent && *p.percent > 0 && *p.percent <= 100;
  }));
  // The progress goes back to its default when the run ends, so the window has no stale step to
  // show.
  QCOMPARE(pipeline_->currentProgress(), JobProgress{});
  QCOMPARE(heard->notices,
           (std::vector<Notice>{{Notice::Kind::finished, "3 videos ready in " + cfg_.outputDir}}));
  QCOMPARE(filesIn(root_ / "out"),
           (QStringList{"20241008-v1008.mp4", "20241009-v1009.mp4", "20241010-v1010.mp4"}));
  for (const auto& name : filesIn(root_ / "out")) {
    const double d = duration(root_ / "out" / name.toStdString());
    QVERIFY2(d > 12 && d < 14, qPrintable(QString::number(d)));  // 2 s intro + 11 s of stream
  }
  // Outside dev mode only the prepared intro, with the record of its source, stays.
  QCOMPARE(filesIn(root_ / "work"), (QStringList{"intro_ready.json", "intro_ready.mp4", "raw"}));
  QVERIFY(filesIn(root_ / "work" / "raw").isEmpty());
  QVERIFY(books_->isChannelScanned("mychannel"));

  const QStringList log = messages(*logger_);
  for (const QString& line :
       {QString("removed 2 stale temporary file(s) (2.0 MB)"), QString("cataloging: mychannel"),
        QString("cataloged the existing VODs on mychannel; runs now download anything newer"),
        QString("downloading: mychannel"), QString("detecting stream start: 20241008-v1008.mp4"),
        QString("stream start found in 20241008-v1008.mp4; cutting at 00:00:01.0"),
        QString("splicing: 20241008-v1008.mp4"), QString("verifying: 20241008-v1008.mp4"),
        QString::fromStdString("finished " + (root_ / "out" / "20241010-v1010.mp4").string()),
        QString("idle: finished 3 VOD(s)")}) {
    QVERIFY2(log.contains(line), qPrintable(line));
  }
  // Three videos, yet the intro was converted once; the later two used the copy in the work
  // folder.
  QCOMPARE(log.filter(QRegularExpression("^prepared intro at ")).size(), 1);  // reused after
  QVERIFY(log.indexOf("cataloging: mychannel") < log.indexOf("downloading: mychannel"));

  // With the channel cataloged and its new VODs archived, a second run has nothing to fetch and
  // ends well.
  QVERIFY(pipeline_->run(Context::background()).has_value());
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("no new VODs")));
  QVERIFY(!pipeline_->running());
  QVERIFY(!pipeline_->pending());
}

void PipelineTest::aCatalogThatListsNothingIsNotDone() {
  // With both steps off a download is simply moved, which keeps ffmpeg out of a test about
  // cataloging.
  cfg_.cutEnabled = false;
  cfg_.introEnabled = false;
  store_->set(cfg_);
  // Twitch refuses the list of videos: yt-dlp lists none and succeeds.
  scenario_->extra.insert("emptyListing", true);
  scenario_->write();
  QVERIFY(pipeline_->run(Context::background()).has_value());
  // Were the channel marked as scanned after an empty list, the next run would skip the catalog
  // and take the whole back list as new.
  QVERIFY(!books_->isChannelScanned("mychannel"));
  const QString notDone =
      "Twitch listed no VOD of mychannel: the catalog is not recorded as done, and the next run "
      "catalogs mychannel again before it downloads";
  QVERIFY(messages(*logger_).contains(notDone));
  QCOMPARE(pipeline_->status().first, State::idle);
  // The catalog calls yt-dlp without this option, so its absence from the recorded calls shows
  // that no download was asked for.
  for (const QStringList& call : scenario_->calls()) {
    QVERIFY2(!call.contains("--no-simulate"), qPrintable(call.join(' ')));  // nothing downloaded
  }

  // The next good day catalogs first and fetches only the newest three.
  scenario_->extra.insert("emptyListing", false);
  scenario_->write();
  QVERIFY(pipeline_->run(Context::background()).has_value());
  QVERIFY(books_->isChannelScanned("mychannel"));
  QCOMPARE(filesIn(root_ / "out"),
           (QStringList{"20241008-v1008.mp4", "20241009-v1009.mp4", "20241010-v1010.mp4"}));
  const QStringList log = messages(*logger_);
  // The message is found by its first place and the catalog by its last, which proves that the
  // second run cataloged again after the first had given up.
  QVERIFY(log.lastIndexOf("cataloging: mychannel") > log.indexOf(notDone));
  QVERIFY(log.lastIndexOf("cataloging: mychannel") < log.lastIndexOf("downloading: mychannel"));
}

// From the 12 s clip, cutting at 1 s leaves 11 s and the intro adds 2 s: 12 - 1 + 2 = 13 with
// both, 11 with the cut alone, 12 + 2 = 14 with the intro alone.
void PipelineTest::fourPaths_data() {
  QTest::addColumn<bool>("cut");
  QTest::addColumn<bool>("intro");
  QTest::addColumn<double>("length");  // -1: the raw file itself
  QTest::addColumn<bool>("verifies");
  QTest::newRow("cut and intro") << true << true << 13.0 << true;
  QTest::newRow("cut only") << true << false << 11.0 << true;
  QTest::newRow("intro only") << false << true << 14.0 << true;
  QTest::newRow("neither") << false << false << -1.0 << false;
}

void PipelineTest::fourPaths() {
  QFETCH(bool, cut);
  QFETCH(bool, intro);
  QFETCH(double, length);
  QFETCH(bool, verifies);
  cfg_.cutEnabled = cut;
  cfg_.introEnabled = intro;
  fs::create_directories(rawDir(cfg_));
  // The clip is MP4 inside but carries another extension here, which shows that the result is
  // named .mp4 on each path, even where the file is only moved.
  const fs::path vod = rawDir(cfg_) / "stream.mkv";
  fs::copy_file(vod_.toStdString(), vod);
  // The paths that write no list of their own must still clear this one away, as the check at the
  // end demands.
  std::ofstream(root_ / "work" / "concat.txt") << "left by an earlier run";
  // Taken now because the raw file is gone once it has been processed.
  const auto size = fs::file_size(vod);

  auto r = pipeline_->processOne(Context::background(), cfg_, vod);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  const fs::path out = root_ / "out" / "stream.mp4";
  QVERIFY(fs::exists(out));
  if (length < 0) {
    QCOMPARE(fs::file_size(out), size);  // moved as it was
  } else {
    // A second either way allows for cuts that fall on keyframes and for audio that ends a little
    // off the picture.
    QVERIFY2(std::abs(duration(out) - length) < 1, qPrintable(QString::number(duration(out))));
  }
  const QStringList log = messages(*logger_);
  QCOMPARE(log.contains("verifying: stream.mp4"), verifies);
  // With the cut off, the search for the stream's start is left out altogether and not merely
  // ignored.
  QCOMPARE(log.contains("detecting stream start: stream.mkv"), cut);
  QCOMPARE(log.contains("cut and intro are both off; moving stream.mkv to the output folder"),
           !cut && !intro);
  QVERIFY(!fs::exists(vod));
  QVERIFY(!fs::exists(root_ / "work" / "concat.txt"));
  QVERIFY(!fs::exists(root_ / "work" / "trimmed.mp4"));
  QVERIFY(!fs::exists(root_ / "work" / "preview.jpg"));
}

// As a user's own folders are named: every tool is given these paths, and the join a list of
// them.
void PipelineTest::foldersWithBlanksAndLettersBeyondAscii() {
  // The apostrophe matters most for the join: ffmpeg's concat list uses single quotes around
  // paths, so an unescaped one would end the path early. The conversions to and from UTF-8 keep
  // the letters intact where the system's narrow encoding is another.
  const fs::path home = root_ / pathFromUtf8("Zoë's Vidéos 日本 ✓");
  cfg_.outputDir = pathToUtf8(home / "out");
  cfg_.workDir = pathToUtf8(home / "work");
  fs::create_directories(home / "out");
  const fs::path intro = home / pathFromUtf8("mon intro é.mp4");
  fs::copy_file(intro_.toStdString(), intro);
  cfg_.introFile = pathToUtf8(intro);
  // Creates the work folder as well, since the raw folder lies inside it.
  fs::create_directories(rawDir(cfg_));
  const fs::path vod = rawDir(cfg_) / "20241001-v1.mp4";
  fs::copy_file(vod_.toStdString(), vod);

  auto r = pipeline_->processOne(Context::background(), cfg_, vod);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  const fs::path out = home / "out" / "20241001-v1.mp4";
  QVERIFY(fs::exists(out));
  QVERIFY2(std::abs(duration(out) - 13) < 1, qPrintable(QString::number(duration(out))));
  QVERIFY(!fs::exists(vod));
}

void PipelineTest::devModeWaitsForApproval() {
  QVERIFY(!pipeline_->approve(5));  // nobody waits: the value is not kept for later
  Result<void> result;
  std::thread job = startDevModeRun(result);
  // The real scan has to finish before the cut is offered, so the wait is generous; it ends as
  // soon as a cut is pending.
  QTRY_VERIFY_WITH_TIMEOUT(pipeline_->pending().has_value(), 30000);
  // A copy, because the pending cut disappears from the pipeline once it is approved.
  const PendingCut pending = *pipeline_->pending();
  QCOMPARE(pending.vodPath, (rawDir(cfg_) / "20241001-v1001.mp4").string());
  // Movement starts at 6 s and the cut backs off to about 1 s; the scan may place the change a few
  // frames off.
  QVERIFY(std::abs(pending.cut - 1) < 0.6);
  QCOMPARE(pending.preview, (root_ / "work" / "preview.jpg").string());
  QVERIFY2(std::abs(pending.duration - 12) < 0.5, qPrintable(QString::number(pending.duration)));
  QCOMPARE(pipeline_->status().first, State::awaitingApproval);
  QCOMPARE(pipeline_->status().second, "20241001-v1001.mp4 at " + formatTimestamp(pending.cut));

  // Removed first, so that finding the file again proves the call below wrote it.
  fs::remove(pending.preview);
  // Works while the job waits and does not release it; the time of 4 s is for the picture alone,
  // and the approval that follows uses another.
  QVERIFY(pipeline_->regeneratePreview(Context::background(), 4).has_value());
  QVERIFY(fs::exists(pending.preview));
  QVERIFY(pipeline_->approve(3));
  // The result belongs to the job's thread until this join.
  job.join();
  QVERIFY2(result.has_value(), result ? "" : result.error().text().c_str());
  QVERIFY(!pipeline_->approve(3));
  const double d = duration(root_ / "out" / "20241001-v1001.mp4");
  // 2 s intro + 12 - 3: cut where approved, not at the value offered before anyone waited.
  QVERIFY2(std::abs(d - 11) < 1, qPrintable(QString::number(d)));
  // Dev mode keeps the work files.
  QVERIFY(fs::exists(rawDir(cfg_) / "20241001-v1001.mp4"));
  QVERIFY(!fs::exists(root_ / "work" / "trimmed.mp4"));  // cut and joined in one pass
  // Outside dev mode these two are cleared away, as fourPaths() checks; here they stay for the
  // user to look at.
  QVERIFY(fs::exists(root_ / "work" / "preview.jpg"));
  QVERIFY(fs::exists(root_ / "work" / "concat.txt"));
}

void PipelineTest::approvalHandsOneTimeToTheWaitingJob_data() {
  QTest::addColumn<bool>("approved");  // else the job is cancelled while it waits
  QTest::newRow("approved") << true;
  QTest::newRow("cancelled") << false;
}

// Exercises Approval alone, without a pipeline: one thread waits in await() while this one looks
// at the pending cut, changes its preview and then approves or cancels.
void PipelineTest::approvalHandsOneTimeToTheWaitingJob() {
  QFETCH(bool, approved);
  // Atomic because the callback can come from either thread.
  std::atomic<int> changes{0};
  Approval approval([&] { ++changes; });
  QVERIFY(!approval.approve(5));  // nobody waits: the value is not kept for later
  auto [ctx, cancel] = Context::withCancel(Context::background());
  const PendingCut cut{"/w/raw/v1.mp4", 2, "/w/preview.jpg", 12};
  // Set as the last step of the callback. Once the test sees it true, the plain bool written just
  // before it can be read as well, since the atomic store orders the two.
  std::atomic<bool> shown{false};
  bool pendingWhenShown = false;  // pending before the user hears of it
  // A stand-by value that await() overwrites; should the thread end without an answer, the checks
  // below would show this text.
  Result<double> got = Unexpected(Error("not returned"));
  // ctx is a structured binding, so the init-capture gives the thread its own copy of the context
  // instead of capturing the binding.
  std::thread job([&, ctx = ctx] {
    got = approval.await(ctx, cut, [&] {
      pendingWhenShown = approval.pending() == cut;
      shown = true;
    });
  });
  QTRY_VERIFY(shown);
  QVERIFY(pendingWhenShown);
  approval.setPreview("/w/raw/other.mp4", "/w/other.jpg");  // not the cut that waits
  // Neither starting to wait nor a preview for another VOD counts as a change; the matching call
  // below raises the count to 1.
  QCOMPARE(changes.load(), 0);
  approval.setPreview(cut.vodPath, "/w/preview2.jpg");
  QCOMPARE(changes.load(), 1);
  QCOMPARE(approval.pending().value().preview, std::string("/w/preview2.jpg"));
  if (approved) {
    QVERIFY(approval.approve(3));
    // Refused even if the waiting thread has not woken yet: the first value is already taken, so
    // the job receives 3 and not 4.
    QVERIFY(!approval.approve(4));  // one time per wait
  } else {
    cancel();
  }
  // Joined before `got` is read, and before the pending cut is expected to be gone.
  job.join();
  QVERIFY(!approval.pending());
  QVERIFY(!approval.approve(6));
  if (approved) {
    QCOMPARE(got.value(), 3.0);
  } else {
    QVERIFY(is(got.error(), errCanceled));
  }
}

// The first row is the boundary: a cut exactly at the end leaves nothing of the VOD and is refused
// like one beyond it.
void PipelineTest::approvedCutPastTheEnd_data() {
  QTest::addColumn<double>("beyond");  // seconds after the VOD's end
  QTest::newRow("at the end") << 0.0;
  QTest::newRow("a minute past the end") << 60.0;
}

void PipelineTest::approvedCutPastTheEnd() {
  QFETCH(double, beyond);
  Result<void> result;
  std::thread job = startDevModeRun(result);
  // A failed check returns early, and destroying a std::thread that was not joined ends the
  // program. The cancel comes first, or the join would wait for an approval that does not come.
  auto joinJob = qScopeGuard([&] {
    pipeline_->cancel();
    job.join();
  });
  QTRY_VERIFY_WITH_TIMEOUT(pipeline_->pending().has_value(), 30000);
  // Built on the length the pipeline measured and not on a fixed 12, so the first row hits the
  // boundary exactly.
  const double cut = pipeline_->pending()->duration + beyond;
  // The approval is accepted as such; the time is tested against the length afterwards, by the
  // job, whose result carries the refusal.
  QVERIFY(pipeline_->approve(cut));
  // From here the join is done by hand, to have the result for the checks. Left armed, the guard
  // would join a second time, which throws.
  joinJob.dismiss();
  job.join();
  QVERIFY(!result);
  const std::string why =
      "cannot cut at " + formatTimestamp(cut) + ": the VOD is only 0:00:12 long";
  QCOMPARE(result.error().text(), why);
  QCOMPARE(pipeline_->status(),
           std::make_pair(State::error, "1 of 1 VOD(s) failed, first: " + why));
  // A refused cut delivers nothing and leaves the download where it was.
  QVERIFY(filesIn(root_ / "out").isEmpty());
  QVERIFY(fs::exists(rawDir(cfg_) / "20241001-v1001.mp4"));
}

void PipelineTest::secondOfThreeFails() {
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  // The bad file stands between two good ones, so the test shows both that the first success is
  // kept and that the run goes on after the failure.
  scenario_->vods = {{"v3", "20241003", "Three", false, QString()},
                     {"v2", "20241002", "Two", false, broken_},
                     {"v1", "20241001", "One", false, QString()}};
  scenario_->write();
  const auto heard = listen();
  auto r = pipeline_->run(Context::background());
  QVERIFY(!r);
  // Said plainly, with ffmpeg's words kept for Details.
  const auto failure = pipeline_->lastFailure();
  QVERIFY(failure);
  const std::string plain =
      "1 of 3 VODs failed. Scanning 20241002-v2.mp4 failed: ffmpeg could not read the file";
  QCOMPARE(failure->summary, plain);
  // The details open with the same text the caller gets, then a blank line, then the tool's output
  // with the tool's name before each line.
  QVERIFY(failure->details.starts_with(r.error().text() + "\n\nffmpeg: "));
  // A run with a failure gives one notice, the failure, even though two videos were finished.
  QCOMPARE(heard->notices, (std::vector<Notice>{{Notice::Kind::failed, plain}}));
  // ffmpeg's own complaint, not its statistics or stream dump.
  const QString why = QString::fromStdString(r.error().text());
  QVERIFY2(why.startsWith("ffmpeg scene scan: exit status 1: ") &&
               why.endsWith("20241002-v2.mp4: Invalid data found when processing input"),
           qPrintable(why));
  const auto [state, detail] = pipeline_->status();
  QCOMPARE(state, State::error);
  QCOMPARE(detail, "1 of 3 VOD(s) failed, first: " + r.error().text());
  // The log has the error in one line; the whole error output is for Details.
  const QStringList log = messages(*logger_);
  QVERIFY2(log.contains("error: " + why), qPrintable(log.join('\n')));
  QCOMPARE(log.filter(QRegularExpression("^ffmpeg: ")), QStringList{});
  // The one-line error can hold several of ffmpeg's lines joined with "; ". The last of them must
  // appear in the details as a line of its own.
  QVERIFY(QString::fromStdString(failure->details).contains("\nffmpeg: " + why.split("; ").last()));
  QCOMPARE(filesIn(root_ / "out"), (QStringList{"20241001-v1.mp4", "20241003-v3.mp4"}));
  QCOMPARE(filesIn(rawDir(cfg_)), QStringList{"20241002-v2.mp4"});  // kept for the next run
}

void PipelineTest::ytdlpTroubleStillDeliversWhatItFetched_data() {
  QTest::addColumn<bool>("subscriberOnly");  // else yt-dlp fails as a whole after one VOD
  QTest::addColumn<QStringList>("delivered");
  QTest::newRow("one VOD is for subscribers only")
      << true << QStringList{"20241001-v1.mp4", "20241003-v3.mp4"};
  QTest::newRow("failure not tied to a VOD") << false << QStringList{"20241003-v3.mp4"};
}

// The two rows differ in what yt-dlp's trouble means for the run: a VOD the account may not watch
// is skipped and the run succeeds, while a failure of yt-dlp as a whole is returned as an error
// after the fetched files were processed.
void PipelineTest::ytdlpTroubleStillDeliversWhatItFetched() {
  QFETCH(bool, subscriberOnly);
  QFETCH(QStringList, delivered);
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  scenario_->vods = {{"v3", "20241003", "Three", false, QString()},
                     {"v2", "20241002", "Two", false, QString()},
                     {"v1", "20241001", "One", false, QString()}};
  scenario_->vods[1].subscriberOnly = subscriberOnly;
  if (!subscriberOnly) {
    // The VODs are fetched in the listed order, so v3 arrives before the peer stops with an error,
    // and v2 and v1 are not reached.
    scenario_->extra = {{"failAfterDownloads", 1}};
  }
  scenario_->write();
  auto r = pipeline_->run(Context::background());
  // Shared by both rows, since delivery must not depend on how yt-dlp ended. The comparison ends
  // this lambda alone when it fails; Qt Test still records the failure for the row.
  const auto deliveredAll = [&] {
    // What yt-dlp fetched is archived, so this run is its only chance to be delivered.
    QCOMPARE(filesIn(root_ / "out"), delivered);
    QVERIFY(filesIn(rawDir(cfg_)).isEmpty());
  };
  if (!subscriberOnly) {
    QVERIFY(!r);
    QCOMPARE(r.error().text(), std::string("yt-dlp: exit status 1"));
    QCOMPARE(pipeline_->status(), std::make_pair(State::error, r.error().text()));
    // Details has yt-dlp's own words.
    const auto failure = pipeline_->lastFailure();
    QVERIFY(failure);
    QCOMPARE(failure->details,
             std::string("yt-dlp: exit status 1\n\nyt-dlp: ERROR: fake failure\n"));
    deliveredAll();
    QVERIFY(!books_->isArchived("v2"));  // the next run fetches it
    return;
  }
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  deliveredAll();
  const QStringList log = messages(*logger_);
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("finished 2 VOD(s)")));
  const QString reason =
      "You must be logged into an account that has access to this subscriber-only content";
  // The reason is yt-dlp's own sentence, without the prefix that names the extractor and the id.
  QCOMPARE(pipeline_->skippedVods(), (std::vector<SkippedVod>{{"v2", reason.toStdString()}}));
  QVERIFY2(log.contains("skipped VOD v2, which yt-dlp would not fetch: " + reason +
                        "; it is not asked for again until you press Try again in Processed "
                        "videos"),
           qPrintable(log.join('\n')));

  // The next day it is not asked for, so nothing fails.
  const auto before = messages(*logger_).size();
  // Nothing in the scenario has changed: v2 is still refused to this account, yet it is no longer
  // asked for.
  QVERIFY(pipeline_->run(Context::background()).has_value());
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("no new VODs")));
  QVERIFY(messages(*logger_).mid(before).filter("ERROR").isEmpty());
  // The list speaks of the last run, so it is empty again after one that skipped nothing.
  QVERIFY(pipeline_->skippedVods().empty());

  // Try again, once the user may watch it: fetched and delivered.
  QVERIFY(pipeline_->forgetVod("v2").has_value());
  scenario_->vods[1].subscriberOnly = false;
  scenario_->write();
  QVERIFY(pipeline_->run(Context::background()).has_value());
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("finished 1 VOD(s)")));
  QCOMPARE(filesIn(root_ / "out"),
           (QStringList{"20241001-v1.mp4", "20241002-v2.mp4", "20241003-v3.mp4"}));
}

// Each row names the step, who made the error, that maker's words and the sentence the user should
// read. The step gives the opening of the sentence and the error its end.
void PipelineTest::failuresInPlainWords_data() {
  QTest::addColumn<int>("step");
  QTest::addColumn<QString>("source");  // who made the error: ffmpeg, yt-dlp, start or ours
  QTest::addColumn<QString>("words");   // the tool's error output, or our own error's text
  QTest::addColumn<QString>("summary");
  QTest::newRow("unreadable file") << int(Step::cutting) << "ffmpeg"
                                   << "[mov,mp4 @ 0x55d0] moov atom not found\nv.mp4: Invalid data"
                                   << "Cutting v.mp4 failed: ffmpeg could not read the file";
  // The same words from ffmpeg and from our own text, a few rows down, must lead to different
  // sentences.
  QTest::newRow("full disk") << int(Step::addingIntro) << "ffmpeg"
                             << "v.mp4: No space left on device"
                             << "Adding the intro to v.mp4 failed: the disk is full; free some "
                                "space and run again";
  QTest::newRow("tool's words not known")
      << int(Step::checking) << "ffmpeg" << "something odd"
      << "Checking v.mp4 failed: ffmpeg stopped with an error; Details shows what it said";
  QTest::newRow("tool missing")
      << int(Step::cutting) << "start" << ""
      << "Cutting v.mp4 failed: ffmpeg is missing; reinstall Vantrel or set its path in Settings";
  // The Python error in yt-dlp's output is recognised as a network fault and replaced as a whole
  // by advice the user can act on.
  QTest::newRow("Twitch unreachable")
      << int(Step::downloading) << "yt-dlp"
      << "ERROR: [twitch:vod] v1: Unable to download JSON metadata: <urlopen error [Errno -3] "
         "Temporary failure in name resolution>"
      << "Downloading v.mp4 failed: Twitch could not be reached; check the internet connection";
  // Approving has no wording of its own here: a refused time is reported as a failed cut.
  QTest::newRow("our own words kept") << int(Step::approving) << "ours"
                                      << "the VOD is only 0:00:06 long"
                                      << "Cutting v.mp4 failed: the VOD is only 0:00:06 long";
  // Known by what made the error, not by its text.
  QTest::newRow("a tool's words in our own text")
      << int(Step::cutting) << "ours" << "v.mp4: No space left on device"
      << "Cutting v.mp4 failed: v.mp4: No space left on device";
  // Without a step the sentence speaks of the run and leaves the file name out, although the test
  // passes one.
  QTest::newRow("no step") << int(Step::none) << "ours" << "configuration incomplete"
                           << "The run failed: configuration incomplete";
}

void PipelineTest::failuresInPlainWords() {
  QFETCH(int, step);
  QFETCH(QString, source);
  QFETCH(QString, words);
  QFETCH(QString, summary);
  const std::string said = words.toStdString();
  // Each kind of error is built with the helper that the tool's callers use, so that the test
  // covers how the words are recognised as well as how they are phrased.
  const Error err = [&] {
    if (source == "ffmpeg") {
      return ffmpegFailure("ffmpeg trim", Error::exitStatus(1), said);
    }
    if (source == "start") {
      // The wrapped error says that the program did not start; there is no exit status and the
      // tool said nothing.
      return ffmpegFailure("ffmpeg trim", Error::wrap(errStartFailed, "ffmpeg was not found"),
                           said);
    }
    if (source == "yt-dlp") {
      YtdlpWords kept;
      kept.keep(said);
      return kept.failure("yt-dlp", Error::exitStatus(1));
    }
    return Error(said);
  }();
  // Recognising the words must not lose the exit status, which callers can still ask for.
  if (source == "ffmpeg" || source == "yt-dlp") {
    QCOMPARE(exitCode(err), std::optional<int>(1));  // kept beside the fault the words named
  }
  const Failure f = describeFailure(Step(step), "v.mp4", err);
  QCOMPARE(QString::fromStdString(f.summary), summary);
  // With no output kept, the details are the plain text alone, without a trailing blank line.
  QCOMPARE(f.details, err.logDetail().empty() ? err.text() : err.text() + "\n\n" + err.logDetail());
  QCOMPARE(plainReason(errUploadQuota),
           "the YouTube upload quota is used up for today; the upload waits for the next run");
}

void PipelineTest::uploadTellsHowItGoes_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<QString>("summary");  // of the failed run; empty when the video went up
  QTest::newRow("uploaded") << "none"
                            << "";
  // The text mentions the grant, but the refusal answers an upload and does not come from the
  // token address, so it must not be taken for a lost sign-in.
  QTest::newRow("another refusal that names the grant")
      << "other refusal"
      << "Uploading 20241001-v1.mp4 as \"One\" failed: youtube upload: status 400: not an "
         "invalid_grant";
}

void PipelineTest::uploadTellsHowItGoes() {
  QFETCH(QString, fault);
  QFETCH(QString, summary);
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  scenario_->vods = {{"v1", "20241001", "One", false, QString()}};
  scenario_->write();
  FakeYouTube youtube;
  uploadTo(youtube);
  if (fault == "other refusal") {
    // Fails one send with a status that is not worth repeating; the run reports it instead of
    // trying again.
    youtube.fail(FakeYouTube::Kind::send, {.status = 400, .body = "not an invalid_grant"});
  }
  const auto heard = listen();
  auto r = pipeline_->run(Context::background());

  // Held to the end of the test. The job has returned, so its callbacks are not waiting for the
  // lock.
  std::lock_guard lock(heard->mu);
  if (summary.isEmpty()) {
    QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
    QCOMPARE(youtube.videos().size(), 1);
    // The bar follows the bytes sent, up to the whole file, and the stage line the time left.
    QVERIFY(std::ranges::any_of(heard->progress, [](const JobProgress& p) {
      return p.step == Step::uploading && p.percent == 100.0 && p.secondsLeft == 0.0;
    }));
    QCOMPARE(heard->notices,
             (std::vector<Notice>{{Notice::Kind::finished, "1 video ready in " + cfg_.outputDir}}));
    return;
  }
  QVERIFY(!r);
  QCOMPARE(QString::fromStdString(pipeline_->lastFailure().value().summary), summary);
  QCOMPARE(heard->notices, (std::vector<Notice>{{Notice::Kind::failed, summary.toStdString()}}));
  // The refused video stays in the queue, so the upload can be tried again without making the
  // video anew.
  QCOMPARE(pipeline_->uploadsWaiting(), size_t{1});
}

// tokenRequests counts what may reach YouTube. A missing or unreadable token is noticed on this
// machine, with no request; a refused refresh takes one.
void PipelineTest::signInNeededLeavesTheVideosDelivered_data() {
  QTest::addColumn<QString>("fault");
  QTest::addColumn<int>("tokenRequests");
  QTest::newRow("never connected") << "no token" << 0;
  QTest::newRow("grant revoked") << "grant refused" << 1;
  QTest::newRow("damaged token file") << "damaged token" << 0;
}

void PipelineTest::signInNeededLeavesTheVideosDelivered() {
  QFETCH(QString, fault);
  QFETCH(int, tokenRequests);
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  scenario_->vods = {{"v2", "20241002", "Two", false, QString()},
                     {"v1", "20241001", "One", false, QString()}};
  scenario_->write();
  FakeYouTube youtube;
  uploadTo(youtube);
  // Written by uploadTo() just before, so the rows below have to change it after that call.
  const fs::path token = folders_.config / "youtube_token.json";
  if (fault == "no token") {
    fs::remove(token);
  } else if (fault == "grant refused") {
    // Expired a minute ago, so the client must ask for a new token first, and that is the request
    // YouTube refuses.
    std::ofstream(token) << encodeToken({"tok", "r", WallClock::now() - 1min});
    youtube.fail(FakeYouTube::Kind::token,
                 {.status = 400, .body = R"({"error":"invalid_grant","error_description":"x"})"});
  } else {
    // JSON that breaks off inside a string. The check on the log below makes sure that the broken
    // text is not quoted in a message.
    std::ofstream(token) << R"({"accessToken": "ya29.SECRET)";
  }
  const auto heard = listen();
  auto r = pipeline_->run(Context::background());

  // Both videos are delivered; only their uploads wait, and for the user, not for a later run.
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("finished 2 VOD(s)")));
  QCOMPARE(filesIn(root_ / "out"), (QStringList{"20241001-v1.mp4", "20241002-v2.mp4"}));
  QCOMPARE(pipeline_->uploadsWaiting(), size_t{2});
  // Two videos, but at most one token request and no upload opened: once the sign-in is known to
  // be needed, the second video is not tried.
  QCOMPARE(youtube.kinds(), QList<FakeYouTube::Kind>(tokenRequests, FakeYouTube::Kind::token));
  const std::string signIn =
      "YouTube needs you to sign in again: open Settings and press Connect YouTube";
  {
    std::lock_guard lock(heard->mu);
    // Told once for both videos, and before the notice that the run is finished.
    QCOMPARE(heard->notices, (std::vector<Notice>{
                                 {Notice::Kind::signInNeeded, signIn},
                                 {Notice::Kind::finished, "2 videos ready in " + cfg_.outputDir}}));
  }
  const QStringList log = messages(*logger_);
  const QString all = log.join('\n');
  QVERIFY2(!all.contains("tried again") && !all.contains("failed") && !all.contains("SECRET"),
           qPrintable(all));
  for (const QString name : {"20241001-v1.mp4", "20241002-v2.mp4"}) {
    QVERIFY2(log.contains("delivered " + name + "; its YouTube upload waits"), qPrintable(all));
  }
  QVERIFY2(log.contains("2 upload(s) wait: " + QString::fromStdString(signIn)), qPrintable(all));
}

void PipelineTest::cancelEndsTheJob_data() {
  QTest::addColumn<QString>("step");
  QTest::newRow("download") << "download";
  QTest::newRow("scan") << "scan";
  QTest::newRow("approval") << "approval";
  QTest::newRow("upload") << "upload";
}

// Cancels from within the change callback as soon as the wanted stage shows, then checks that the
// run ends as cancelled and not as failed, with no temporary files and no child process left.
void PipelineTest::cancelEndsTheJob() {
  QFETCH(QString, step);
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  const QString pidFile = tmp_->path() + "/child.pid";
  scenario_->vods = {{"v1", "20241001", "One", false, step == "scan" ? longVod_ : QString()}};
  if (step == "download") {
    // The peer starts a child of its own and writes its process id to the file. The slow chunks
    // keep the download going long enough for the cancel to land in it.
    scenario_->extra = {{"spawnChild", true}, {"childPidFile", pidFile}, {"chunkDelayMs", 2000}};
  }
  scenario_->write();
  cfg_.devMode = step == "approval";
  store_->set(cfg_);
  FakeYouTube youtube;
  if (step == "upload") {
    // The upload gets no further than its start, so it is certain to be under way when the cancel
    // comes.
    youtube.fail(FakeYouTube::Kind::send, {.stallAfter = 0});
    uploadTo(youtube);
  }

  std::atomic<bool> cancelled{false};
  pipeline_->setOnChange([&] {
    const auto [state, detail] = pipeline_->status();
    // Each row waits for proof that the work has begun, beyond the state itself: the child's file
    // for the download, the scan's own text for detection.
    const bool now =
        (step == "download" && state == State::downloading && QFile::exists(pidFile)) ||
        (step == "scan" && state == State::detecting && detail.starts_with("scanning ")) ||
        (step == "approval" && state == State::awaitingApproval) ||
        (step == "upload" && state == State::uploading);
    // The callback fires many times, also after the cancel; exchange() lets just the first match
    // through.
    if (now && !cancelled.exchange(true)) {
      pipeline_->cancel();  // from the job's own thread, as the stage is seen to start
    }
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = runAsync([&] { return pipeline_->run(Context::background()); });
  // The callback refers to locals of this function, and cleanup() still talks to the pipeline
  // after they are gone.
  pipeline_->setOnChange(nullptr);
  // A stage never seen to start says how the run ended instead, and what the log holds.
  QVERIFY2(cancelled,
           qPrintable(QString::fromStdString(r ? "the run ended well" : r.error().text()) +
                      "; pid file " + (QFile::exists(pidFile) ? "written" : "absent") + "\n" +
                      messages(*logger_).join('\n')));
  // Far less than waiting out a stalled transfer or an approval that does not come, with room for
  // a slow machine.
  QVERIFY(std::chrono::steady_clock::now() - started < 60s);
  QVERIFY(!r);
  QVERIFY(is(r.error(), errCanceled));
  // A cancel is the user's wish and ends idle; the error state and an "error" line in the log are
  // kept for failures.
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("cancelled")));
  QVERIFY(messages(*logger_).contains("idle: cancelled"));
  QVERIFY(!messages(*logger_).filter(QRegularExpression("^error")).size());
  if (step == "upload") {
    // The video itself was finished before the upload began, and its upload waits.
    QCOMPARE(filesIn(root_ / "out"), QStringList{"20241001-v1.mp4"});
    // The full result is 13 s, so more than 12 s shows a complete video and not one cut short by
    // the cancel.
    QVERIFY(duration(root_ / "out" / "20241001-v1.mp4") > 12);
    QCOMPARE(pipeline_->uploadsWaiting(), size_t{1});
    QVERIFY(messages(*logger_).filter("failed").isEmpty());
  } else {
    QVERIFY(filesIn(root_ / "out").isEmpty());
  }
  // Temporary files carry .tmp- in their names, in both folders.
  QVERIFY(filesIn(root_ / "work").filter(".tmp-").isEmpty());
  QVERIFY(filesIn(root_ / "out").filter(".tmp-").isEmpty());
  QVERIFY(!pipeline_->running());
  QVERIFY(!pipeline_->pending());
  if (step == "download") {
    QFile f(pidFile);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const qint64 child = f.readAll().trimmed().toLongLong();
    // Stopping yt-dlp alone would leave its child running. The system may need a moment to clear
    // the process away, hence the wait.
    QTRY_VERIFY_WITH_TIMEOUT(processGone(child), 5000);
  }
}

// Follows two videos through a used-up quota: queued on the first run, protected from deletion,
// refused again when asked the same day, and uploaded by the next run before it looks for new
// VODs.
void PipelineTest::quotaDefersUploadsToTheNextRun() {
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  scenario_->vods = {{"v2", "20241002", "Two", false, QString()},
                     {"v1", "20241001", "One", false, QString()}};
  scenario_->write();
  const QByteArray quota = R"({"error":{"code":403,"errors":[{"reason":"quotaExceeded"}]}})";
  FakeYouTube youtube;
  // Meets the first attempt to open an upload. One refusal suffices, as the run does not try the
  // second video.
  youtube.fail(FakeYouTube::Kind::open, {.status = 403, .body = quota});
  uploadTo(youtube);
  std::mutex seenMu;
  QList<size_t> seen;  // what the change callback saw waiting
  pipeline_->setOnChange([&] {
    // Asked before the lock is taken, so seenMu is not held during a call into the pipeline.
    const size_t waiting = pipeline_->uploadsWaiting();
    std::lock_guard lock(seenMu);
    // Records a value only when it differs from the last, as the callback also fires for changes
    // that have nothing to do with the queue.
    if (seen.isEmpty() || seen.last() != waiting) {
      seen.append(waiting);
    }
  });

  std::vector<Notice> notices;
  pipeline_->setOnNotice([&](const Notice& n) { notices.push_back(n); });

  // The quota stops every upload of the run; the videos themselves are finished.
  auto r = pipeline_->run(Context::background());
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("finished 2 VOD(s)")));
  // A single request for two videos: the quota holds for the whole account, so a second try would
  // be refused as well.
  QCOMPARE(youtube.kinds(), QList<FakeYouTube::Kind>{FakeYouTube::Kind::open});
  QStringList log = messages(*logger_);
  QVERIFY(log.contains(
      "YouTube upload quota is used up for today; 1 video(s) will be uploaded on the next run"));
  QVERIFY(log.contains(
      "YouTube upload quota is used up for today; 2 video(s) will be uploaded on the next run"));
  QCOMPARE(pipeline_->uploadsWaiting(), size_t{2});
  // Told once, when the quota first stops an upload, and the run still finished its videos.
  QCOMPARE(notices, (std::vector<Notice>{
                        {Notice::Kind::quotaUsed,
                         "The YouTube upload quota is used up for today; 1 video(s) will be "
                         "uploaded on the next run"},
                        {Notice::Kind::finished, "2 videos ready in " + cfg_.outputDir}}));
  // The callback refers to the local vector; the later runs of this test are not recorded.
  pipeline_->setOnNotice(nullptr);
  QCOMPARE(pipeline_->uploadMarks(),
           (std::map<std::string, UploadMark>{{"v1", UploadMark::waiting},
                                              {"v2", UploadMark::waiting}}));

  // Nothing offers or deletes a video whose upload waits.
  Config keepOneDay = cfg_;
  // Seen from three days ahead, both videos are past this limit of one day, so the waiting upload
  // is what keeps them off the list.
  keepOneDay.keepFinalDays = 1;
  const auto listed = cleanupCandidates(keepOneDay, uploadQueuePath(folders_.config),
                                        WallClock::now() + 24h * 3, logger_->logFunc())
                          .value();
  QVERIFY(std::none_of(listed.begin(), listed.end(), [&](const Candidate& c) {
    return fs::path(c.path).parent_path() == root_ / "out";
  }));
  const fs::path first = root_ / "out" / "20241001-v1.mp4";
  // The queue is consulted again at the moment of deleting, so a list made earlier cannot remove a
  // video that has been queued since.
  QCOMPARE(deleteCandidates({{first.string(), 1}}, uploadQueuePath(folders_.config)).error().text(),
           first.string() + " was not deleted: its YouTube upload is waiting");
  QVERIFY(fs::exists(first));

  // Asked again the same day, YouTube still says no.
  youtube.fail(FakeYouTube::Kind::open, {.status = 403, .body = quota});
  // Unlike a run, whose videos are finished either way, this call was made for the uploads alone
  // and fails while they still wait.
  QVERIFY(!pipeline_->retryUploads(Context::background()));
  QCOMPARE(pipeline_->status(),
           std::make_pair(State::error, std::string("2 upload(s) still waiting, first: YouTube "
                                                    "upload quota is used up for today")));

  // The next run uploads them before it looks for new VODs.
  r = pipeline_->run(Context::background());
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("no new VODs")));
  QCOMPARE(pipeline_->uploadsWaiting(), size_t{0});
  const auto videos = youtube.videos();
  QCOMPARE(videos.size(), 2);
  // Uploaded in the order they were queued, with the bytes of the delivered files.
  QCOMPARE(videos[0].second, QByteArray::fromStdString(slurp(first)));
  QCOMPARE(videos[1].second, QByteArray::fromStdString(slurp(root_ / "out" / "20241002-v2.mp4")));
  log = messages(*logger_);
  const auto uploaded = log.indexOf("uploaded 20241001-v1.mp4 as a private YouTube video");
  QVERIFY(uploaded > 0);
  QVERIFY(log.indexOf("uploaded 20241002-v2.mp4 as a private YouTube video") > uploaded);
  QVERIFY(log.lastIndexOf("downloading: mychannel") > uploaded);
  QCOMPARE(pipeline_->uploadMarks(),
           (std::map<std::string, UploadMark>{{"v1", UploadMark::uploaded},
                                              {"v2", UploadMark::uploaded}}));
  // Unhooked before the last look at the list and before the locals it refers to go out of scope.
  pipeline_->setOnChange(nullptr);
  std::lock_guard lock(seenMu);
  // Up by one as each of the two videos is queued, down by one as each is uploaded; the refused
  // retry in between changes nothing.
  QCOMPARE(seen, (QList<size_t>{0, 1, 2, 1, 0}));
}

void PipelineTest::aDailyRunLeavesTheVideoReadyToPublish() {
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  scenario_->vods = {{"v1", "20241001", "Ranked grind", false, QString()}};
  scenario_->write();
  FakeYouTube youtube;
  // Set before uploadTo(), which puts the whole of cfg_ into the store.
  cfg_.uploadCategory = 24;
  cfg_.madeForKids = true;
  cfg_.publishDelayHours = 48;
  uploadTo(youtube);
  // Taken before the run, so that the planned time can only lie further ahead than the delay, by
  // as long as the run took.
  const auto before = QDateTime::currentDateTimeUtc();
  auto r = pipeline_->run(Context::background());
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(youtube.kinds().last(), FakeYouTube::Kind::thumbnail);
  QCOMPARE(youtube.videos().size(), 1);
  const QByteArray videoId = youtube.videos()[0].first;
  const QJsonObject doc = QJsonDocument::fromJson(youtube.metadataOf(videoId)).object();
  QCOMPARE(doc["snippet"].toObject()["categoryId"].toString(), QString("24"));
  const QJsonObject status = doc["status"].toObject();
  // YouTube accepts a planned publishing time only for a video that is private until then.
  QCOMPARE(status["privacyStatus"].toString(), QString("private"));
  QCOMPARE(status["selfDeclaredMadeForKids"].toBool(), true);
  const qint64 ahead =
      before.secsTo(QDateTime::fromString(status["publishAt"].toString(), Qt::ISODate));
  // 48 hours are 172,800 s, so 172,798 to 172,920 passes: 2 s for times rounded to whole seconds,
  // two minutes for the run itself.
  QVERIFY2(ahead >= 48 * 3600 - 2 && ahead <= 48 * 3600 + 120,
           qPrintable(status["publishAt"].toString()));

  // The thumbnail YouTube got is a JPEG it takes, and nothing of it is left behind.
  const QByteArray thumbnail = youtube.thumbnailOf(videoId);
  QVERIFY(!thumbnail.isEmpty());
  // YouTube takes thumbnails of up to 2 MB.
  QVERIFY(thumbnail.size() <= 2 * 1024 * 1024);
  const fs::path got = root_ / "got.jpg";
  std::ofstream(got, std::ios::binary) << thumbnail.toStdString();
  QProcess probe;
  // Prints codec, width and height on one line; mjpeg is ffprobe's name for a JPEG picture. The
  // bytes YouTube received are probed, not a file of the pipeline's.
  probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name,width,height", "-of",
                          "csv=p=0", QString::fromStdString(got.string())});
  QVERIFY(probe.waitForFinished(30000));
  QCOMPARE(probe.readAllStandardOutput().trimmed(), QByteArray("mjpeg,1280,720"));
  QVERIFY(fs::is_empty(folders_.config / "thumbnails"));
  QCOMPARE(pipeline_->uploadsWaiting(), size_t{0});
  QCOMPARE(pipeline_->uploadMarks(),
           (std::map<std::string, UploadMark>{{"v1", UploadMark::uploaded}}));
  const QStringList log = messages(*logger_);
  QVERIFY2(log.contains("set the thumbnail of 20241001-v1.mp4 on YouTube"),
           qPrintable(log.join('\n')));
}

void PipelineTest::aDownloadLeftBesideAQueuedVideoIsNotMadeAgain() {
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  scenario_->vods = {{"v2", "20241002", "Two", false, QString()},
                     {"v1", "20241001", "One", false, QString()}};
  scenario_->write();
  FakeYouTube youtube;
  // The quota keeps both videos in the queue, which is the state the second run has to find.
  youtube.fail(FakeYouTube::Kind::open,
               {.status = 403, .body = R"({"error":{"errors":[{"reason":"quotaExceeded"}]}})"});
  uploadTo(youtube);
  QVERIFY(pipeline_->run(Context::background()).has_value());
  QCOMPARE(pipeline_->uploadsWaiting(), size_t{2});
  // Killed after v1 was queued and before its download was removed: the download is still there.
  const fs::path raw = root_ / "work" / "raw" / "20241001-v1.mp4";
  // The run removed this download after queueing v1, so putting a copy back gives the same picture
  // as a stop in between.
  fs::copy_file(vod_.toStdString(), raw);
  // Lets the checks below look at the second run's messages alone; the first run did log the scan
  // of this file.
  const qsizetype before = messages(*logger_).size();

  auto r = pipeline_->run(Context::background());
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  const QStringList log = messages(*logger_).mid(before);
  QVERIFY2(log.contains("20241001-v1.mp4 was finished and queued for upload before Vantrel "
                        "stopped; removing its download"),
           qPrintable(log.join('\n')));
  QVERIFY(!fs::exists(raw));
  QVERIFY(!log.contains("detecting stream start: 20241001-v1.mp4"));
  // The leftover is neither made again nor counted as a finished VOD.
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("no new VODs")));
  // Each video once on YouTube, with the bytes it was queued with.
  const auto videos = youtube.videos();
  QCOMPARE(videos.size(), 2);
  QCOMPARE(videos[0].second, QByteArray::fromStdString(slurp(root_ / "out" / "20241001-v1.mp4")));
}

void PipelineTest::aMovedDownloadIsQueuedBeforeItMoves_data() {
  QTest::addColumn<bool>("otherDrive");
  QTest::newRow("same drive") << false;
  QTest::newRow("another drive") << true;  // the move copies: the video has a time of its own
}

// Looks at the disk at each change and each log line of a job that only moves its file. In
// between, a moment without either the download or a record of the upload would lose the upload
// for good if the program stopped there.
void PipelineTest::aMovedDownloadIsQueuedBeforeItMoves() {
  QFETCH(bool, otherDrive);
  std::optional<QTemporaryDir> outside;
  if (otherDrive) {
    const auto other = otherFileSystem(root_);
    // Some machines have one file system only; the row is then skipped, since a move within it
    // would repeat the first row.
    if (!other) {
      QSKIP("no second file system to move across");
    }
    // Declared outside the block so that the folder lasts until the test ends. QTemporaryDir
    // replaces the six X and removes the folder afterwards.
    outside.emplace(QString::fromStdString(pathToUtf8(*other / "vantrel-out-XXXXXX")));
    QVERIFY(outside->isValid());
    cfg_.outputDir = outside->path().toStdString();
  }
  // Both off, so the download itself becomes the video and there is no second copy to fall back
  // on.
  cfg_.cutEnabled = false;
  cfg_.introEnabled = false;
  FakeYouTube youtube;
  uploadTo(youtube);
  fs::create_directories(rawDir(cfg_));
  const fs::path vod = rawDir(cfg_) / "20241001-v1.mp4";
  fs::copy_file(vod_.toStdString(), vod);
  const fs::path out = pathFromUtf8(cfg_.outputDir) / "20241001-v1.mp4";

  // What a kill would leave at every step: once the download is gone, the video is in the upload
  // queue or on YouTube.
  struct Seen {
    // The two hooks can report from different threads.
    std::mutex mu;
    QStringList lostAt;
  };
  auto seen = std::make_shared<Seen>();
  const auto look = [this, seen, vod, out] {
    // Before the move, and while both files exist, nothing can be lost: the download is still
    // there to start from.
    if (!fs::exists(out) || fs::exists(vod)) {
      return;
    }
    // Reads the queue file as a restarted program would. A queue that cannot be read counts as not
    // holding the video.
    const auto waiting = pendingUploadFiles(uploadQueuePath(folders_.config));
    const bool queued =
        waiting && std::find(waiting->begin(), waiting->end(), out) != waiting->end();
    // After the upload the video leaves the queue, so the record, whose line opens with the id and
    // a tab, must hold it by then.
    if (!queued && !slurp(uploadedRecordPath(folders_.config)).starts_with("v1\t")) {
      const QStringList log = messages(*logger_);
      std::lock_guard lock(seen->mu);
      // The last log line tells at which step the gap was seen.
      seen->lostAt << (log.isEmpty() ? QString() : log.last());
    }
  };
  pipeline_->setOnChange(look);
  logger_->setOnLine(look);
  auto r = pipeline_->processOne(Context::background(), cfg_, vod);
  pipeline_->setOnChange(nullptr);
  logger_->setOnLine(nullptr);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  {
    std::lock_guard lock(seen->mu);
    // An empty list means that no sampled moment showed a gap.
    QCOMPARE(seen->lostAt, QStringList{});
  }
  QVERIFY(!fs::exists(vod));
  QCOMPARE(pipeline_->uploadsWaiting(), size_t{0});
  const auto videos = youtube.videos();
  QCOMPARE(videos.size(), 1);
  QCOMPARE(videos[0].second, QByteArray::fromStdString(slurp(out)));
}

// Checks that title and description are fixed when a video is queued and survive retries, changed
// settings and a lost names file, and then what is used for a VOD without a known name.
void PipelineTest::uploadsCarryTheStreamsTitle() {
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  // YouTube refuses angle brackets in titles, so they are dropped and the & stays; the expected
  // titles below show it.
  scenario_->vods = {{"v2", "20241002", "Ranked grind & <chill>", false, QString()},
                     {"v1", "20241001", "配信 🎮", false, QString()}};
  scenario_->write();
  FakeYouTube youtube;
  // v1 meets a busy YouTube, then the quota, and waits for the next job with v2.
  youtube.fail(FakeYouTube::Kind::open, {.status = 503, .body = "busy"});
  // Faults are met in the order they are added: the first attempt gets 503 and is repeated, and
  // the second gets 403 and ends the uploads of this run.
  youtube.fail(FakeYouTube::Kind::open,
               {.status = 403, .body = R"({"error":{"errors":[{"reason":"quotaExceeded"}]}})"});
  uploadTo(youtube);
  auto r = pipeline_->run(Context::background());
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(pipeline_->uploadNotes(), (std::map<std::string, UploadNote>{
                                         {"v1", {UploadMark::waiting, "配信 🎮"}},
                                         {"v2", {UploadMark::waiting, "Ranked grind & chill"}}}));

  // What was queued is what goes out, whatever the settings and the names file say by then.
  Config changed = cfg_;
  // The queued videos must ignore this pattern; it would show at once as an id followed by
  // "changed".
  changed.uploadTitle = "{id} changed";
  changed.uploadDescription = "";
  store_->set(changed);
  fs::remove(books_->vodNamesPath());
  r = pipeline_->retryUploads(Context::background());
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  const auto videos = youtube.videos();
  QCOMPARE(videos.size(), 2);
  // Picks out the part of the metadata that holds title, description and tags.
  const auto snippetOf = [&](const QByteArray& metadata) {
    return QJsonDocument::fromJson(metadata).object()["snippet"].toObject();
  };
  const QJsonObject one = snippetOf(youtube.metadataOf(videos[0].first));
  const QJsonObject two = snippetOf(youtube.metadataOf(videos[1].first));
  QCOMPARE(one["title"].toString(), QString("配信 🎮"));
  QCOMPARE(one["description"].toString(),
           QString("Streamed live on 2024-10-01 on twitch.tv/mychannel"));
  QCOMPARE(two["title"].toString(), QString("Ranked grind & chill"));
  QCOMPARE(two["description"].toString(),
           QString("Streamed live on 2024-10-02 on twitch.tv/mychannel"));
  QByteArrayList opens;
  for (const auto& request : youtube.requests()) {
    if (request.kind == FakeYouTube::Kind::open) {
      opens << request.body;
    }
  }
  // Two attempts in the first run, 503 and then 403, and one more in the retry make three for v1;
  // v2 was first tried in the retry.
  QCOMPARE(opens.size(), 4);  // v1 three times, v2 once
  QCOMPARE(opens[0], youtube.metadataOf(videos[0].first));
  // A repeated attempt sends the same bytes, so no setting was read afresh in between.
  QCOMPARE(opens[1], opens[0]);
  QCOMPARE(opens[2], opens[0]);
  QCOMPARE(pipeline_->uploadNotes(), (std::map<std::string, UploadNote>{
                                         {"v1", {UploadMark::uploaded, "配信 🎮"}},
                                         {"v2", {UploadMark::uploaded, "Ranked grind & chill"}}}));
  const QStringList log = messages(*logger_);
  QVERIFY(log.contains("uploading to YouTube: 20241002-v2.mp4 as \"Ranked grind & chill\""));
  QVERIFY(log.contains("uploaded 20241002-v2.mp4 as a private YouTube video"));

  // A VOD that the names file does not know is titled after its file, dated by its name.
  const fs::path raw = root_ / "work" / "raw" / "20241003-v3.mp4";
  fs::create_directories(raw.parent_path());
  fs::copy_file(vod_.toStdString(), raw);
  // Uses cfg_ with its original title pattern and not the changed settings in the store.
  r = pipeline_->processOne(Context::background(), cfg_, raw);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(youtube.videos().size(), 3);
  const QJsonObject three = snippetOf(youtube.metadataOf(youtube.videos()[2].first));
  QCOMPARE(three["title"].toString(), QString("20241003-v3"));
  QCOMPARE(three["description"].toString(),
           QString("Streamed live on 2024-10-03 on twitch.tv/mychannel"));
}

void PipelineTest::uploadsCarryTheStreamsChapters() {
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  // Long enough to be a chapter of its own.
  const QString intro = tmp_->path() + "/long intro.mp4";
  QString err;
  // YouTube wants chapters of at least 10 s, and the usual 2 s intro would fall short of that.
  QVERIFY2(makeClip(intro, {.movingSeconds = 12}, &err), qPrintable(err));
  cfg_.introFile = intro.toStdString();
  cfg_.uploadTitle = "{game}: {title}";
  cfg_.cutBackoffSeconds = 0;  // the cut is where the waiting screen ends, at 6 s
  FakeVod vod{"v1", "20241001", "Games", false, QString()};
  // 1,727,805,600 s after the epoch is 2024-10-01 18:00:00 UTC, the recording date expected below.
  vod.timestamp = 1727805600;
  // Times in the middle of a second keep the copy's start, a little before the cut, and the
  // intro's length from tipping a time over.
  const auto chapter = [](double start, double end, const char* title) {
    return QJsonObject{{"start_time", start}, {"end_time", end}, {"title", title}};
  };
  // The cut at 6 s removes the first chapter whole and the opening 1.5 s of the second, which then
  // begins right after the intro. The times run far past the 12 s clip: they come from yt-dlp's
  // data and not from the file.
  vod.chapters = {chapter(0, 4.5, "Just Chatting"), chapter(4.5, 600.5, "Minecraft"),
                  chapter(600.5, 1800, "Tetris")};
  scenario_->vods = {vod};
  scenario_->write();
  FakeYouTube youtube;
  uploadTo(youtube);
  auto r = pipeline_->run(Context::background());
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  const auto videos = youtube.videos();
  QCOMPARE(videos.size(), 1);
  const QJsonObject doc = QJsonDocument::fromJson(youtube.metadataOf(videos[0].first)).object();
  const QJsonObject snippet = doc["snippet"].toObject();
  // The game in the title is the first one left after the cut, not the stream's first.
  QCOMPARE(snippet["title"].toString(), QString("Minecraft: Games"));
  // The games still in the video and the channel; the stream's start as the recording date.
  QCOMPARE(snippet["tags"].toArray(), (QJsonArray{"Minecraft", "Tetris", "mychannel"}));
  QCOMPARE(doc["recordingDetails"].toObject()["recordingDate"].toString(),
           QString("2024-10-01T18:00:00Z"));
  // Tetris starts 600.5 s into the VOD: 6 s of it are cut, 12 s of intro come first.
  QCOMPARE(snippet["description"].toString(),
           QString("Streamed live on 2024-10-01 on twitch.tv/mychannel\n\n"
                   "0:00 Intro\n0:12 Minecraft\n10:06 Tetris"));
}

// Goes through the cases in which a job or a change to the archive is turned away, and checks that
// the refusal leaves the status, the archive and the count of yt-dlp calls as they should be.
void PipelineTest::refusals() {
  QCOMPARE(pipeline_->run(Context()).error().text(),
           std::string("the job was started without a context, which is a fault in Vantrel"));
  QCOMPARE(pipeline_->regeneratePreview(Context::background(), 1).error().text(),
           std::string("nothing is awaiting approval"));
  // Idle already, so it succeeds without any time to wait.
  QVERIFY(pipeline_->waitIdle(0ms));
  pipeline_->cancel();  // no job: nothing happens

  // A catalog that is in progress keeps every other job out.
  scenario_->extra = {{"hangAfterItems", 0}};
  scenario_->write();
  // The peer hangs before it lists anything, so the catalog stays in progress until it is
  // cancelled.
  std::thread catalog([&] { (void)pipeline_->catalog(Context::background()); });
  // Keeps the thread joined on each way out, early returns from failed checks included; the
  // hanging catalog needs the cancel before it can end.
  const auto joinCatalog = qScopeGuard([&] {
    pipeline_->cancel();
    catalog.join();
  });
  QTRY_COMPARE_WITH_TIMEOUT(pipeline_->status().first, State::cataloging, 10000);
  QCOMPARE(pipeline_->run(Context::background()).error().text(),
           std::string("a run is already in progress"));
  // A refused job must not overwrite the state of the one that is running.
  QCOMPARE(pipeline_->status().first, State::cataloging);
  // The archive is not rewritten under yt-dlp's feet.
  std::ofstream(books_->archivePath(), std::ios::app | std::ios::binary) << "twitch v1\n";
  // Compared after the two refusals, to show that neither touched the file.
  const std::string archive = slurp(books_->archivePath());
  const std::string busy =
      "a run is in progress and may be adding to the download archive; try again when it has "
      "finished";
  QCOMPARE(pipeline_->forgetVod("v1").error().text(), busy);
  QCOMPARE(pipeline_->resetArchive().error().text(), busy);
  QCOMPARE(slurp(books_->archivePath()), archive);
  pipeline_->cancel();
  // cancel() only asks; the archive may be changed once the job has really ended.
  QTRY_VERIFY(!pipeline_->running());
  QVERIFY(pipeline_->forgetVod("v1").has_value());
  QVERIFY(!books_->isArchived("v1"));
  QVERIFY(pipeline_->resetArchive().has_value());
  QVERIFY(!fs::exists(books_->archivePath()));
  // A reset forgets the catalog along with the archive, so the next run catalogs the channel
  // again.
  QVERIFY(!books_->isChannelScanned("mychannel"));

  // Settings problems stop a run before anything is downloaded.
  cfg_.channel = "";
  store_->set(cfg_);
  // A yt-dlp call made by one of the refused jobs below would raise this count.
  const auto calls = scenario_->calls().size();
  QCOMPARE(pipeline_->run(Context::background()).error().text(),
           std::string("configuration incomplete"));
  QCOMPARE(
      pipeline_->status(),
      std::make_pair(State::error, std::string("configuration incomplete: channel is not set")));
  // A catalog asked for directly returns the reason itself and leaves the status alone, while a
  // run returns a short text and puts the reason into the status.
  QCOMPARE(pipeline_->catalog(Context::background()).error().text(),
           std::string("channel is not set"));
  QCOMPARE(pipeline_->status().first, State::error);  // unchanged
  QCOMPARE(scenario_->calls().size(), calls);

  // Finished videos delivered into the downloads folder would be removed with the raw files.
  cfg_.channel = "mychannel";
  cfg_.outputDir = (root_ / "work" / "raw").string();
  fs::create_directories(cfg_.outputDir);
  store_->set(cfg_);
  const std::string overlap = "configuration incomplete: output folder " + cfg_.outputDir +
                              " is inside the work folder " + cfg_.workDir + "; keep the two apart";
  // The folder exists and has room; its place inside the work folder is what rules it out.
  QCOMPARE(pipeline_->run(Context::background()).error().text(),
           std::string("configuration incomplete"));
  QCOMPARE(pipeline_->status(), std::make_pair(State::error, overlap));
  QCOMPARE(pipeline_->runLatest(Context::background()).error().text(),
           std::string("configuration incomplete"));
  QCOMPARE(scenario_->calls().size(), calls);
  cfg_.outputDir = (root_ / "out").string();

  // A run that waits for the tools ends as cancelled when the program quits.
  cfg_.channel = "mychannel";
  store_->set(cfg_);
  // A signal that is not given, so the run stays at the point where it waits for the tools.
  auto ready = std::make_shared<Signal>();
  pipeline_->setToolsReady(ready);
  auto [ctx, quit] = Context::withCancel(Context::background());
  Result<void> waited;
  std::thread waiting([&, ctx = ctx] { waited = pipeline_->run(ctx); });
  // A waiting run counts as running, so a second one would be refused.
  QTRY_VERIFY(pipeline_->running());
  quit();
  waiting.join();
  QVERIFY(is(waited.error(), errCanceled));
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("cancelled")));
  QCOMPARE(scenario_->calls().size(), calls);
  // A number outside the enumeration still gets a text.
  QCOMPARE(string(static_cast<State>(42)), std::string("unknown"));
}

void PipelineTest::refusedVodWaitsForRoom_data() {
  QTest::addColumn<bool>("devMode");
  QTest::newRow("outside dev mode") << false;
  QTest::newRow("dev mode") << true;  // where a run takes only what it downloaded
}

// A VOD that was fetched but had no room to be finished is already archived, so yt-dlp would not
// bring it again. The next run has to take it from the raw folder, in dev mode too.
void PipelineTest::refusedVodWaitsForRoom() {
  QFETCH(bool, devMode);
  cfg_.devMode = devMode;
  cfg_.cutEnabled = false;  // nothing to approve
  store_->set(cfg_);
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  scenario_->vods = {{"v1", "20241001", "One", false, QString()}};
  scenario_->write();
  // 1000 bytes, far below the 0.1 GB asked for; both sizes appear in the message with one decimal,
  // hence 0.0 GB.
  outFree_ = 1000;
  auto r = pipeline_->run(Context::background());
  const std::string refusal =
      "not enough free space on " + (root_ / "out").string() + ": need 0.1 GB, have 0.0 GB";
  QVERIFY(!r);
  QVERIFY(is(r.error(), errNotEnoughSpace));
  QCOMPARE(r.error().text(), refusal);
  QCOMPARE(pipeline_->status(),
           std::make_pair(State::error, "1 of 1 VOD(s) failed, first: " + refusal));
  const QStringList log = messages(*logger_);
  QVERIFY(log.contains(QString::fromStdString("error: " + refusal)));
  QVERIFY(log.filter(QRegularExpression("^(splicing|verifying):")).isEmpty());  // nothing begun
  QVERIFY(filesIn(root_ / "out").isEmpty());
  // The download is kept although nothing was made of it, as it is the only copy.
  QCOMPARE(filesIn(rawDir(cfg_)), QStringList{"20241001-v1.mp4"});

  // With room, the next run takes it, and the one after that finds nothing left to do.
  outFree_ = 100 * gigabyte;
  r = pipeline_->run(Context::background());
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("finished 1 VOD(s)")));
  QCOMPARE(filesIn(root_ / "out"), QStringList{"20241001-v1.mp4"});
  // In dev mode the download stays in the raw folder after success, so this also shows that a
  // finished VOD is not taken a second time.
  QVERIFY(pipeline_->run(Context::background()).has_value());
  QCOMPARE(pipeline_->status(), std::make_pair(State::idle, std::string("no new VODs")));
}

// Lack of room stops the download but not the work on what is already there: the run returns the
// refusal and still delivers the earlier file.
void PipelineTest::fullWorkFolderStillProcessesWhatIsThere() {
  QVERIFY(books_->markChannelScanned("mychannel").has_value());
  scenario_->vods = {{"v2", "20241002", "Two", false, QString()}};
  scenario_->write();
  fs::create_directories(rawDir(cfg_));
  fs::copy_file(vod_.toStdString(), rawDir(cfg_) / "20241001-v1.mp4");
  // One short of the 5 GB wanted before a download, and ample for a clip of 12 s.
  workFree_ = 4 * gigabyte;
  auto r = pipeline_->run(Context::background());
  const std::string refusal =
      "not enough free space on " + (root_ / "work").string() + ": need 5.0 GB, have 4.0 GB";
  QVERIFY(!r);
  QCOMPARE(r.error().text(), refusal);
  QCOMPARE(pipeline_->status(), std::make_pair(State::error, refusal));
  QVERIFY(scenario_->calls().isEmpty());  // yt-dlp was not started
  QCOMPARE(filesIn(root_ / "out"), QStringList{"20241001-v1.mp4"});
  QVERIFY(messages(*logger_).contains("processing 1 earlier download(s) left in the raw folder"));
  QVERIFY(!books_->isArchived("v2"));  // fetched by a later run
}

void PipelineTest::joinsInOnePassOrFallsBack_data() {
  QTest::addColumn<bool>("wrongHeader");
  QTest::newRow("one pass") << false;
  QTest::newRow("header claims twice the length") << true;
}

// Joins intro and VOD once with a truthful header and once with a false one, and expects the same
// length from both; the log tells which way was taken.
void PipelineTest::joinsInOnePassOrFallsBack() {
  QFETCH(bool, wrongHeader);
  fs::create_directories(rawDir(cfg_));
  const fs::path vod = rawDir(cfg_) / "stream.mp4";
  fs::copy_file(twitch_.toStdString(), vod);
  // Measured before the header is changed, so it is the true length in both rows.
  const double vodLength = duration(vod);
  // The one-pass output is checked against the header's length and fails; the two passes
  // measure their trimmed copy instead.
  QVERIFY(!wrongHeader || stretchHeaderDuration(QString::fromStdString(vod.string()), 2));
  auto r = pipeline_->processOne(Context::background(), cfg_, vod);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  // The pattern leaves the measured lengths open, as they depend on the encoder, and is anchored
  // at both ends so that no other message counts.
  const QStringList fellBack = messages(*logger_).filter(QRegularExpression(
      "^cutting and joining stream.mp4 in one pass failed: output is .*; using two passes$"));
  QCOMPARE(fellBack.size(), wrongHeader ? 1 : 0);
  // The stream starts at 8 s, so the cut at 3 s keeps the VOD from its keyframe at 2.021 s (and
  // its sound from a little before).
  const double expected = duration(introReadyPath(cfg_)) + vodLength - 2.021;
  const double got = duration(root_ / "out" / "stream.mp4");
  // Narrower than the second of slack elsewhere: starting at another keyframe, or keeping the
  // whole VOD, would miss by more than this.
  QVERIFY2(std::abs(got - expected) < 0.2,
           qPrintable(QString("%1 s, expected %2 s").arg(got).arg(expected)));
  QVERIFY(filesIn(root_ / "out").filter(".tmp-").isEmpty());
  QVERIFY(filesIn(root_ / "work").filter(".tmp-").isEmpty());
}

void PipelineTest::fullDiskDuringTheJoin() {
#ifdef _WIN32
  QSKIP("no /dev/full on Windows to fill the disk with");
#else
  fs::create_directories(rawDir(cfg_));
  const fs::path vod = rawDir(cfg_) / "stream.mp4";
  fs::copy_file(vod_.toStdString(), vod);
  // The real ffmpeg, whose joins write to a full disk.
  const fs::path ffmpeg = root_ / "ffmpeg";
  // Looks for "-f concat" among the arguments. If found, it drops the last one, the output file,
  // and writes to /dev/full, where each write fails for lack of space; "-f mp4" is needed as that
  // name has no extension to tell the format. Other calls pass through unchanged. The bare name
  // ffmpeg is looked up on the PATH, so the script does not call itself.
  std::ofstream(ffmpeg) << "#!/bin/bash\n"
                           "for ((i = 1; i < $#; i++)); do\n"
                           "  if [[ ${!i} == -f && ${@:i+1:1} == concat ]]; then\n"
                           "    exec ffmpeg \"${@:1:$#-1}\" -f mp4 /dev/full\n"
                           "  fi\n"
                           "done\n"
                           "exec ffmpeg \"$@\"\n";
  // A file written by a stream is not executable until this is set.
  fs::permissions(ffmpeg, fs::perms::owner_all);
  cfg_.ffmpegPath = ffmpeg.string();
  auto r = pipeline_->processOne(Context::background(), cfg_, vod);
  QVERIFY(!r);
  const QString why = QString::fromStdString(r.error().text());
  QVERIFY2(
      why.startsWith("ffmpeg concat: exit status 1: ") && why.contains("No space left on device"),
      qPrintable(why));
  // One line in the log says it; ffmpeg's stream dump and the rest are kept for Details.
  const QStringList log = messages(*logger_);
  QVERIFY2(log.contains("error: " + why), qPrintable(log.join('\n')));
  QCOMPARE(log.filter(QRegularExpression("^ffmpeg: ")), QStringList{});
  const auto failure = pipeline_->lastFailure();
  QVERIFY(failure);
  // The reason alone, without the step and file name that the summary puts before it.
  QCOMPARE(failure->reason, std::string("the disk is full; free some space and run again"));
  const QString details = QString::fromStdString(failure->details);
  QVERIFY2(details.contains("\nffmpeg: Input #0, concat") &&
               details.contains(QRegularExpression("\nffmpeg: .*No space left on device")),
           qPrintable(details));
  // No half-written video remains, temporary names included, and the download is there for another
  // try.
  QCOMPARE(filesIn(root_ / "out"), QStringList{});
  QCOMPARE(filesIn(rawDir(cfg_)), QStringList{"stream.mp4"});
#endif
}

// Checks the path and cut rules without running a job; the files named here do not exist and need
// not.
void PipelineTest::filesAndNames() {
  Config cfg = cfg_;
  cfg.outputDir = "/o";
  QCOMPARE(outputPath(cfg, "/w/raw/stream.mkv"), fs::path("/o/stream.mp4"));
  QCOMPARE(outputPath(cfg, "/w/raw/stream"), fs::path("/o/stream.mp4"));
  // Just the last extension is replaced, so dots within the name survive.
  QCOMPARE(outputPath(cfg, "/w/raw/a.b.mp4"), fs::path("/o/a.b.mp4"));

  // An approved cut must leave something of the VOD; an unknown length (0) lets any cut through.
  QCOMPARE(cutWithinVod(3725, 3723.9).error().text(), std::string("the VOD is only 1:02:03 long"));
  // A cut exactly at the end is refused and one a tenth of a second earlier is accepted, so the
  // limit itself is excluded.
  QVERIFY(!cutWithinVod(3723.9, 3723.9));
  QVERIFY(cutWithinVod(3723.8, 3723.9).has_value());
  QVERIFY(cutWithinVod(1e6, 0).has_value());
}

// Runs the tests with an event loop but no display. The generated file after it is needed because
// the Q_OBJECT class is declared in this source file and not in a header.
QTEST_GUILESS_MAIN(PipelineTest)
#include "tst_pipeline.moc"
