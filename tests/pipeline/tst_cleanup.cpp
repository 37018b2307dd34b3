#include <QtTest>

#include <QTemporaryDir>

#include <fstream>

#include "pipeline/cleanup.h"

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
  void sizes_data();
  void sizes();

 private:
  fs::path put(const fs::path& path, size_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    return path;
  }
  QStringList paths(const std::vector<Candidate>& list) {
    QStringList out;
    for (const auto& c : list) {
      out << QString::fromStdString(fs::path(c.Path).lexically_relative(root_).string());
    }
    return out;
  }

  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path root_;
  Config cfg_;
};

void CleanupTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  root_ = fs::path(tmp_->path().toStdString());
  // The upload queue that cleanup consults lives in the configuration folder.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp_->path() + "/config"));
  cfg_ = DefaultConfig();
  cfg_.WorkDir = (root_ / "work").string();
  cfg_.OutputDir = (root_ / "out").string();
  fs::create_directories(root_ / "work");
  fs::create_directories(root_ / "out");
}

void CleanupTest::workFolderFiles() {
  const auto now = WallClock::now();
  QVERIFY(CleanupCandidates(cfg_, now)->empty());
  put(root_ / "work" / "intro_ready.mp4", 10);
  put(root_ / "work" / "trimmed.mp4", 300);
  put(root_ / "work" / "raw" / "20240105-v1.mp4", 1000);
  put(root_ / "work" / "raw" / "20240106-v2.mp4.part", 7);
  put(root_ / "work" / "raw" / "archive.txt", 5);
  fs::create_directories(root_ / "work" / "empty");
  put(root_ / "out" / "old.mp4", 1);  // KeepFinalDays is 0: finished videos stay
  fs::last_write_time(root_ / "out" / "old.mp4", fs::file_time_type::clock::now() - 1000h);

  auto list = CleanupCandidates(cfg_, now);
  QVERIFY(list.has_value());
  QCOMPARE(paths(*list), (QStringList{"work/raw/20240105-v1.mp4", "work/raw/20240106-v2.mp4.part",
                                      "work/trimmed.mp4"}));
  QCOMPARE(list->front().Size, 1000);
  QCOMPARE(TotalSize(*list), 1307);

  Config noWork = cfg_;
  noWork.WorkDir = "";
  QCOMPARE(CleanupCandidates(noWork, now).error().text(), std::string("work folder is not set"));
  noWork.WorkDir = (root_ / "missing").string();
  QVERIFY(!CleanupCandidates(noWork, now));
}

void CleanupTest::oldFinishedVideos_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<int>("ageMinutes");
  QTest::addColumn<bool>("offered");
  QTest::newRow("7 days and a minute") << "a.mp4" << (7 * 24 * 60 + 1) << true;
  QTest::newRow("6 days 23 hours") << "b.mp4" << (6 * 24 * 60 + 23 * 60) << false;
  QTest::newRow("upper-case extension") << "c.MP4" << 100000 << false;
  QTest::newRow("another container") << "d.mkv" << 100000 << false;
}

void CleanupTest::oldFinishedVideos() {
  QFETCH(QString, name);
  QFETCH(int, ageMinutes);
  QFETCH(bool, offered);
  cfg_.KeepFinalDays = 7;
  const auto now = WallClock::now();
  const fs::path file = put(root_ / "out" / name.toStdString(), 42);
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(ageMinutes));
  fs::create_directories(root_ / "out" / "sub.mp4");
  auto list = CleanupCandidates(cfg_, now);
  QVERIFY(list.has_value());
  QCOMPARE(paths(*list), offered ? QStringList{"out/" + name} : QStringList{});

  cfg_.OutputDir = (root_ / "gone").string();
  QVERIFY(!CleanupCandidates(cfg_, now));  // missing only matters while days are kept
  cfg_.KeepFinalDays = 0;
  QVERIFY(CleanupCandidates(cfg_, now).has_value());
}

void CleanupTest::deletingGoesOnAfterAFailure() {
  const auto a = put(root_ / "work" / "a", 1);
  const auto c = put(root_ / "work" / "c", 1);
  const std::vector<Candidate> list = {
      {a.string(), 1}, {(root_ / "work" / "vanished").string(), 1}, {c.string(), 1}};
  auto r = DeleteCandidates(list);
  QVERIFY(!r);
  QVERIFY2(r.error().text().find("vanished") != std::string::npos, r.error().text().c_str());
  QVERIFY(!fs::exists(a));
  QVERIFY(!fs::exists(c));
  QVERIFY(DeleteCandidates({}).has_value());
}

void CleanupTest::sizes_data() {
  QTest::addColumn<qint64>("bytes");
  QTest::addColumn<QString>("text");
  QTest::newRow("bytes") << qint64(512) << "512 B";
  QTest::newRow("just under a KB") << qint64(1023) << "1023 B";
  QTest::newRow("negative") << qint64(-5) << "-5 B";
  QTest::newRow("one KB") << qint64(1024) << "1.0 KB";
  QTest::newRow("one and a half KB") << qint64(1536) << "1.5 KB";
  QTest::newRow("one MB") << qint64(1048576) << "1.0 MB";
  QTest::newRow("just under a GB") << qint64(1073741823) << "1024.0 MB";
  QTest::newRow("one and a half GB") << qint64(1610612736) << "1.5 GB";
  QTest::newRow("exabytes") << std::numeric_limits<qint64>::max() << "8.0 EB";
}

void CleanupTest::sizes() {
  QFETCH(qint64, bytes);
  QFETCH(QString, text);
  QCOMPARE(QString::fromStdString(formatSize(bytes)), text);
}

QTEST_GUILESS_MAIN(CleanupTest)
#include "tst_cleanup.moc"
