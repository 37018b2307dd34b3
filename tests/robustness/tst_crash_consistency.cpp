#include <QTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
// Needs the types of <windows.h>.
#include <tlhelp32.h>
#else
#include <sys/prctl.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"
#include "media/media_files.h"
#include "tests/support/fake_youtube.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/media_fixtures.h"
#include "vods/bookkeeping_internal.h"
#include "youtube/token_file.h"
#include "youtube/upload_queue_internal.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// The moments the program is killed in, each aimed at by what shows that it has begun.
enum class Phase { catalog, download, scan, intro, join, verify, deliver, upload, idle };

const char* nameOf(Phase p) {
  static const char* const names[] = {"catalog",           "download",  "scan",
                                      "intro preparation", "trim/join", "verification",
                                      "delivery",          "upload",    "between runs"};
  return names[static_cast<int>(p)];
}

constexpr Phase aimed[] = {Phase::download, Phase::scan,    Phase::intro, Phase::join,
                           Phase::verify,   Phase::deliver, Phase::upload};

int fromEnvironment(const char* name, int fallback) {
  bool ok = false;
  const int value = qEnvironmentVariableIntValue(name, &ok);
  return ok ? value : fallback;
}

// The log's lines from `offset` on, without their timestamps; `offset` moves past what was read.
QStringList newLogLines(const fs::path& log, qint64& offset) {
  QFile file(QString::fromStdString(log.string()));
  QStringList out;
  if (file.exists() && file.size() < offset) {
    // The log moved on to "vantrel.log.1" and starts again: the rest of that one first.
    out = newLogLines(log.string() + ".1", offset);
    offset = 0;
  }
  if (!file.open(QIODevice::ReadOnly) || !file.seek(offset)) {
    return out;
  }
  const QByteArray data = file.readAll();
  const qsizetype end = data.lastIndexOf('\n') + 1;  // a line still being written waits
  offset += end;
  for (const QByteArray& line : data.left(end).split('\n')) {
    if (line.size() > 20) {
      out << QString::fromUtf8(line.mid(20));
    }
  }
  return out;
}

// The state a log line starts, or none.
std::optional<Phase> phaseOf(const QString& line) {
  static const std::pair<const char*, Phase> starts[] = {{"cataloging: ", Phase::catalog},
                                                         {"downloading: ", Phase::download},
                                                         {"detecting stream start: ", Phase::scan},
                                                         {"splicing: ", Phase::join},
                                                         {"verifying: ", Phase::verify},
                                                         {"finished /", Phase::deliver},
                                                         {"uploading to YouTube: ", Phase::upload},
                                                         {"idle", Phase::idle},
                                                         {"error: ", Phase::idle}};
  for (const auto& [start, phase] : starts) {
    if (line.startsWith(QLatin1String(start))) {
      return phase;
    }
  }
  return std::nullopt;
}

bool runEnded(const QString& line) {
  static const QRegularExpression end(
      "^(idle: finished|idle: no new VODs|run failed: |error: \\d+ of \\d+ VOD)");
  return end.match(line).hasMatch();
}

// Files in `dir` whose names mark them as being written.
QStringList temporaries(const fs::path& dir) {
  QStringList out;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (temporaryTarget(name) || name.ends_with(".part") || name.ends_with(".tmp") ||
        name.find(".tmp-") != std::string::npos) {
      out << QString::fromStdString(it->path().string());
    }
  }
  return out;
}

bool hasTemporaryOf(const fs::path& dir, const std::string& target) {
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const auto of = temporaryTarget(it->path().filename().string());
    if (of && (target.empty() || *of == target)) {
      return true;
    }
  }
  return false;
}

