#include <QTest>

#include <QTemporaryDir>

#include <atomic>
#include <cmath>
#include <ctime>
#include <fstream>
#include <set>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "app/local_time.h"
#include "media/media_files.h"
#include "pipeline/scheduler.h"
#include "tests/support/fake_youtube.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/peers.h"
#include "tests/support/time_zone.h"
#include "vods/bookkeeping_internal.h"
#include "youtube/token_file.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// What goes wrong on a day of the month; the other days are plain.
enum class Fault {
  none,
  ytdlpExits,
  ytdlpHangs,
  ffmpegFails,
  diskFull,
  networkDrops,
  quotaUsedUp,
  tokenRevoked,
  sleepsAcrossRunTime,
};

struct Day {
  int index = 0;
  Fault fault = Fault::none;
  int newVods = 1;
};

// October 2026 in Berlin: summer time ends on the 25th, when 2:30 AM comes twice.
constexpr int firstDay = 1;
constexpr int dayCount = 30;
#ifdef _WIN32
// Refuses ffmpeg's options and exits 1 at once.
const char* const failingProgram = "ffprobe";
#else
const char* const failingProgram = "/bin/false";
#endif
const std::string runTime = "2:30 AM";
// The month's zone, which the test program gets from ctest (tests/robustness/CMakeLists.txt).
const char* const zone = "Europe/Berlin";

// Whether the run time comes twice on the night summer time ends, as in Berlin, where 2:30 AM
// is both 00:30 and 01:30 UTC on 2026-10-25.
bool runTimeComesTwice() {
  const auto minuteOfDay = [](std::time_t t) {
    const LocalTime lt = localTime(t);
    return lt.fields.tm_hour * 60 + lt.fields.tm_min;
  };
  return minuteOfDay(1792888200) == 150 && minuteOfDay(1792891800) == 150;
}

std::vector<Day> month() {
  std::vector<Day> days;
  days.reserve(dayCount);
  for (int i = 0; i < dayCount; ++i) {
    days.push_back({i, Fault::none, 1});
  }
  days[2].newVods = 3;
  days[3].fault = Fault::ytdlpExits;
  days[5].fault = Fault::ytdlpHangs;
  days[8].fault = Fault::ffmpegFails;
  if (fileSizeLimits) {
    days[11].fault = Fault::diskFull;
  }
  days[13].newVods = 2;
  days[14].fault = Fault::networkDrops;
  days[17].fault = Fault::quotaUsedUp;
  days[20].fault = Fault::tokenRevoked;
  days[23].fault = Fault::sleepsAcrossRunTime;
  days[27].newVods = 2;
  return days;
}

// Faults after which the day's new VODs may wait for the next day.
bool delays(Fault f) {
  return f == Fault::ytdlpExits || f == Fault::ytdlpHangs || f == Fault::ffmpegFails ||
         f == Fault::diskFull;
}

// Faults after which finished videos may wait in the upload queue until the next day.
bool delaysUploads(Fault f) {
  return delays(f) || f == Fault::quotaUsedUp || f == Fault::tokenRevoked;
}

WallClock::time_point midnight(int dayOfMonth) {
  std::tm tm{};
  tm.tm_year = 2026 - 1900;
  tm.tm_mon = 9;
  tm.tm_mday = dayOfMonth;
  tm.tm_isdst = -1;
  return WallClock::from_time_t(std::mktime(&tm));
}

QString dateOf(int dayOfMonth) {
  return QString("202610%1").arg(dayOfMonth, 2, 10, QLatin1Char('0'));
}

int countLines(const QStringList& lines, const QString& text) {
  int n = 0;
  for (const auto& l : lines) {
    n += l.contains(text) ? 1 : 0;
  }
  return n;
}

// The log file's lines without their timestamps.
QStringList logLines(const fs::path& log) {
  QStringList out;
  for (const auto& line : QString::fromStdString(slurp(log)).split('\n', Qt::SkipEmptyParts)) {
    out << line.mid(20);
  }
  return out;
}

QStringList duplicates(const std::vector<std::string>& ids) {
  std::set<std::string> seen;
  QStringList twice;
  for (const auto& id : ids) {
    if (!seen.insert(id).second) {
      twice << QString::fromStdString(id);
    }
  }
  return twice;
}

}  // namespace

