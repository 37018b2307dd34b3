/*
 * Drives the scheduler's loop with a clock that the tests set, in front of a real Pipeline that
 * calls a fake yt-dlp. A test stores a time in now_, the loop reads it on its own thread, and the
 * test polls next(), the log and the fake's recorded calls for the effect. Settings reach the loop
 * through the shared ConfigStore. The loop runs until its context is cancelled, so cleanup cancels
 * first and joins after. A table covers the calculation of the next run, including the days on
 * which the clocks change.
 */
#include <QTest>

#include <QScopeGuard>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "app/local_time.h"
#include "pipeline/scheduler.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/time_zone.h"
#include "vods/bookkeeping.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// Setting TZ alone may leave the C library on the zone it read earlier; tzset makes it take up the
// new one, for the whole process.
void setZone(const char* tz) {
  qputenv("TZ", tz);
  ::tzset();
}

// "YYYY-MM-DD HH:MM:SS" in the zone in force, or an exact instant in ISO form with its offset
// ("2026-10-25T02:31:00+02:00") where the local reading is ambiguous.
WallClock::time_point local(const QString& text) {
  if (text.contains(QLatin1Char('T'))) {
    return WallClock::from_time_t(QDateTime::fromString(text, Qt::ISODate).toSecsSinceEpoch());
  }
  const QDateTime dt = QDateTime::fromString(text, "yyyy-MM-dd HH:mm:ss");
  std::tm tm{};
  // std::tm counts years from 1900 and months from 0, so 2026-03-10 becomes tm_year 126 and tm_mon
  // 2.
  tm.tm_year = dt.date().year() - 1900;
  tm.tm_mon = dt.date().month() - 1;
  tm.tm_mday = dt.date().day();
  tm.tm_hour = dt.time().hour();
  tm.tm_min = dt.time().minute();
  tm.tm_sec = dt.time().second();
  // -1 lets mktime find out whether summer time applies; 0 would put a summer reading off by an
  // hour.
  tm.tm_isdst = -1;
  return WallClock::from_time_t(std::mktime(&tm));
}

// The local reading with its offset ("UTC" for none): zones' short names are not the same on
// every system.
QString localText(WallClock::time_point t) {
  const LocalTime lt = localTime(WallClock::to_time_t(t));
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &lt.fields);
  const auto minutes = std::chrono::duration_cast<std::chrono::minutes>(lt.utcOffset).count();
  if (minutes == 0) {
    return QString::fromLatin1(buf) + QStringLiteral(" UTC");
  }
  // The sign is written on its own and both numbers come from the absolute value, so 120 minutes
  // give +02:00 and -90 give -01:30.
  return QString::fromLatin1(buf) + QStringLiteral(" %1%2:%3")
                                        .arg(minutes < 0 ? '-' : '+')
                                        .arg(std::abs(minutes) / 60, 2, 10, QLatin1Char('0'))
                                        .arg(std::abs(minutes) % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

// init builds these objects anew for each test, and the test shares them with the loop's thread. A
// test may change settings through store_ while the loop runs, but the effect shows only when the
// loop next reads them.
class SchedulerTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void nextRun_data();
  void nextRun();
  void runsAtTheDailyTimeAndAfterASleep();
  void pausedSkipsButRunNowRuns();
  void runNowQueuesOnceDuringALongRun();
  void aDailyRunWaitsForAHandStartedJob();
  void settingsProblemsAskForSettings();
  void aChangedTimeTakesEffectAfterThePendingRun();
  void aRescheduledTimeTakesEffectAtOnce();
  void badRunTimeChecksAgainInAnHour();
  void quittingEndsTheLoopAtOnce();

 private:
  void startLoop();
  // Returns once the loop has read the clock twice more: it has acted on what it saw before.
  void loopLooksAgain() {
    // With seen at 7, read 8 is sure to get the time the caller stored, and read 9 shows that the
    // loop is done with what read 8 led to. A single read would not prove the second part.
    const int seen = clockReads_;
    QTRY_VERIFY_WITH_TIMEOUT(clockReads_ >= seen + 2, 10000);
  }
  // At 5:00 the loop waits for the run at 8:00; then the time becomes 6:00 AM.
  void changeTheTimeBeforeTheRun();
  // Each run downloads once; the list it reads first to count the new VODs is not a run.
  qsizetype runs() const {
    // A run that is skipped or held back before it starts yt-dlp adds nothing to this count, which
    // is how the tests show that none took place.
    return std::ranges::count_if(scenario_->calls(), [](const QStringList& args) {
      return !args.contains(QStringLiteral("--flat-playlist"));
    });
  }
  QStringList log() const { return messages(*logger_); }

  std::unique_ptr<QTemporaryDir> tmp_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::shared_ptr<Pipeline> pipeline_;
  std::shared_ptr<Scheduler> scheduler_;
  // The fake clock's time as a count of WallClock ticks since the epoch; atomic because the loop
  // reads it while a test moves it.
  std::atomic<WallClock::rep> now_{0};
  std::atomic<int> clockReads_{0};
  Context ctx_;
  // Cancels ctx_, which ends the loop. loop_ has to be joined after that and before the objects it
  // uses are replaced.
  CancelFunc quit_;
  std::thread loop_;
};