#ifdef _WIN32
// What still runs of what the program `pid` started, and what that started: Windows keeps a
// process's parent, ended or not, for as long as the process runs.
QStringList livingChildren(qint64 pid) {
  std::multimap<DWORD, PROCESSENTRY32W> byParent;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    byParent.emplace(entry.th32ParentProcessID, entry);
  }
  CloseHandle(snapshot);
  QStringList out;
  std::vector<DWORD> parents{static_cast<DWORD>(pid)};
  while (!parents.empty()) {
    const DWORD parent = parents.back();
    parents.pop_back();
    const auto [first, last] = byParent.equal_range(parent);
    for (auto it = first; it != last; ++it) {
      if (it->second.th32ProcessID != parent && !processGone(it->second.th32ProcessID)) {
        out << QString("%1: %2")
                   .arg(it->second.th32ProcessID)
                   .arg(QString::fromWCharArray(it->second.szExeFile));
        parents.push_back(it->second.th32ProcessID);
      }
    }
  }
  return out;
}
#else
// Processes that this test adopted or started and that still run (zombies have ended), other
// than copies of the test itself that Qt forks to start a program; each with its command line.
QStringList livingChildren(qint64) {
  QStringList out;
  const pid_t self = ::getpid();
  const fs::path ownExe = fs::read_symlink("/proc/self/exe");
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    const std::string stat = slurp(it->path() / "stat");
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
      continue;
    }
    char state = 0;
    int ppid = 0;
    std::error_code exeErr;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == self &&
        state != 'Z' && state != 'X' && fs::read_symlink(it->path() / "exe", exeErr) != ownExe) {
      std::string cmd = slurp(it->path() / "cmdline");
      std::replace(cmd.begin(), cmd.end(), '\0', ' ');
      out << QString("%1: %2").arg(QString::fromStdString(pid), QString::fromStdString(cmd));
    }
  }
  return out;
}
#endif

// "video" and "audio" as ffprobe lists the file's streams.
QStringList streamKinds(const fs::path& file) {
  QProcess probe;
  probe.start("ffprobe", {"-v", "error", "-show_entries", "stream=codec_type", "-of", "csv=p=0",
                          QString::fromStdString(pathToUtf8(file))});
  probe.waitForFinished(30000);
  // A Windows program's lines end in CR LF.
  return QString::fromUtf8(probe.readAllStandardOutput())
      .split(QRegularExpression("\r?\n"), Qt::SkipEmptyParts);
}

QStringList duplicateLines(const QStringList& keys) {
  std::set<QString> seen;
  QStringList twice;
  for (const auto& k : keys) {
    if (!seen.insert(k).second) {
      twice << k;
    }
  }
  return twice;
}

// The first TAB-separated field of every non-empty line.
QStringList firstFields(const fs::path& file) {
  QStringList out;
  for (const auto& line : QString::fromStdString(slurp(file)).split('\n', Qt::SkipEmptyParts)) {
    out << line.section('\t', 0, 0).trimmed();
  }
  return out;
}

}  // namespace

// The real program, killed at moments aimed at each step of its daily run, restarted each time,
// over days in which the channel grows; at the end nothing is lost, doubled or left half-done.
class CrashConsistencyTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void killedAndRestarted();
  void killedBetweenTheVideoAndItsThumbnail();
  void cleanupTestCase();

 private:
  struct Vod {
    FakeVod vod;
    double seconds = 0;  // what its finished video lasts
    bool old = false;    // on the channel before it was cataloged: never delivered
  };
  // `count` new VODs, of which all but the newest `delivered` are old ones.
  void publish(int count, int delivered);
  void start();
  // Kills the program at `phase` or, when the run ends first, once it has. The phase it was in.
  Phase killAt(Phase phase);
  void killNow();
  bool vodDone(const Vod& v) const;
  // Reads the log on: true once the run started by the last start() has ended.
  bool runHasEnded();
  void checkFinalNames();
  void checkEnd();
  fs::path outputOf(const FakeVod& v) const {
    return root_ / "out" / (v.date + "-" + v.id + ".mp4").toStdString();
  }

  QTemporaryDir tmp_;
  fs::path root_;
  Folders folders_;  // where the program finds its folders, from the environment it is given
  fs::path cfgDir_;
  fs::path log_;
  QRandomGenerator random_;
  QList<QPair<QString, double>> clips_;  // media and what its finished video lasts
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  std::unique_ptr<FakeYouTube> youtube_;
  std::unique_ptr<QProcess> vantrel_;
  qint64 pid_ = 0;  // the last program started, which may have ended
  std::atomic<bool> stallNextSend_{false};
  std::atomic<int> sends_{0};
  QList<Vod> vods_;
  int days_ = 0;
  qint64 logOffset_ = 0;
  bool ended_ = false;
  std::map<fs::path, std::pair<std::uintmax_t, fs::file_time_type>> checked_;
  std::map<Phase, int> hits_;
};

