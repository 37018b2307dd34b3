/*
 * Runs the FAKE_YTDLP peer as a child process and checks its streamed lines, its exit status, the
 * files it leaves and the arguments it was given. Each test gets a fresh folder with one media
 * file in it, describes the peer's videos in a JSON scenario there, and only then starts the
 * process, which finds the scenario through an environment variable. Three tests go through
 * runStreaming, with a Context carrying progress or cancellation. The table-driven one starts a
 * placed copy with QProcess and compares its raw output.
 */
#include <QTest>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <fstream>
#include <thread>

#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/gate.h"
#include "tools/process.h"
#include "tools/ytdlp_progress.h"

using namespace vantrel;
using namespace std::chrono_literals;

// The process runner and the progress reading against the yt-dlp test peer.
class YtdlpPeerTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void downloadReportsProgressAndDeliversTheFile();
  void maxDownloadsEndsWithStatus101();
  void cancelEndsThePeerAndItsChild();
  void anOldCopyAnswersAsDebiansOwnDoes_data();
  void anOldCopyAnswersAsDebiansOwnDoes();

 private:
  void writeScenario(QJsonObject extra);
  QStringList argsLogged() const;

  // Held by pointer so that init can replace it; destroying the old object removes the previous
  // test's folder and files.
  std::unique_ptr<QTemporaryDir> tmp_;
  QString dir_;
};

// Qt Test runs this before each test function and before each data row, so no files carry over
// between them.
void YtdlpPeerTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  dir_ = tmp_->path();
  QFile media(dir_ + "/clip.mp4");
  QVERIFY(media.open(QIODevice::WriteOnly));
  media.write(QByteArray(40000, 'm'));
}

// Lists the videos newest first: i = 3 gives v1003, dated 20240103 and live, then come v1002 and
// v1001. The tests' expectations about order and skipping rest on this.
void YtdlpPeerTest::writeScenario(QJsonObject extra) {
  QJsonArray vods;
  for (int i = 3; i >= 1; --i) {
    vods.append(QJsonObject{{"id", QString("v100%1").arg(i)},
                            {"upload_date", QString("2024010%1").arg(i)},
                            {"title", QString("Stream %1").arg(i)},
                            {"live", i == 3},
                            {"media", dir_ + "/clip.mp4"}});
  }
  QJsonObject s{{"channel", "mychannel"}, {"vods", vods}, {"argsLog", dir_ + "/args.jsonl"}};
  // insert replaces an existing key, so a test can override the defaults as well as add to them.
  for (auto it = extra.begin(); it != extra.end(); ++it) {
    s.insert(it.key(), it.value());
  }
  QFile f(dir_ + "/scenario.json");
  QVERIFY(f.open(QIODevice::WriteOnly));
  f.write(QJsonDocument(s).toJson());
  // The child inherits this process's environment, so this has to happen before the command is
  // started.
  qputenv("FAKE_YTDLP_SCENARIO", (dir_ + "/scenario.json").toUtf8());
}

// One entry per logged call, as raw JSON text. A log that can't be opened gives an empty list, and
// the empty piece after a final newline is dropped.
QStringList YtdlpPeerTest::argsLogged() const {
  QFile f(dir_ + "/args.jsonl");
  if (!f.open(QIODevice::ReadOnly)) {
    return {};
  }
  QStringList out;
  for (const QByteArray& line : f.readAll().split('\n')) {
    if (!line.isEmpty()) {
      out << QString::fromUtf8(line);
    }
  }
  return out;
}

void YtdlpPeerTest::downloadReportsProgressAndDeliversTheFile() {
  writeScenario({});
  // A user's folder need not be ASCII, and yt-dlp takes it as it is given.
  const QString raw = dir_ + "/raw Zürich ✓";
  QStringList reported;
  QStringList logged;
  const Context ctx = withProgress(
      Context::background(), [&](const std::string& t) { reported << QString::fromStdString(t); });
  // Kept in a variable because the same list, progress arguments included, is compared with the
  // peer's log at the end.
  std::vector<std::string> args = {
      "--match-filter", "!is_live", "--no-simulate",
      "--no-quiet",     "-o",       (raw + "/%(upload_date)s-%(id)s.%(ext)s").toStdString()};
  for (auto& a : ytdlpProgressArgs()) {
    args.push_back(a);
  }
  args.push_back("https://www.twitch.tv/mychannel/videos?filter=archives");
  auto r = runStreaming(newCommand(ctx, FAKE_YTDLP, args), [&](const std::string& line) {
    handleYtdlpLine(ctx, [&](const std::string& t) { logged << QString::fromStdString(t); }, line);
  });
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QVERIFY(QFile::exists(raw + "/20240102-v1002.mp4"));
  QVERIFY(QFile::exists(raw + "/20240101-v1001.mp4"));
  QVERIFY(!QFile::exists(raw + "/20240103-v1003.mp4"));  // still live
  QVERIFY(reported.size() >= 2);
  for (const QString& text : reported) {
    QVERIFY2(text.startsWith("downloading VOD 2024-01-0") && text.contains(" left"),
             qPrintable(text));
  }
  // The list runs newest first and v1003 is filtered out, so v1001 is the last to download.
  QVERIFY(reported.last().contains("(id v1001): 100.0% of"));
  // Other lines go to the log, none of them progress.
  QVERIFY(logged.contains("yt-dlp: [download] Downloading item 1 of 3"));
  for (const QString& line : logged) {
    QVERIFY(!line.contains("VANTREL-PROGRESS"));
  }
  const QStringList calls = argsLogged();
  QCOMPARE(calls.size(), 1);
  QJsonArray expected;
  for (const auto& a : args) {
    expected.append(QString::fromStdString(a));
  }
  QCOMPARE(QJsonDocument::fromJson(calls[0].toUtf8()).array(), expected);
}