void SchedulerTest::init() {
  // Comes first because local() below reads the zone in force, and the expected times in the tests
  // are written in UTC.
  setZone("UTC");
  tmp_ = std::make_unique<QTemporaryDir>();
  const Folders folders = foldersIn(tmp_->path().toStdString());
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_->path());
  scenario_->write();
  Config cfg = defaultConfig(folders.data);
  cfg.channel = "mychannel";
  cfg.introEnabled = false;
  cfg.workDir = (tmp_->path() + "/work").toStdString();
  cfg.outputDir = (tmp_->path() + "/out").toStdString();
  QVERIFY(ensureFolders(cfg).has_value());
  cfg.ytdlpPath = fakeYtdlpProgram().toStdString();
  store_ = std::make_shared<ConfigStore>();
  store_->set(cfg);
  QVERIFY(Bookkeeping(folders.config).markChannelScanned("mychannel").has_value());
  logger_ = std::make_shared<Logger>();
  pipeline_ = std::make_shared<Pipeline>(store_, logger_, folders);
  // One minute before 8:00 AM, the daily time in the default settings, so a test has only to move
  // the clock past it to make a run due.
  now_ = local("2026-03-10 07:59:00").time_since_epoch().count();
  scheduler_ = std::make_shared<Scheduler>(
      store_, logger_, pipeline_,
      [this] {
        // Counted before the time is loaded: when a test stores now_ and then sees the count rise,
        // that read got the new time.
        ++clockReads_;
        return WallClock::time_point(WallClock::duration(now_.load()));
      },
      20ms);
  std::tie(ctx_, quit_) = Context::withCancel(Context::background());
}

// Runs after a failed check as well. The cancel must precede the join, or the join would wait for
// a loop that has no reason to end. joinable() is false where a test started no loop or joined it
// itself.
void SchedulerTest::cleanup() {
  quit_();
  if (loop_.joinable()) {
    loop_.join();
  }
}

// next() is the zero time point until the loop has made its first calculation, so callers may read
// it right after this returns. The clock and settings meant for that calculation must be set
// before the call.
void SchedulerTest::startLoop() {
  loop_ = std::thread([this] { scheduler_->loop(ctx_); });
  QTRY_VERIFY(scheduler_->next() != WallClock::time_point{});
}