void CrashConsistencyTest::initTestCase() {
#ifndef _WIN32
  // Whatever the program leaves running when it is killed becomes this test's, to be seen.
  QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
#endif
  root_ = fs::path(tmp_.path().toStdString());
  folders_ = foldersIn(root_);
  cfgDir_ = folders_.config;
  log_ = folders_.state / "vantrel.log";

  const quint32 seed = quint32(
      fromEnvironment("VANTREL_CRASH_SEED", int(QRandomGenerator::system()->generate() >> 1)));
  random_.seed(seed);
  qInfo("seed %u: VANTREL_CRASH_SEED=%u plans the same kills, VODs and delays again", seed, seed);

  QString err;
  const QString intro = tmp_.path() + "/intro.mp4";
  QVERIFY2(
      makeClip(intro, {.stillSeconds = 0, .movingSeconds = 1, .width = 160, .height = 120}, &err),
      qPrintable(err));
  Config cfg = defaultConfig(folders_.data);
  const double introSeconds =
      mediaDuration(Context::background(), cfg, intro.toStdString()).value_or(0);
  QVERIFY(introSeconds > 0.5);
  // Clips of three lengths, so that a video finished from the wrong VOD shows.
  for (int moving : {3, 4, 5}) {
    const QString clip = QString("%1/clip%2.mp4").arg(tmp_.path()).arg(moving);
    QVERIFY2(
        makeClip(clip, {.stillSeconds = 2, .movingSeconds = moving, .width = 160, .height = 120},
                 &err),
        qPrintable(err));
    const double seconds =
        mediaDuration(Context::background(), cfg, clip.toStdString()).value_or(0);
    // The still second before the stream is cut away, the backoff second kept.
    clips_.append({clip, introSeconds + seconds - 1});
  }

  cfg.channel = "mychannel";
  // Far from now: only the test starts runs.
  const QTime later = QTime::currentTime().addSecs(12 * 3600);
  cfg.dailyRunTime = QString("%1:%2 %3")
                         .arg(later.hour() % 12 == 0 ? 12 : later.hour() % 12)
                         .arg(later.minute(), 2, 10, QLatin1Char('0'))
                         .arg(later.hour() < 12 ? "AM" : "PM")
                         .toStdString();
  cfg.cutEnabled = true;
  cfg.scanWindowMinutes = 1;
  cfg.cutBackoffSeconds = 1;
  cfg.introEnabled = true;
  cfg.introFile = intro.toStdString();
  cfg.outputDir = (root_ / "out").string();
  cfg.workDir = (root_ / "work").string();
  cfg.ytdlpPath = fakeYtdlpProgram().toStdString();
  cfg.autoUpload = true;
  cfg.youTubeClientId = "id";
  cfg.youTubeClientSecret = "secret";
  cfg.setupDone = true;
  cfg.notify = false;
  QVERIFY(ensureFolders(cfg).has_value());
  QCOMPARE(cfg.validate(), std::vector<std::string>{});
  QVERIFY(cfg.save(cfgDir_ / "config.json").has_value());
  std::ofstream(cfgDir_ / "youtube_token.json")
      << encodeToken({"tok", "refresh", WallClock::now() + 24h});

  youtube_ = std::make_unique<FakeYouTube>();
  // An upload aimed at stops half-way, as on a slow line, until the program is killed.
  youtube_->onRequest([this](const FakeYouTube::Request& r) {
    if ((r.kind == FakeYouTube::Kind::open || r.kind == FakeYouTube::Kind::query) &&
        stallNextSend_.exchange(false)) {
      youtube_->fail(FakeYouTube::Kind::send, {.stallAfter = 4096});
    }
    if (r.kind == FakeYouTube::Kind::send) {
      ++sends_;
    }
  });
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_.path());
  scenario_->extra = {{"chunkDelayMs", 40}};
  // The channel's past: the first run catalogs all but the three newest, which it delivers.
  publish(5, 3);
}

