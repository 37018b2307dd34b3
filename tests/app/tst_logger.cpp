#include <QTest>

#include <QRegularExpression>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <fstream>
#include <thread>

#include "app/logger.h"

using namespace vantrel;

namespace {

// A log writing to `path`, and how opening its file went.
std::pair<std::shared_ptr<Logger>, Result<void>> openLogger(const fs::path& path) {
  auto log = std::make_shared<Logger>();
  auto opened = log->open(path);
  return {log, opened};
}

std::vector<std::string> fileLines(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(in)), {});
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t nl; (nl = data.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(data.substr(start, nl - start));
  }
  if (start != data.size()) {
    lines.push_back(data.substr(start) + "<no line feed>");
  }
  return lines;
}

// The message part of a line, after "YYYY-MM-DD HH:MM:SS ".
std::string messageOf(const std::string& line) {
  static const QRegularExpression stamp(
      QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d "));
  const auto m = stamp.match(QString::fromStdString(line));
  return m.hasMatch() ? line.substr(20) : "<no timestamp> " + line;
}

}  // namespace

class LoggerTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void ringKeepsTheLast200FileKeepsAll();
  void lineFormat();
  void linesAreMadeSafe_data();
  void linesAreMadeSafe();
  void failedOpenStillLogsToTheRing();
  void appendsAcrossStartsAndAfterClose();
  void callbackAfterLineIsVisible();
  void concurrentLinesNeverInterleave();

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path logPath_;
};

void LoggerTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  logPath_ = fs::path(tmp_->path().toStdString()) / "vantrel.log";
}

void LoggerTest::ringKeepsTheLast200FileKeepsAll() {
  auto [log, opened] = openLogger(logPath_);
  QVERIFY(opened.has_value());
  for (int i = 1; i <= 201; ++i) {
    log->logf("line {}", i);
  }
  const auto recent = log->recent();
  QCOMPARE(recent.size(), size_t(200));
  QCOMPARE(messageOf(recent.front()), std::string("line 2"));
  QCOMPARE(messageOf(recent.back()), std::string("line 201"));
  const auto lines = fileLines(logPath_);
  QCOMPARE(lines.size(), size_t(201));
  QCOMPARE(messageOf(lines.front()), std::string("line 1"));
  QCOMPARE(std::vector<std::string>(lines.begin() + 1, lines.end()), recent);
  struct stat st{};
  ::stat(logPath_.c_str(), &st);
  QCOMPARE(st.st_mode & 0777, 0600u);
}