// A month of daily runs on an injected clock: a channel that grows every day, the yt-dlp peer,
// the real ffmpeg and a loopback YouTube, with a different fault on chosen days.
class ThirtyDaysTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void aMonthOfDailyRuns();
  void cleanupTestCase();

 private:
  void startDay(const Day& day);
  void endDay(const Day& day);
  void checkDay(const Day& day);
  void writeToken(WallClock::time_point expiry) {
    std::ofstream(folders_.config / "youtube_token.json", std::ios::trunc)
        << encodeToken({"tok", "refresh", expiry});
  }
  fs::path outputOf(const FakeVod& vod) const {
    return root_ / "out" / (vod.date + "-" + vod.id + ".mp4").toStdString();
  }

  QTemporaryDir tmp_;
  fs::path root_;
  Folders folders_;
  QString clip_;
  double clipSeconds_ = 0;
  Config cfg_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  std::unique_ptr<FakeYouTube> youtube_;
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipeline_;
  std::shared_ptr<Scheduler> scheduler_;
  std::atomic<WallClock::rep> now_{0};
  CancelFunc quit_;
  std::thread loop_;
  // Every VOD with the index of the day it appeared.
  QList<QPair<FakeVod, int>> published_;
  qsizetype dayStart_ = 0;  // the day's first line in the log
};

void ThirtyDaysTest::initTestCase() {
#ifdef _WIN32
  // Windows has its zone from the system's settings, which Wine made from the TZ the program
  // started with; a Windows of its own runs the month in its own zone.
  followSystemZone();
  const bool inBerlin = underWine();
#else
  qputenv("TZ", zone);
  ::tzset();
  const bool inBerlin = true;
#endif
  QVERIFY2(!inBerlin || runTimeComesTwice(), "the month does not run in Berlin's zone");
  root_ = fs::path(tmp_.path().toStdString());
  folders_ = foldersIn(root_);
  clip_ = tmp_.path() + "/clip.mp4";
  QString err;
  QVERIFY2(
      makeClip(clip_, {.stillSeconds = 2, .movingSeconds = 3, .width = 160, .height = 120}, &err),
      qPrintable(err));
  cfg_ = defaultConfig(folders_.data);
  cfg_.channel = "mychannel";
  cfg_.dailyRunTime = runTime;
  cfg_.outputDir = (root_ / "out").string();
  cfg_.workDir = (root_ / "work").string();
  cfg_.introEnabled = false;
  cfg_.cutEnabled = true;
  cfg_.scanWindowMinutes = 1;
  cfg_.cutBackoffSeconds = 1;
  cfg_.ytdlpPath = fakeYtdlpProgram().toStdString();
  cfg_.autoUpload = true;
  cfg_.youTubeClientId = "id";
  cfg_.youTubeClientSecret = "secret";
  QVERIFY(ensureFolders(cfg_).has_value());
  clipSeconds_ = mediaDuration(Context::background(), cfg_, clip_.toStdString()).value_or(0);
  QVERIFY(clipSeconds_ > 4);
  store_ = std::make_shared<ConfigStore>();
  store_->set(cfg_);
  QVERIFY(Bookkeeping(folders_.config).markChannelScanned("mychannel").has_value());
  logger_ = std::make_shared<Logger>();
  QVERIFY(logger_->open(root_ / "vantrel.log").has_value());
  pipeline_ = std::make_shared<Pipeline>(store_, logger_, folders_);
  youtube_ = std::make_unique<FakeYouTube>();
  pipeline_->setYouTubeClients(
      [this, upload = youtube_->uploadUrl().toStdString(),
       token = youtube_->tokenUrl().toStdString(),
       thumbnail = youtube_->thumbnailUrl().toStdString()](const Config& c) {
        auto client = newYouTubeClient(c, tokenFileStore(folders_.config));
        client->setEndpoints({.token = token, .upload = upload, .thumbnail = thumbnail});
        return client;
      });
  pipeline_->setUploadRetry({{10ms}, 3, 0});
  writeToken(WallClock::now() + 24h);
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_.path());
  scenario_->media = clip_;
  scenario_->write();
  now_ = midnight(firstDay).time_since_epoch().count();
  scheduler_ = std::make_shared<Scheduler>(
      store_, logger_, pipeline_,
      [this] { return WallClock::time_point(WallClock::duration(now_.load())); }, 20ms);
  Context ctx;
  std::tie(ctx, quit_) = Context::withCancel(Context::background());
  // A hung yt-dlp is ended after seconds instead of minutes.
  loop_ = std::thread([this, ctx = withSilenceLimit(ctx, 3s)] { scheduler_->loop(ctx); });
}