void CrashConsistencyTest::cleanupTestCase() {
  if (vantrel_ && vantrel_->state() != QProcess::NotRunning) {
    vantrel_->kill();
    vantrel_->waitForFinished(10000);
  }
}

void CrashConsistencyTest::publish(int count, int delivered) {
  ++days_;
  for (int k = 0; k < count; ++k) {
    const auto& [clip, seconds] = clips_[int(random_.bounded(clips_.size()))];
    const FakeVod vod{QString("v%1%2").arg(days_, 3, 10, QLatin1Char('0')).arg(k),
                      QString("2026%1%2")
                          .arg(1 + (days_ / 28) % 12, 2, 10, QLatin1Char('0'))
                          .arg(1 + days_ % 28, 2, 10, QLatin1Char('0')),
                      QString("Stream %1.%2").arg(days_).arg(k), false, clip};
    scenario_->vods.prepend(vod);
    vods_.append({vod, seconds, k < count - delivered});
  }
  scenario_->write();
}

void CrashConsistencyTest::start() {
  ended_ = false;
  vantrel_ = std::make_unique<QProcess>();
  // The program reads where its folders are from the environment, as it does for a user.
  QProcessEnvironment env = userEnvironment(root_);
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("VANTREL_TEST_ENDPOINTS", youtube_->url(QString()));
  env.insert("VANTREL_TEST_RUN_AT_START", "1");
  vantrel_->setProcessEnvironment(env);
  vantrel_->setStandardOutputFile(QProcess::nullDevice());
  vantrel_->setStandardErrorFile(tmp_.path() + "/stderr.txt", QIODevice::Append);
  vantrel_->start(QStringLiteral(VANTREL_EXE), {"--hidden"});
  QVERIFY(vantrel_->waitForStarted(10000));
  pid_ = vantrel_->processId();
}

void CrashConsistencyTest::killNow() {
  vantrel_->kill();  // SIGKILL, or on Windows the end of the process at once
  QVERIFY(vantrel_->waitForFinished(10000));
  QCOMPARE(vantrel_->exitStatus(), QProcess::CrashExit);
  youtube_->clearFaults();  // a stall meant for this run
  // What it started dies with it.
  QTRY_VERIFY2_WITH_TIMEOUT(livingChildren(pid_).isEmpty(),
                            qPrintable(livingChildren(pid_).join("; ")), 10000);
}