void SchedulerTest::nextRun_data() {
  QTest::addColumn<QString>("zone");
  QTest::addColumn<QString>("now");
  QTest::addColumn<QString>("runTime");
  QTest::addColumn<QString>("next");  // or the error text
  const QString utc = "UTC";
  // A POSIX rule, which needs no zone database. Its sign counts hours west of Greenwich, so -1 is
  // one hour east; M3.5.0 and M10.5.0 are the last Sundays of March and October, and /3 is the
  // hour of the change back.
  const QString berlin = "CET-1CEST,M3.5.0,M10.5.0/3";
  const QString berlinDb = "Europe/Berlin";
  QTest::newRow("half a minute before") << utc << "2026-03-10 07:59:30"
                                        << "8:00 AM"
                                        << "2026-03-10 08:00:00 UTC";
  // The next run is strictly later than now, so a run that starts at 8:00 sharp does not get the
  // same moment as its next time.
  QTest::newRow("exactly at the time") << utc << "2026-03-10 08:00:00"
                                       << "8:00 AM"
                                       << "2026-03-11 08:00:00 UTC";
  QTest::newRow("evening, lower case") << utc << "2026-03-10 07:00:00"
                                       << "8:00 pm"
                                       << "2026-03-10 20:00:00 UTC";
  QTest::newRow("blanks around") << utc << "2026-03-10 07:00:00"
                                 << "  8:00 PM  "
                                 << "2026-03-10 20:00:00 UTC";
  QTest::newRow("two-digit hour") << utc << "2026-03-10 21:00:00"
                                  << "08:00 PM"
                                  << "2026-03-11 20:00:00 UTC";
  // 12:30 AM is 00:30, which at 1:00 has already passed today, so the run moves to tomorrow. 12:30
  // PM in the next row is still ahead.
  QTest::newRow("half past midnight") << utc << "2026-03-10 01:00:00"
                                      << "12:30 AM"
                                      << "2026-03-11 00:30:00 UTC";
  QTest::newRow("half past noon") << utc << "2026-03-10 01:00:00"
                                  << "12:30 PM"
                                  << "2026-03-10 12:30:00 UTC";
  QTest::newRow("new year") << utc << "2026-12-31 23:00:00"
                            << "8:00 AM"
                            << "2027-01-01 08:00:00 UTC";
  // The day has to advance on the calendar and not by 24 hours: 8:00 on the 28th plus 24 hours
  // would be 9:00 on the 29th. In October the same sum would give 7:00.
  QTest::newRow("into summer time") << berlin << "2026-03-28 23:00:00"
                                    << "8:00 AM"
                                    << "2026-03-29 08:00:00 +02:00";
  QTest::newRow("out of summer time") << berlin << "2026-10-24 09:00:00"
                                      << "8:00 AM"
                                      << "2026-10-25 08:00:00 +01:00";
  // 2:30 AM comes twice on 2026-10-25 in Berlin: the first one is the day's run, the second none.
  QTest::newRow("repeated hour, before it") << berlinDb << "2026-10-25T01:00:00+02:00"
                                            << "2:30 AM"
                                            << "2026-10-25 02:30:00 +02:00";
  QTest::newRow("repeated hour, after the first") << berlinDb << "2026-10-25T02:31:00+02:00"
                                                  << "2:30 AM"
                                                  << "2026-10-26 02:30:00 +01:00";
  // This is the second 2:10, 40 minutes after the first 2:30. The second 2:30 is only 20 minutes
  // ahead and still does not count.
  QTest::newRow("repeated hour, before the second") << berlinDb << "2026-10-25T02:10:00+01:00"
                                                    << "2:30 AM"
                                                    << "2026-10-26 02:30:00 +01:00";
  // 2:30 AM does not exist on 2026-03-29 in Berlin: the run is at the end of the gap.
  QTest::newRow("skipped hour") << berlinDb << "2026-03-29T01:00:00+01:00"
                                << "2:30 AM"
                                << "2026-03-29 03:00:00 +02:00";
  QTest::newRow("skipped hour, the day before") << berlinDb << "2026-03-28 12:00:00"
                                                << "2:30 AM"
                                                << "2026-03-29 03:00:00 +02:00";
  // The run moved to the end of the gap falls exactly on now and so counts as past; on the 30th
  // 2:30 exists again.
  QTest::newRow("skipped hour, at its end") << berlinDb << "2026-03-29T03:00:00+02:00"
                                            << "2:30 AM"
                                            << "2026-03-30 02:30:00 +02:00";
  // The rows from here on are refused: the minutes need two digits, a blank must precede AM or PM,
  // and the hour ends at 12. The message quotes the text as it was given.
  QTest::newRow("hour only") << utc << "2026-03-10 07:00:00"
                             << "8 PM"
                             << "bad run time \"8 PM\", use a 12-hour time like 8:00 PM";
  QTest::newRow("one-digit minute") << utc << "2026-03-10 07:00:00"
                                    << "8:0 PM"
                                    << "bad run time \"8:0 PM\", use a 12-hour time like 8:00 PM";
  QTest::newRow("no blank") << utc << "2026-03-10 07:00:00"
                            << "8:00PM"
                            << "bad run time \"8:00PM\", use a 12-hour time like 8:00 PM";
  QTest::newRow("24-hour clock") << utc << "2026-03-10 07:00:00"
                                 << "20:00"
                                 << "bad run time \"20:00\", use a 12-hour time like 8:00 PM";
  QTest::newRow("hour 13") << utc << "2026-03-10 07:00:00"
                           << "13:00 PM"
                           << "bad run time \"13:00 PM\", use a 12-hour time like 8:00 PM";
  QTest::newRow("empty") << utc << "2026-03-10 07:00:00"
                         << ""
                         << "run time is empty";
}