void ThirtyDaysTest::cleanupTestCase() {
  if (quit_) {
    quit_();
  }
  if (loop_.joinable()) {
    loop_.join();
  }
  limitFileSize(std::nullopt);
}

void ThirtyDaysTest::startDay(const Day& day) {
  dayStart_ = logLines(root_ / "vantrel.log").size();
  const int dom = firstDay + day.index;
  for (int k = day.newVods - 1; k >= 0; --k) {
    const FakeVod vod{QString("v%1%2").arg(dom, 2, 10, QLatin1Char('0')).arg(k), dateOf(dom),
                      QString("Stream %1.%2").arg(dom).arg(k), false, QString()};
    scenario_->vods.prepend(vod);
    published_.append({vod, day.index});
  }
  scenario_->extra = {};
  Config cfg = cfg_;
  switch (day.fault) {
    case Fault::ytdlpExits:
      scenario_->extra = {{"exitCode", 1}};
      break;
    case Fault::ytdlpHangs:
      scenario_->extra = {{"hangAfterItems", 0}};
      break;
    case Fault::ffmpegFails:
      cfg.ffmpegPath = failingProgram;
      break;
    case Fault::networkDrops:
      youtube_->fail(FakeYouTube::Kind::send, {.hangUpAfter = 4096});
      break;
    case Fault::quotaUsedUp:
      youtube_->fail(FakeYouTube::Kind::open,
                     {.status = 403,
                      .body = R"({"error":{"code":403,"errors":[{"reason":"quotaExceeded"}]}})"});
      break;
    case Fault::tokenRevoked:
      // The access token has run out, and Google refuses to renew it.
      writeToken(WallClock::now() - 1h);
      youtube_->fail(
          FakeYouTube::Kind::token,
          {.status = 400, .body = R"({"error":"invalid_grant","error_description":"revoked"})"});
      break;
    default:
      break;
  }
  scenario_->write();
  store_->set(cfg);
  if (day.fault == Fault::diskFull) {
    // Any file written past 64 KiB fails, here and in every tool started now.
    QVERIFY(limitFileSize(64 * 1024));
  }
}

void ThirtyDaysTest::endDay(const Day& day) {
  if (day.fault == Fault::diskFull) {
    QVERIFY(limitFileSize(std::nullopt));
  }
  if (day.fault == Fault::tokenRevoked) {
    writeToken(WallClock::now() + 24h);  // the user connected YouTube again
  }
}