Phase CrashConsistencyTest::killAt(Phase target) {
  const auto deadline = std::chrono::steady_clock::now() + 90s;
  std::optional<Phase> current;
  bool inTarget = false;
  bool finalName = false;  // the video being made has its final name
  QString making;          // the output being made, once verifying names it
  const int sendsBefore = sends_;
  for (;;) {
    for (const QString& line : newLogLines(log_, logOffset_)) {
      if (auto p = phaseOf(line)) {
        current = p;
      }
      if (line.startsWith("verifying: ")) {
        making = line.mid(11);
      }
      if (runEnded(line)) {
        killNow();
        return Phase::idle;
      }
    }
    switch (target) {
      case Phase::intro:
        inTarget = hasTemporaryOf(root_ / "work", "intro_ready.mp4");
        break;
      case Phase::join:
        inTarget = current == Phase::join && hasTemporaryOf(root_ / "out", {});
        break;
      case Phase::deliver:
        finalName = !making.isEmpty() && fs::exists(root_ / "out" / making.toStdString());
        inTarget = finalName;
        break;
      case Phase::upload:
        inTarget = sends_ > sendsBefore;
        break;
      default:
        inTarget = current == target;
        break;
    }
    if (inTarget || std::chrono::steady_clock::now() > deadline) {
      break;
    }
    std::this_thread::sleep_for(1ms);
  }
  // Somewhere within the step; a step of these small clips lasts a few tens of milliseconds.
  static const std::map<Phase, int> spread = {
      {Phase::catalog, 20}, {Phase::download, 400}, {Phase::scan, 60},   {Phase::intro, 60},
      {Phase::join, 30},    {Phase::verify, 30},    {Phase::deliver, 0}, {Phase::upload, 80}};
  const auto it = spread.find(target);
  if (inTarget && it != spread.end() && it->second > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(random_.bounded(it->second)));
  }
  const bool introBeingMade = hasTemporaryOf(root_ / "work", "intro_ready.mp4");
  // Delivered but its download not yet removed: the step from the final name to the queue.
  const std::string stem = fs::path(making.toStdString()).stem().string();
  const bool delivering =
      finalName && !stem.empty() &&
      std::any_of(fs::directory_iterator(root_ / "work" / "raw"), fs::directory_iterator(),
                  [&](const fs::directory_entry& e) { return e.path().stem() == stem; });
  killNow();
  for (const QString& line : newLogLines(log_, logOffset_)) {
    if (auto p = phaseOf(line)) {
      current = p;
    }
  }
  if (introBeingMade && current == Phase::join) {
    return Phase::intro;
  }
  if (delivering) {
    return Phase::deliver;
  }
  return current.value_or(Phase::idle);
}

bool CrashConsistencyTest::runHasEnded() {
  for (const QString& line : newLogLines(log_, logOffset_)) {
    ended_ = ended_ || runEnded(line);
  }
  return ended_;
}

bool CrashConsistencyTest::vodDone(const Vod& v) const {
  return v.old || fs::exists(outputOf(v.vod));
}

void CrashConsistencyTest::checkFinalNames() {
  // Whatever sits under a final name is whole: its full length, picture and sound.
  for (const Vod& v : vods_) {
    const fs::path out = outputOf(v.vod);
    std::error_code ec;
    const auto size = fs::file_size(out, ec);
    if (ec) {
      continue;
    }
    const auto stamp = std::make_pair(size, fs::last_write_time(out, ec));
    if (checked_[out] == stamp) {
      continue;
    }
    const double seconds =
        mediaDuration(Context::background(), defaultConfig(folders_.data), out).value_or(0);
    QVERIFY2(std::fabs(seconds - v.seconds) < 0.6,
             qPrintable(QString("%1 lasts %2 s, not %3 s")
                            .arg(QString::fromStdString(out.filename().string()))
                            .arg(seconds)
                            .arg(v.seconds)));
    QCOMPARE(streamKinds(out), (QStringList{"video", "audio"}));
    checked_[out] = stamp;
  }
}

