/*
 * Exercises the code that lists, deletes and sweeps leftover media files, by building small file
 * trees in a temporary folder and comparing what comes back with exact lists, log lines and texts.
 * Qt Test calls the init slot before each test function and again before each data row, so every
 * run starts from an empty work folder, an empty output folder and a cleared log. The tests then
 * create files with chosen sizes and ages, call the function concerned with the shared config and
 * log callback, and check both its result and what is left on disk.
 */
#include <QTest>

#include <QScopeGuard>
#include <QTemporaryDir>

#ifndef _WIN32
#include <unistd.h>
#endif
#include <fstream>

#include "media/intro.h"
#include "media/media_files_internal.h"
#include "pipeline/cleanup.h"
#include "youtube/upload_queue.h"

using namespace vantrel;
using namespace std::chrono_literals;

class CleanupTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void workFolderFiles();
  void oldFinishedVideos_data();
  void oldFinishedVideos();
  void deletingGoesOnAfterAFailure();
  void staleTemporaries_data();
  void staleTemporaries();
  void sizes_data();
  void sizes();

 private:
  // Creates missing parent folders first, so a test can name a nested file directly, and returns
  // the path so that it can be kept for later checks. The stream is a temporary, closed at the end
  // of its statement, so the size on disk is final when this returns.
  fs::path put(const fs::path& path, size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path;
  }
  // Paths are made relative to the temporary root, whose name differs on each run, and use forward
  // slashes on every platform, so the expected lists can be plain literals. Order is kept, which
  // makes the comparisons check sorting too.
  QStringList paths(const std::vector<Candidate>& list) {
    QStringList out;
    for (const auto& c : list) {
      out << QString::fromStdString(fs::path(c.path).lexically_relative(root_).generic_string());
    }
    return out;
  }

  // Held by pointer so that init can swap in a new folder; the assignment destroys the previous
  // one, which removes its files.
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path root_;
  fs::path queue_;  // the upload queue that cleanup consults
  Config cfg_;
  QStringList log_;
  LogFunc logf_ = [this](const std::string& line) { log_ << QString::fromStdString(line); };
};

void CleanupTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  root_ = fs::path(tmp_->path().toStdString());
  queue_ = uploadQueuePath(root_ / "config");
  cfg_ = defaultConfig(root_ / "data");
  cfg_.workDir = (root_ / "work").string();
  cfg_.outputDir = (root_ / "out").string();
  fs::create_directories(root_ / "work");
  fs::create_directories(root_ / "out");
  log_.clear();
}

void CleanupTest::workFolderFiles() {
  const auto now = WallClock::now();
  // An empty work folder is a success with an empty list, not an error.
  QVERIFY(cleanupCandidates(cfg_, queue_, now, logf_)->empty());
  put(root_ / "work" / "intro_ready.mp4", 10);
  put(root_ / "work" / "intro_ready.json", 10);  // which intro it was made from
  put(root_ / "work" / "waiting.txt", 10);       // the VODs refused for lack of room
  put(root_ / "work" / "trimmed.mp4", 300);
  put(root_ / "work" / "raw" / "20240105-v1.mp4", 1000);
  put(root_ / "work" / "raw" / "20240106-v2.mp4.part", 7);
  put(root_ / "work" / "raw" / "archive.txt", 5);
  fs::create_directories(root_ / "work" / "empty");
  put(root_ / "out" / "old.mp4", 1);  // KeepFinalDays is 0: finished videos stay
  // 1000 hours is over 41 days, so age cannot be what keeps this file off the list.
  fs::last_write_time(root_ / "out" / "old.mp4", fs::file_time_type::clock::now() - 1000h);

  auto list = cleanupCandidates(cfg_, queue_, now, logf_);
  QVERIFY(list.has_value());
  // The result is ordered by path, not by size or creation. The intro files, waiting.txt and
  // raw/archive.txt must be absent although they lie in the work folder.
  QCOMPARE(paths(*list), (QStringList{"work/raw/20240105-v1.mp4", "work/raw/20240106-v2.mp4.part",
                                      "work/trimmed.mp4"}));
  QCOMPARE(list->front().size, 1000);
  // 1000 + 7 + 300 bytes from the three listed files.
  QCOMPARE(totalSize(*list), 1307);
  QVERIFY(log_.isEmpty());

#ifndef _WIN32
  // What cannot be examined is logged and left out; the rest is still listed. Links into folders
  // are not followed. (Windows has no mode that keeps a folder's owner out.)
  fs::create_symlink("loop", root_ / "work" / "raw" / "loop");
  fs::create_symlink(root_ / "out", root_ / "work" / "outside");
  // If the link were followed, this would turn up as work/outside/elsewhere.mp4.
  put(root_ / "out" / "elsewhere.mp4", 1);
  fs::create_directories(root_ / "work" / "locked");
  put(root_ / "work" / "locked" / "hidden.mp4", 1);
  fs::permissions(root_ / "work" / "locked", fs::perms::none);
  // A failed check returns from the function at once, so the permissions are restored by a guard;
  // without them the temporary folder could not be emptied by an ordinary user.
  const auto unlock =
      qScopeGuard([&] { fs::permissions(root_ / "work" / "locked", fs::perms::owner_all); });
  list = cleanupCandidates(cfg_, queue_, now, logf_);
  QVERIFY2(list.has_value(), list ? "" : list.error().text().c_str());
  QStringList expected = {"work/raw/20240105-v1.mp4", "work/raw/20240106-v2.mp4.part",
                          "work/trimmed.mp4"};
  QStringList expectedLog = {"cleanup: not listing " +
                             QString::fromStdString((root_ / "work" / "raw" / "loop").string()) +
                             ": too many levels of symbolic links"};
  if (::geteuid() == 0) {  // permissions do not keep root out
    // Goes first because "locked" sorts before "raw".
    expected.insert(0, "work/locked/hidden.mp4");
  } else {
    expectedLog << "cleanup: not listing " +
                       QString::fromStdString((root_ / "work" / "locked").string()) +
                       ": permission denied";
  }
  QCOMPARE(paths(*list), expected);
  // Folders are read in no particular order, so the two messages may come either way round;
  // sorting both sides removes that difference.
  log_.sort();
  expectedLog.sort();
  QCOMPARE(log_, expectedLog);
#endif

  Config noWork = cfg_;
  noWork.workDir = "";
  QCOMPARE(cleanupCandidates(noWork, queue_, now, logf_).error().text(),
           std::string("work folder is not set"));
  // A work folder that is set but does not exist is an error, unlike an empty one.
  noWork.workDir = (root_ / "missing").string();
  QVERIFY(!cleanupCandidates(noWork, queue_, now, logf_));
}