void ThirtyDaysTest::checkDay(const Day& day) {
  const QStringList log = logLines(root_ / "vantrel.log");
  // One run a day, also on the day whose 2:30 AM came twice.
  QCOMPARE(countLines(log, "downloading: mychannel"), day.index + 1);

  const bool lateToday = delays(day.fault);
  const bool lateYesterday = day.index > 0 && delays(month()[size_t(day.index - 1)].fault);
  int delivered = 0;
  for (const auto& [vod, published] : published_) {
    const fs::path out = outputOf(vod);
    const QString name = QString::fromStdString(out.filename().string());
    const bool due = published < day.index - 1 || (published == day.index - 1 && !lateYesterday) ||
                     (published == day.index && !lateToday);
    if (due) {
      QVERIFY2(fs::exists(out),
               qPrintable(name + " not delivered by day " + QString::number(day.index)));
    }
    if (fs::exists(out)) {
      ++delivered;
      QVERIFY2(countLines(log, "finished " + QString::fromStdString(out.string())) == 1,
               qPrintable(name + " handled more than once"));
    }
  }
  // The day's fault was met, and said so in the log.
  const QStringList today = log.mid(dayStart_);
  if (delays(day.fault)) {
    QVERIFY2(!today.filter(QRegularExpression("^error: ")).isEmpty(), "a fault without an error");
  }
  if (day.fault == Fault::quotaUsedUp || day.fault == Fault::tokenRevoked) {
    QVERIFY2(pipeline_->uploadsWaiting() > 0, "the upload fault was not met");
  }

  // Nothing else and nothing half-written sits in the output folder.
  int files = 0;
  for (const auto& e : fs::directory_iterator(root_ / "out")) {
    QVERIFY2(!e.path().filename().string().starts_with("."), shown(e.path()).c_str());
    ++files;
  }
  QCOMPARE(files, delivered);
  for (const auto& e : fs::recursive_directory_iterator(root_ / "work")) {
    QVERIFY2(e.path().filename().string().find(".tmp-") == std::string::npos,
             shown(e.path()).c_str());
  }

  // Each finished video is on YouTube exactly once, or waits in the queue for a said reason.
  const auto videos = youtube_->videos();
  std::set<QByteArray> contents;
  for (const auto& v : videos) {
    QVERIFY2(contents.insert(v.first).second, "a video id twice");
  }
  const size_t waiting = pipeline_->uploadsWaiting();
  QCOMPARE(size_t(videos.size()) + waiting, size_t(delivered));
  if (waiting > 0) {
    QVERIFY2(delaysUploads(day.fault) || lateYesterday,
             qPrintable(QString("%1 upload(s) waiting after day %2").arg(waiting).arg(day.index)));
    QVERIFY2(countLines(today, "upload") > 0, "uploads wait without a word in the day's log");
  }

  // The bookkeeping files name each VOD once, and every delivered one is in the archive.
  const auto archived = parseArchiveIds(slurp(Bookkeeping(folders_.config).archivePath()));
  QVERIFY2(duplicates(archived).isEmpty(), qPrintable(duplicates(archived).join(' ')));
  const auto named = parseVodNames(slurp(Bookkeeping(folders_.config).vodNamesPath()));
  QCOMPARE(named.size(), archived.size());
  for (const auto& [vod, published] : published_) {
    if (fs::exists(outputOf(vod))) {
      QVERIFY(Bookkeeping(folders_.config).isArchived(vod.id.toStdString()));
    }
  }
}

void ThirtyDaysTest::aMonthOfDailyRuns() {
  const auto started = std::chrono::steady_clock::now();
  for (const Day& day : month()) {
    startDay(day);
    const int dom = firstDay + day.index;
    // The day's run time is known to the scheduler as soon as the last run ended.
    QTRY_VERIFY_WITH_TIMEOUT(
        scheduler_->next() > midnight(dom) && scheduler_->next() < midnight(dom + 1), 10000);
    const WallClock::time_point due = scheduler_->next();
    const auto after = day.fault == Fault::sleepsAcrossRunTime ? 7h : 1min;
    now_ = (due + after).time_since_epoch().count();
    QTRY_VERIFY_WITH_TIMEOUT(scheduler_->next() > due, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!pipeline_->running(), 60000);
    if (runTimeComesTwice() && dom == 25) {
      // The second 2:30 AM of the night summer time ends is not a second run.
      QCOMPARE(scheduler_->next() - due, 25h);
      now_ = (due + 1h + 1min).time_since_epoch().count();
    }
    endDay(day);
    checkDay(day);
    if (QTest::currentTestFailed()) {
      qWarning() << "log of the month:\n" << logLines(root_ / "vantrel.log").join('\n');
      return;
    }
  }
  // At the end everything is delivered, whole, and on YouTube exactly once.
  QCOMPARE(pipeline_->uploadsWaiting(), size_t(0));
  const auto videos = youtube_->videos();
  QCOMPARE(videos.size(), published_.size());
  std::set<QByteArray> uploaded;
  for (const auto& v : videos) {
    uploaded.insert(v.second);
  }
  for (const auto& [vod, day] : published_) {
    const fs::path out = outputOf(vod);
    const auto seconds = mediaDuration(Context::background(), cfg_, out);
    QVERIFY2(seconds, (shown(out) + ": " + (seconds ? "" : seconds.error().text())).c_str());
    // The still second before the stream is cut away, the backoff second kept.
    QVERIFY2(
        std::fabs(*seconds - (clipSeconds_ - 1)) < 0.6,
        (shown(out) + fmt::format(" lasts {:.2f} s, the clip {:.2f} s", *seconds, clipSeconds_))
            .c_str());
    QVERIFY2(uploaded.count(QByteArray::fromStdString(slurp(out))) == 1, shown(out).c_str());
  }
  qInfo() << "30 days in" << (std::chrono::steady_clock::now() - started) / 1ms << "ms";
}

QTEST_GUILESS_MAIN(ThirtyDaysTest)
#include "tst_thirty_days.moc"