void CrashConsistencyTest::killedAndRestarted() {
  const int kills = std::max(fromEnvironment("VANTREL_CRASH_KILLS", 10), 1);
  const auto started = std::chrono::steady_clock::now();
  QList<Phase> plan;
  for (int k = 0; k < kills; ++k) {
    if (k == 0) {
      plan << Phase::catalog;  // the channel is new: the first run catalogs it
      continue;
    }
    if ((k - 1) % std::size(aimed) == 0) {
      // Every step in turn, in an order of the seed's.
      QList<Phase> round(std::begin(aimed), std::end(aimed));
      for (qsizetype i = round.size() - 1; i > 0; --i) {
        round.swapItemsAt(i, random_.bounded(i + 1));
      }
      plan << round;
    }
  }
  plan.resize(kills);

  QStringList record;
  for (const Phase target : plan) {
    const bool cataloged = Bookkeeping(cfgDir_).isChannelScanned("mychannel");
    int waiting = 0;
    for (const Vod& v : vods_) {
      waiting += vodDone(v) ? 0 : 1;
    }
    // A day passes: a few more VODs, unless the last days' still wait.
    if (cataloged && waiting < 3) {
      const int count = 1 + int(random_.bounded(2));
      publish(count, count);
    }
    if (target == Phase::intro) {
      fs::remove(root_ / "work" / "intro_ready.mp4");  // the intro is made again
    }
    if (target == Phase::upload) {
      stallNextSend_ = true;
    }
    start();
    const Phase hit = killAt(target);
    stallNextSend_ = false;
    ++hits_[hit];
    record << QString("%1->%2").arg(nameOf(target), nameOf(hit));
    checkFinalNames();
    if (QTest::currentTestFailed()) {
      break;
    }
  }
  qInfo() << "kills, aimed->hit:" << record.join(", ");

  // Restarted for good: it finishes what was left, then quits when asked.
  for (int run = 0; run < 3 && !QTest::currentTestFailed(); ++run) {
    start();
    QTRY_VERIFY_WITH_TIMEOUT(runHasEnded(), 180000);
    QVERIFY(askToEnd(pid_));
    QVERIFY(vantrel_->waitForFinished(30000));
    QCOMPARE(vantrel_->exitStatus(), QProcess::NormalExit);
    const bool allDone =
        std::all_of(vods_.begin(), vods_.end(), [&](const Vod& v) { return vodDone(v); });
    const auto waiting = pendingUploadFiles(uploadQueuePath(cfgDir_));
    if (allDone && waiting && waiting->empty()) {
      break;
    }
  }
  checkEnd();
  QStringList phases;
  for (const auto& [phase, count] : hits_) {
    phases << QString("%1 %2").arg(nameOf(phase)).arg(count);
  }
  qInfo() << kills << "kills in"
          << std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() -
                                                              started)
                 .count()
          << "s; phases hit:" << phases.join(", ");
  if (QTest::currentTestFailed()) {
    qWarning().noquote() << "log:\n" << QString::fromStdString(slurp(log_));
  }
}

void CrashConsistencyTest::killedBetweenTheVideoAndItsThumbnail() {
  const auto count = [this](FakeYouTube::Kind kind) { return youtube_->kinds().count(kind); };
  // A day's VOD whose video goes up while YouTube never answers for its thumbnail.
  publish(1, 1);
  const qsizetype videos = youtube_->videos().size();
  const qsizetype opens = count(FakeYouTube::Kind::open);
  const qsizetype thumbnails = count(FakeYouTube::Kind::thumbnail);
  youtube_->fail(FakeYouTube::Kind::thumbnail, {.stallAfter = 0});
  newLogLines(log_, logOffset_);  // what earlier runs logged
  start();
  QTRY_VERIFY_WITH_TIMEOUT(count(FakeYouTube::Kind::thumbnail) > thumbnails, 120000);
  killNow();
  QCOMPARE(youtube_->videos().size(), videos + 1);
  const QByteArray videoId = youtube_->videos().last().first;
  // The queue keeps the entry for its thumbnail, knowing the video is up.
  auto queue = decodeUploadQueue(slurp(uploadQueuePath(cfgDir_)));
  QVERIFY2(queue.has_value(), "the upload queue does not parse");
  QCOMPARE(queue->size(), size_t{1});
  QCOMPARE(QByteArray::fromStdString(queue->front().videoId), videoId);
  QVERIFY(fs::exists(pathFromUtf8(queue->front().thumbnailFile)));

  // The next start sets the thumbnail, and sends the video no second time.
  start();
  QTRY_VERIFY_WITH_TIMEOUT(runHasEnded(), 180000);
  QVERIFY(askToEnd(pid_));
  QVERIFY(vantrel_->waitForFinished(30000));
  QCOMPARE(youtube_->videos().size(), videos + 1);
  QCOMPARE(count(FakeYouTube::Kind::open), opens + 1);
  QVERIFY(youtube_->thumbnailOf(videoId).startsWith("\xFF\xD8\xFF"));
  queue = decodeUploadQueue(slurp(uploadQueuePath(cfgDir_)));
  QVERIFY2(queue.has_value() && queue->empty(), "uploads still wait");
  QVERIFY(fs::is_empty(cfgDir_ / "thumbnails"));
  const QStringList recorded = firstFields(uploadedRecordPath(cfgDir_));
  QVERIFY2(duplicateLines(recorded).isEmpty(), qPrintable(duplicateLines(recorded).join(' ')));
  if (QTest::currentTestFailed()) {
    qWarning().noquote() << "log:\n" << QString::fromStdString(slurp(log_));
  }
}