// The filtered v1003 doesn't use up the limit of one: v1002 is saved, then the run stops before
// v1001. yt-dlp reports that stop as status 101, so the result is an error although a file was
// delivered.
void YtdlpPeerTest::maxDownloadsEndsWithStatus101() {
  writeScenario({});
  auto r = runStreaming(
      newCommand(Context::background(), FAKE_YTDLP,
                 {"--playlist-items", "1-3", "--match-filter", "!is_live", "--max-downloads", "1",
                  "-o", (dir_ + "/%(id)s.%(ext)s").toStdString(),
                  "https://www.twitch.tv/mychannel/videos?filter=archives"}),
      [](const std::string&) {});
  QVERIFY(!r);
  QCOMPARE(exitCode(r.error()), std::optional<int>(101));
  QVERIFY(QFile::exists(dir_ + "/v1002.mp4"));
  QVERIFY(!QFile::exists(dir_ + "/v1001.mp4"));
}

void YtdlpPeerTest::cancelEndsThePeerAndItsChild() {
  // The peer has to be still running when the cancel arrives, or the run could end by itself with
  // success.
  writeScenario(
      {{"spawnChild", true}, {"childPidFile", dir_ + "/child.pid"}, {"hangAfterItems", 1}});
  auto [ctx, cancel] = Context::withCancel(Context::background());
  testing::Gate going;
  std::thread canceller([&, cancel = cancel] {
    // Its first line comes after its child is started and on record.
    going.waitOpen();
    cancel();
  });
  int lines = 0;
  auto r = runStreaming(newCommand(ctx, FAKE_YTDLP,
                                   {"-o", (dir_ + "/%(id)s.%(ext)s").toStdString(),
                                    "https://www.twitch.tv/mychannel/videos?filter=archives"}),
                        [&](const std::string&) {
                          ++lines;
                          going.open();
                        });
  // Joined before the first check, since a failing QVERIFY returns at once and destroying a
  // joinable std::thread ends the program.
  canceller.join();
  QVERIFY(!r);
  QVERIFY(is(r.error(), errCanceled));
  // A missing or unreadable number comes back as 0, which the check for positive ids rejects.
  auto readPid = [](const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toInt() : 0;
  };
  const qint64 child = readPid(dir_ + "/child.pid");
  const qint64 parent = readPid(dir_ + "/child.pid.parent");
  QVERIFY(child > 0 && parent > 0);
  // The child may take up to five seconds to disappear; the parent is checked once, after that
  // wait.
  QTRY_VERIFY_WITH_TIMEOUT(testing::processGone(child), 5000);
  QVERIFY(testing::processGone(parent));
}

void YtdlpPeerTest::anOldCopyAnswersAsDebiansOwnDoes_data() {
  QTest::addColumn<QStringList>("args");
  QTest::addColumn<QByteArray>("out");
  QTest::addColumn<QByteArray>("err");
  QTest::addColumn<int>("status");
  // Debian 12's yt-dlp 2023.03.04, word for word.
  const QByteArray usage = "\nUsage: yt-dlp [OPTIONS] URL [URL...]\n\n";
  QTest::newRow("its version") << QStringList{"--version"} << QByteArray("2023.03.04\n")
                               << QByteArray() << 0;
  // Both options are unknown here, but only the first is named in the error.
  QTest::newRow("the first option it lacks")
      << QStringList{"--no-quiet", "--progress-delta", "1", "x"} << QByteArray()
      << usage + "yt-dlp: error: no such option: --no-quiet\n"
      << 2;
  QTest::newRow("the other") << QStringList{"--progress-delta", "1", "x"} << QByteArray()
                             << usage + "yt-dlp: error: no such option: --progress-delta\n"
                             << 2;
  QTest::newRow("no connection at all")
      << QStringList{"-N", "0", "x"} << QByteArray()
      << usage + "yt-dlp: error: concurrent fragments \"0\" must be positive\n"
      << 2;
  QTest::newRow("fewer than none")
      << QStringList{"--concurrent-fragments", "-3", "x"} << QByteArray()
      << usage + "yt-dlp: error: concurrent fragments \"-3\" must be positive\n"
      << 2;
  // This fails while parsing, so the message names the option as typed; 0 and -3 parse as integers
  // and are refused for their range.
  QTest::newRow("connections not a number")
      << QStringList{"-N", "2x", "x"} << QByteArray()
      << usage + "yt-dlp: error: option -N: invalid integer value: '2x'\n"
      << 2;
}

void YtdlpPeerTest::anOldCopyAnswersAsDebiansOwnDoes() {
  // QFETCH makes local copies, so changing the line endings below leaves the table as it was.
  QFETCH(QStringList, args);
  QFETCH(QByteArray, out);
  QFETCH(QByteArray, err);
  QFETCH(int, status);
#ifdef _WIN32
  // Its lines end as a Windows program's do.
  out.replace("\n", "\r\n");
  err.replace("\n", "\r\n");
#endif
  testing::FakeYtdlpScenario scenario(dir_);
  const QString copy = dir_ + "/usr/bin/yt-dlp";
  QVERIFY(scenario.placeOldCopy(copy));
  scenario.write();
  QProcess p;
  p.start(copy, args);
  QVERIFY(p.waitForFinished(30000));
  QCOMPARE(p.readAllStandardOutput(), out);
  QCOMPARE(p.readAllStandardError(), err);
  QCOMPARE(p.exitCode(), status);
  // Exactly one call is expected, with its arguments unchanged and in order, even where the copy
  // refused them.
  QCOMPARE(scenario.callsOf(copy), QList<QStringList>{args});
}

// The guiless main creates a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(YtdlpPeerTest)
#include "tst_ytdlp_peer.moc"