void SchedulerTest::nextRun() {
  QFETCH(QString, zone);
  QFETCH(QString, now);
  QFETCH(QString, runTime);
  QFETCH(QString, next);
  // The zone must be in force before local() reads now and stay so until localText has written the
  // result.
  VANTREL_IN_ZONE(zone.toLatin1());
  // The qualified name reaches the function under test; a plain nextRun would be this slot.
  auto when = vantrel::nextRun(local(now), runTime.toStdString());
  if (when) {
    QCOMPARE(localText(*when), next);
  } else {
    QCOMPARE(QString::fromStdString(when.error().text()), next);
  }
}

void SchedulerTest::runsAtTheDailyTimeAndAfterASleep() {
  startLoop();
  QCOMPARE(localText(scheduler_->next()), QString("2026-03-10 08:00:00 UTC"));
  QCOMPARE(runs(), 0);
  // The computer slept through 8:00 and wakes at 9:30: the run starts at once.
  now_ = local("2026-03-10 09:30:00").time_since_epoch().count();
  QTRY_COMPARE_WITH_TIMEOUT(runs(), 1, 10000);
  // The late run counts as that day's run, so the next is tomorrow's and 8:00 is not made up
  // twice.
  QTRY_COMPARE_WITH_TIMEOUT(localText(scheduler_->next()), QString("2026-03-11 08:00:00 UTC"),
                            10000);
  QVERIFY(log().contains("idle: no new VODs"));
}

void SchedulerTest::pausedSkipsButRunNowRuns() {
  int changes = 0;
  scheduler_->setOnChange([&] { ++changes; });
  QVERIFY(!scheduler_->paused());
  // togglePause returns the new state: true here, false at the second call below.
  QVERIFY(scheduler_->togglePause());
  QVERIFY(scheduler_->paused());
  QCOMPARE(changes, 1);
  startLoop();
  now_ = local("2026-03-10 08:00:01").time_since_epoch().count();
  // The log line shows that the due time was handled. The count alone would prove nothing, as it
  // is 0 before that too.
  QTRY_VERIFY_WITH_TIMEOUT(log().contains("scheduled run skipped: paused"), 10000);
  QCOMPARE(runs(), 0);
  scheduler_->runNow();
  QTRY_COMPARE_WITH_TIMEOUT(runs(), 1, 10000);
  QVERIFY(!scheduler_->togglePause());
  // The callback refers to a local variable and the scheduler outlives this function, so it is
  // taken off before the return.
  scheduler_->setOnChange(nullptr);
}