void CrashConsistencyTest::checkEnd() {
  checkFinalNames();
  // Every VOD delivered once, under its own name, and nothing else in the output folder.
  std::set<fs::path> expected;
  for (const Vod& v : vods_) {
    const fs::path out = outputOf(v.vod);
    if (v.old) {
      QVERIFY2(!fs::exists(out), shown(out).c_str());
      QVERIFY2(Bookkeeping(cfgDir_).isArchived(v.vod.id.toStdString()), qPrintable(v.vod.id));
      continue;
    }
    QVERIFY2(fs::exists(out), qPrintable(v.vod.id + " was never delivered"));
    expected.insert(out);
  }
  std::set<fs::path> present;
  for (const auto& e : fs::directory_iterator(root_ / "out")) {
    present.insert(e.path());
  }
  QCOMPARE(present, expected);

  // The bookkeeping parses and names each thing once.
  QVERIFY(loadConfig(cfgDir_ / "config.json", folders_.data).has_value());
  QStringList archived;
  for (const auto& id : parseArchiveIds(slurp(Bookkeeping(cfgDir_).archivePath()))) {
    archived << QString::fromStdString(id);
  }
  QVERIFY2(duplicateLines(archived).isEmpty(), qPrintable(duplicateLines(archived).join(' ')));
  QCOMPARE(archived.size(), vods_.size());
  const QStringList named = firstFields(Bookkeeping(cfgDir_).vodNamesPath());
  QVERIFY2(duplicateLines(named).isEmpty(), qPrintable(duplicateLines(named).join(' ')));
  const QStringList scanned =
      QString::fromStdString(slurp(Bookkeeping(cfgDir_).scannedChannelsPath()))
          .split('\n', Qt::SkipEmptyParts);
  QCOMPARE(scanned, QStringList{"mychannel"});
  auto queue = decodeUploadQueue(slurp(uploadQueuePath(cfgDir_)));
  QVERIFY2(queue.has_value(), "the upload queue does not parse");
  QVERIFY2(queue->empty(), "uploads still wait");
  const QStringList recorded = firstFields(uploadedRecordPath(cfgDir_));
  QVERIFY2(duplicateLines(recorded).isEmpty(), qPrintable(duplicateLines(recorded).join(' ')));

  // Every delivered video is on YouTube once, with the file's bytes.
  std::map<QString, int> uploads;
  for (const auto& [id, content] : youtube_->videos()) {
    const QString title = QJsonDocument::fromJson(youtube_->metadataOf(id))
                              .object()["snippet"]
                              .toObject()["title"]
                              .toString();
    ++uploads[title];
    const auto v = std::find_if(vods_.begin(), vods_.end(),
                                [&](const Vod& x) { return x.vod.title == title; });
    QVERIFY2(v != vods_.end() && !v->old, qPrintable("an upload of no delivered VOD: " + title));
    QVERIFY2(content == QByteArray::fromStdString(slurp(outputOf(v->vod))),
             qPrintable(title + " on YouTube is not the delivered file"));
  }
  for (const Vod& v : vods_) {
    QCOMPARE(uploads[v.vod.title], v.old ? 0 : 1);
  }

  // Nothing is left running or half-written.
  QVERIFY2(livingChildren(pid_).isEmpty(), qPrintable(livingChildren(pid_).join("; ")));
  QStringList left =
      temporaries(root_ / "out") + temporaries(root_ / "work") + temporaries(cfgDir_);
  QVERIFY2(left.isEmpty(), qPrintable(left.join(' ')));
  QVERIFY2(fs::is_empty(root_ / "work" / "raw"), "downloads are left in the raw folder");
}

QTEST_GUILESS_MAIN(CrashConsistencyTest)
#include "tst_crash_consistency.moc"