void CleanupTest::oldFinishedVideos_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("ageMinutes");
  QTest::addColumn<bool>("offered");
  // The limit is 7 * 24 * 60 = 10080 minutes: this row is 10081, one past it, and the next is
  // 10020, an hour short.
  QTest::newRow("7 days and a minute") << "a.mp4" << (7 * 24 * 60 + 1) << true;
  QTest::newRow("6 days 23 hours") << "b.mp4" << (6 * 24 * 60 + 23 * 60) << false;
  // 100000 minutes is about 69 days, so in this row and the next only the extension can keep the
  // file out.
  QTest::newRow("upper-case extension") << "c.MP4" << 100000 << false;
  QTest::newRow("another container") << "d.mkv" << 100000 << false;
}

void CleanupTest::oldFinishedVideos() {
  QFETCH(QString, name);
  QFETCH(int, ageMinutes);
  QFETCH(bool, offered);
  cfg_.keepFinalDays = 7;
  const auto now = WallClock::now();
  const fs::path file = put(root_ / "out" / name.toStdString(), 42);
  // File times have their own clock, so the age is counted back from that clock's present. It is
  // read slightly after now, which the one-minute margin in the data absorbs.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(ageMinutes));
  fs::create_directories(root_ / "out" / "sub.mp4");
  auto list = cleanupCandidates(cfg_, queue_, now, logf_);
  QVERIFY(list.has_value());
  QCOMPARE(paths(*list), offered ? QStringList{"out/" + name} : QStringList{});

  cfg_.outputDir = (root_ / "gone").string();
  QVERIFY(
      !cleanupCandidates(cfg_, queue_, now, logf_));  // missing only matters while days are kept
  cfg_.keepFinalDays = 0;
  QVERIFY(cleanupCandidates(cfg_, queue_, now, logf_).has_value());
}

void CleanupTest::deletingGoesOnAfterAFailure() {
  const auto a = put(root_ / "work" / "a", 1);
  const auto c = put(root_ / "work" / "c", 1);
  // The missing file stands in the middle, so the removal of c shows that the loop went on past
  // the error.
  const std::vector<Candidate> list = {
      {a.string(), 1}, {(root_ / "work" / "vanished").string(), 1}, {c.string(), 1}};
  auto r = deleteCandidates(list, queue_);
  QVERIFY(!r);
  QVERIFY2(r.error().text().find("vanished") != std::string::npos, r.error().text().c_str());
  QVERIFY(!fs::exists(a));
  QVERIFY(!fs::exists(c));
  QVERIFY(deleteCandidates({}, queue_).has_value());
}