void SchedulerTest::runNowQueuesOnceDuringALongRun() {
  scenario_->vods = {{"v1", "20260310", "Long", false, QString()}};
  // Slows the download down, so that the three later presses fall within the first run. The
  // scenario is written again because init has already written it without this.
  scenario_->extra = {{"chunkDelayMs", 150}};
  scenario_->write();
  Config cfg = store_->get();
  cfg.cutEnabled = false;  // deliver the download as it is
  store_->set(cfg);
  startLoop();
  scheduler_->runNow();
  QTRY_VERIFY_WITH_TIMEOUT(pipeline_->running(), 10000);
  scheduler_->runNow();
  scheduler_->runNow();
  scheduler_->runNow();
  QTRY_COMPARE_WITH_TIMEOUT(runs(), 2, 20000);
  QTRY_VERIFY_WITH_TIMEOUT(!pipeline_->running(), 10000);
  // Gives a third run time to show up; checked at once, the count could still be 2 with another
  // run queued.
  loopLooksAgain();
  QCOMPARE(runs(), 2);  // three presses during the run queued one more, not three
}

void SchedulerTest::aDailyRunWaitsForAHandStartedJob() {
  // "Run latest VOD" holds the pipeline while it waits for yt-dlp to be made ready.
  auto ready = std::make_shared<Signal>();
  pipeline_->setToolsReady(ready);
  std::thread latest([this] { (void)pipeline_->runLatest(Context::background()); });
  // The signal has to close before the join, since the thread cannot end while it waits for it.
  // The guard covers a failed check that returns early.
  const auto joinLatest = qScopeGuard([&] {
    ready->close();
    latest.join();
  });
  // The job must hold the pipeline before the loop starts, or the daily run could get there first.
  QTRY_VERIFY_WITH_TIMEOUT(pipeline_->running(), 10000);
  startLoop();
  now_ = local("2026-03-10 08:00:01").time_since_epoch().count();
  QTRY_VERIFY_WITH_TIMEOUT(log().contains("the daily run waits for the job in progress to end"),
                           10000);
  QCOMPARE(runs(), 0);
  // While the run waits, next() keeps the time that has come; it moves to tomorrow once the run
  // has taken place.
  QCOMPARE(localText(scheduler_->next()), QString("2026-03-10 08:00:00 UTC"));

  // The job ends later that day, and the daily run follows it.
  now_ = local("2026-03-10 09:15:00").time_since_epoch().count();
  ready->close();
  QTRY_VERIFY_WITH_TIMEOUT(log().contains("idle: no new VODs"), 10000);
  QTRY_COMPARE_WITH_TIMEOUT(localText(scheduler_->next()), QString("2026-03-11 08:00:00 UTC"),
                            10000);
  QVERIFY(!log().contains("run failed: a run is already in progress"));
}

void SchedulerTest::settingsProblemsAskForSettings() {
  Config cfg = store_->get();
  cfg.channel = "";
  store_->set(cfg);
  std::vector<std::string> asked;
  // The callback comes from the loop's thread and the test reads asked from its own, so both take
  // this lock.
  std::mutex mu;
  scheduler_->setOnProblems([&](const std::vector<std::string>& problems) {
    std::lock_guard lock(mu);
    asked = problems;
  });
  startLoop();
  scheduler_->runNow();
  QTRY_VERIFY_WITH_TIMEOUT(log().contains("run is waiting for settings: channel is not set"),
                           10000);
  {
    std::lock_guard lock(mu);
    QCOMPARE(asked, std::vector<std::string>{"channel is not set"});
  }
  QCOMPARE(runs(), 0);
  QVERIFY(!log().contains("run failed: configuration incomplete"));
}