void LoggerTest::lineFormat() {
  auto [log, opened] = openLogger(logPath_);
  log->logf("{}: {}", "idle", "cancelled");
  log->log("first\nsecond");
  const auto recent = log->recent();
  QCOMPARE(recent.size(), size_t(2));
  const QRegularExpression shape(
      QStringLiteral("^(\\d{4})-(\\d\\d)-(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d) idle: cancelled$"));
  const auto m = shape.match(QString::fromStdString(recent[0]));
  QVERIFY2(m.hasMatch(), recent[0].c_str());
  // The stamp is the local time of now.
  const QDateTime stamped =
      QDateTime::fromString(m.captured(0).left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  QVERIFY(qAbs(stamped.secsTo(QDateTime::currentDateTime())) <= 5);
  // An embedded line feed cannot start a line of its own, so no message can forge one.
  QCOMPARE(messageOf(recent[1]), std::string("first\u240Asecond"));
  const auto lines = fileLines(logPath_);
  QCOMPARE(lines.size(), size_t(2));
  QCOMPARE(lines, recent);
}

void LoggerTest::linesAreMadeSafe_data() {
  QTest::addColumn<QByteArray>("message");
  QTest::addColumn<QString>("logged");
  QTest::newRow("tab and plain text stay") << QByteArray("a\tb c") << "a\tb c";
  QTest::newRow("valid UTF-8 stays") << QByteArray("Größe ✓ 🎬") << "Größe ✓ 🎬";
  QTest::newRow("NUL bytes") << QByteArray("x\0y", 3) << "x\u2400y";
  QTest::newRow("CR LF and escape sequences")
      << QByteArray("done\r\n\x1b[31mred\x7f") << "done\u240D\u240A\u241B[31mred\u2421";
  QTest::newRow("C1 control and line separator") << QByteArray(
                                                        "a\xc2\x85"
                                                        "b\xe2\x80\xa8"
                                                        "c")
                                                 << "a\uFFFDb\uFFFDc";
  QTest::newRow("invalid bytes, one mark each")
      << QByteArray("\xff\xfe ok \xc3") << "\uFFFD\uFFFD ok \uFFFD";
  QTest::newRow("overlong and surrogate encodings")
      << QByteArray("\xc0\xaf \xed\xa0\x80") << "\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD";
  QTest::newRow("exactly the limit")
      << QByteArray(int(maxLogMessageBytes), 'a') << QString(int(maxLogMessageBytes), 'a');
  QTest::newRow("500 KB line") << QByteArray(500 * 1024, 'b')
                               << QString(int(maxLogMessageBytes), 'b') + "… (" +
                                      QString::number(500 * 1024 - maxLogMessageBytes) +
                                      " bytes more)";
  // The cut never splits a character: 4095 bytes of 'c', then "é" would need two.
  QTest::newRow("cut between characters")
      << QByteArray(int(maxLogMessageBytes) - 1, 'c') + "é€"
      << QString(int(maxLogMessageBytes) - 1, 'c') + "… (5 bytes more)";
}

void LoggerTest::linesAreMadeSafe() {
  QFETCH(QByteArray, message);
  QFETCH(QString, logged);
  auto [log, opened] = openLogger(logPath_);
  QVERIFY(opened.has_value());
  log->log(message.toStdString());
  const std::string expected = logged.toStdString();
  QCOMPARE(messageOf(log->recent().back()), expected);
  const auto lines = fileLines(logPath_);
  QCOMPARE(lines.size(), size_t(1));
  QCOMPARE(messageOf(lines[0]), expected);
}

void LoggerTest::failedOpenStillLogsToTheRing() {
  const fs::path bad = logPath_.parent_path() / "missing" / "vantrel.log";
  auto [log, opened] = openLogger(bad);
  QVERIFY(!opened);
  QCOMPARE(opened.error().text(), "open " + bad.string() + ": no such file or directory");
  log->log("kept in memory");
  QCOMPARE(log->recent().size(), size_t(1));

  auto [noPath, noPathOpened] = openLogger("");
  QVERIFY(noPath);
  QCOMPARE(noPathOpened.error().text(), std::string("log path is empty"));
  noPath->log("x");
  QCOMPARE(noPath->recent().size(), size_t(1));
}

void LoggerTest::appendsAcrossStartsAndAfterClose() {
  {
    auto [log, opened] = openLogger(logPath_);
    log->log("first run");
    log->close();
    log->close();  // a second close does nothing
    log->log("after close");
    QCOMPARE(log->recent().size(), size_t(2));
  }
  auto [log, opened] = openLogger(logPath_);
  // The window shows what came before this start.
  QCOMPARE(log->recent().size(), size_t(1));
  QCOMPARE(messageOf(log->recent()[0]), std::string("first run"));
  log->log("second run");
  const auto lines = fileLines(logPath_);
  QCOMPARE(lines.size(), size_t(2));
  QCOMPARE(messageOf(lines[0]), std::string("first run"));
  QCOMPARE(messageOf(lines[1]), std::string("second run"));
  log->close();

  // Of a long file, the last lines only; a line with a bad byte comes back safe.
  {
    std::ofstream out(logPath_, std::ios::app);
    for (int i = 1; i <= 300; ++i) {
      out << "2026-01-01 00:00:00 old " << i << (i == 300 ? "\x01" : "") << "\n";
    }
  }
  const auto again = openLogger(logPath_).first->recent();
  QCOMPARE(again.size(), logRingSize);
  QCOMPARE(again.front(), std::string("2026-01-01 00:00:00 old 101"));
  QCOMPARE(again.back(), std::string("2026-01-01 00:00:00 old 300\u2401"));
}

void LoggerTest::callbackAfterLineIsVisible() {
  auto [log, opened] = openLogger(logPath_);
  std::vector<std::string> seenLast;
  Logger* raw = log.get();
  log->setOnLine([&] { seenLast.push_back(messageOf(raw->recent().back())); });
  log->log("a");
  log->log("b");
  QCOMPARE(seenLast, (std::vector<std::string>{"a", "b"}));
  log->setOnLine(nullptr);
  log->log("c");
  QCOMPARE(seenLast.size(), size_t(2));
}

void LoggerTest::concurrentLinesNeverInterleave() {
  auto [log, opened] = openLogger(logPath_);
  constexpr int threads = 8;
  constexpr int perThread = 400;
  const std::string padding(200, 'x');  // long lines make torn writes visible
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        log->logf("thread {} line {} {}", t, i, padding);
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  const auto lines = fileLines(logPath_);
  QCOMPARE(lines.size(), size_t(threads * perThread));
  const QRegularExpression shape(QStringLiteral("^thread (\\d) line (\\d+) x{200}$"));
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    const auto m = shape.match(QString::fromStdString(messageOf(line)));
    QVERIFY2(m.hasMatch(), line.c_str());
    const int t = m.captured(1).toInt();
    QCOMPARE(m.captured(2).toInt(), next[t]++);  // each thread's lines in its own order
  }
  const auto recent = log->recent();
  QCOMPARE(recent, std::vector<std::string>(lines.end() - 200, lines.end()));
}

QTEST_GUILESS_MAIN(LoggerTest)
#include "tst_logger.moc"