void CleanupTest::staleTemporaries_data() {
  QTest::addColumn<QString>("name");    // in the work folder, or "out/..." in the output folder
  QTest::addColumn<bool>("introBusy");  // a preparation started by hand holds the intro
  QTest::addColumn<bool>("removed");
  // Names come from the functions that make the real temporaries, so these rows follow a change in
  // the naming. Only the file name is used; the folder /w is never touched.
  const auto work = [](const char* name) {
    return QString::fromStdString(temporarySibling(fs::path("/w") / name).filename().string());
  };
  const QString output = QString::fromStdString(
      "out/" + temporaryOutput("/o/Stream 3 [v1003].mp4").filename().string());
  QTest::newRow("trim") << work("trimmed.mp4") << false << true;
  QTest::newRow("concat list") << work("concat.txt") << false << true;
  QTest::newRow("concat list, earlier form") << ".concat.txt.tmp-0a1b2c3d" << false << true;
  QTest::newRow("finished video") << output << false << true;
  QTest::newRow("intro") << work("intro_ready.mp4") << false << true;
  QTest::newRow("intro being prepared") << work("intro_ready.mp4") << true << false;
  QTest::newRow("intro's record being written") << work("intro_ready.json") << true << false;
  // The held lock shields the intro's temporaries only; others are still swept.
  QTest::newRow("trim while the intro is busy") << work("trimmed.mp4") << true << true;
  // A user's files that only look alike.
  QTest::newRow("not hidden") << "out/trimmed.tmp-0a1b2c3d.mp4" << false << false;
  QTest::newRow("upper-case digits") << "out/.trimmed.tmp-0A1B2C3D.mp4" << false << false;
  QTest::newRow("seven digits") << "out/.trimmed.tmp-0a1b2c3.mp4" << false << false;
  QTest::newRow("word for digits") << "out/.trimmed.tmp-backup01.mp4" << false << false;
  QTest::newRow("more after the extension") << "out/.v.tmp-0a1b2c3d.mp4.part" << false << false;
  QTest::newRow("no name before") << "out/.tmp-0a1b2c3d.mp4" << false << false;
  // The name itself fits the pattern; being below the work folder's top level is what spares it.
  QTest::newRow("in a sub-folder") << "raw/.trimmed.tmp-0a1b2c3d.mp4" << false << false;
}

void CleanupTest::staleTemporaries() {
  QFETCH(QString, name);
  QFETCH(bool, introBusy);
  QFETCH(bool, removed);
  const fs::path file =
      name.startsWith("out/") ? root_ / name.toStdString() : root_ / "work" / name.toStdString();
  // 3 << 19 is 1572864 bytes, or 1.5 * 1048576, which gives the "1.5 MB" in the log line.
  put(file, 3 << 19);
  const fs::path kept = put(root_ / "out" / "finished.mp4", 1);
  auto held = introBusy ? introLock().tryAcquire() : std::nullopt;
  // Confirms the setup: the lock was free before this row and is now held exactly when the row
  // asks for it.
  QCOMPARE(held.has_value(), introBusy);
  removeStaleTemporaries(cfg_, logf_);
  QCOMPARE(!fs::exists(file), removed);
  QVERIFY(fs::exists(kept));
  // A sweep that removes nothing logs nothing.
  QCOMPARE(log_,
           removed ? QStringList{"removed 1 stale temporary file(s) (1.5 MB)"} : QStringList{});
  // The test's own hold must end first, or the next check would fail in the busy rows whatever the
  // sweep did.
  held.reset();
  QVERIFY(introLock().tryAcquire().has_value());  // the sweep let go of the lock
}

void CleanupTest::sizes_data() {
  // QFETCH needs the very type the column was declared with, hence the qint64 casts in the rows.
  QTest::addColumn<qint64>("bytes");
  QTest::addColumn<QString>("text");
  QTest::newRow("bytes") << qint64(512) << "512 B";
  QTest::newRow("just under a KB") << qint64(1023) << "1023 B";
  QTest::newRow("negative") << qint64(-5) << "-5 B";
  QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
  QTest::newRow("one and a half KB") << qint64(1536) << "1.5 KB";
  QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
  // 1073741823 / 1048576 is just below 1024, so the unit stays MB and rounding to one decimal
  // gives 1024.0.
  QTest::newRow("just under a GB") << qint64(1073741823) << "1024.0 MB";
  QTest::newRow("one and a half GB") << qint64(1610612736) << "1.5 GB";
  // 2^63 - 1 bytes divided by 2^60 rounds to 8.0, the largest value the type can hold.
  QTest::newRow("exabytes") << std::numeric_limits<qint64>::max() << "8.0 EB";
}

void CleanupTest::sizes() {
  QFETCH(qint64, bytes);
  QFETCH(QString, text);
  QCOMPARE(QString::fromStdString(formatSize(bytes)), text);
}

// Runs with a core application only, so no display is needed. The .moc include below supplies the
// meta-object code for a Q_OBJECT class defined in a source file.
QTEST_GUILESS_MAIN(CleanupTest)
#include "tst_cleanup.moc"