void SchedulerTest::changeTheTimeBeforeTheRun() {
  now_ = local("2026-03-10 05:00:00").time_since_epoch().count();
  startLoop();
  QCOMPARE(localText(scheduler_->next()), QString("2026-03-10 08:00:00 UTC"));
  Config cfg = store_->get();
  cfg.dailyRunTime = "6:00 AM";
  // Storing the settings does not wake the loop: it keeps the 8:00 it has computed. The two
  // callers differ in whether they then call reschedule.
  store_->set(cfg);
}

void SchedulerTest::aChangedTimeTakesEffectAfterThePendingRun() {
  changeTheTimeBeforeTheRun();
  // 6:30 lies after the new time and before the old one, so a run now would mean that the change
  // had taken effect early.
  now_ = local("2026-03-10 06:30:00").time_since_epoch().count();
  loopLooksAgain();
  QCOMPARE(runs(), 0);  // the old time stays until it has come
  now_ = local("2026-03-10 08:00:00").time_since_epoch().count();
  QTRY_COMPARE_WITH_TIMEOUT(runs(), 1, 10000);
  // The calculation after the run reads the settings again; 6:00 has passed today, so the new time
  // begins tomorrow.
  QTRY_COMPARE_WITH_TIMEOUT(localText(scheduler_->next()), QString("2026-03-11 06:00:00 UTC"),
                            10000);
}

void SchedulerTest::aRescheduledTimeTakesEffectAtOnce() {
  changeTheTimeBeforeTheRun();
  // Atomic because the callback can come from this thread, through reschedule, and from the
  // loop's.
  std::atomic<int> computed{0};
  scheduler_->setOnChange([&] { ++computed; });
  scheduler_->reschedule();
  // Compared without polling: reschedule has to set the new time before it returns.
  QCOMPARE(localText(scheduler_->next()), QString("2026-03-10 06:00:00 UTC"));
  QTRY_VERIFY(computed >= 2);  // the loop woke and computed the new time too
  now_ = local("2026-03-10 06:00:00").time_since_epoch().count();
  QTRY_COMPARE_WITH_TIMEOUT(runs(), 1, 10000);
  QTRY_COMPARE_WITH_TIMEOUT(localText(scheduler_->next()), QString("2026-03-11 06:00:00 UTC"),
                            10000);
  scheduler_->setOnChange(nullptr);
}

void SchedulerTest::badRunTimeChecksAgainInAnHour() {
  Config cfg = store_->get();
  cfg.dailyRunTime = "25:00";
  store_->set(cfg);
  startLoop();
  // No run can be planned from a bad time, so next() is the time of the next look: 7:59 plus one
  // hour.
  QCOMPARE(localText(scheduler_->next()), QString("2026-03-10 08:59:00 UTC"));
  QVERIFY(log().contains(
      "scheduler: bad run time \"25:00\", use a 12-hour time like 8:00 PM, checking again in an "
      "hour"));
  // Past 8:59 the loop looks again. The time is still bad, so the problem is now reported as a
  // setting to correct.
  now_ = local("2026-03-10 09:00:00").time_since_epoch().count();
  QTRY_VERIFY_WITH_TIMEOUT(
      log().contains("run is waiting for settings: daily run time must look like 8:00 PM"), 10000);
}

void SchedulerTest::quittingEndsTheLoopAtOnce() {
  scheduler_->loop(Context());  // no context: returns at once
  startLoop();
  const auto started = std::chrono::steady_clock::now();
  quit_();
  loop_.join();
  // The clock stands at 7:59 with the run due at 8:00, so only the cancelled context can have
  // ended the loop.
  QVERIFY(std::chrono::steady_clock::now() - started < 2s);
  // A context of its own, because ctx_ has already been cancelled.
  auto [ctx, cancel] = Context::withCancel(Context::background());
  QVERIFY(scheduler_->waitUntil(ctx, WallClock::time_point{}));  // the past is due at once
  cancel();
  // This time never comes, so false means that the wait ended because of the cancelled context.
  QVERIFY(!scheduler_->waitUntil(ctx, WallClock::time_point::max()));
}

QTEST_GUILESS_MAIN(SchedulerTest)
#include "tst_scheduler.moc"
