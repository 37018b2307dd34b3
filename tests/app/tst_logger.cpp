/*
 * Checks that a Logger puts its lines both into a bounded window in memory and into a file, makes
 * their text safe, and rotates the file by size without losing lines it should keep. Before each
 * slot and each data row, init() makes a new temporary folder and the path of a log not yet there.
 * The slots write through the Logger but read the files back with the helpers below, so the disk
 * is checked apart from recent(). The last slot sends Qt's own messages through the same log.
 */
#include <QTest>

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <fstream>
#include <thread>

#include "app/logger.h"
#include "tests/support/files.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// A log writing to `path`, and how opening its file went.
std::pair<std::shared_ptr<Logger>, Result<void>> openLogger(const fs::path& path) {
  // The log comes back even when open failed, so that a test can check that it still takes lines.
  auto log = std::make_shared<Logger>();
  auto opened = log->open(path);
  return {log, opened};
}

// Splits a file at its line feeds, read as binary so that no line ending is translated. A last
// line without its feed is marked and so fails a comparison: "a\nb" gives "a" and "b<no line
// feed>". A missing or empty file gives no lines.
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
  // The stamp takes 20 bytes: 10 for the date, 8 for the time and a space after each. It is plain
  // ASCII, so cutting by bytes is right even where the message is not.
  return m.hasMatch() ? line.substr(20) : "<no timestamp> " + line;
}

// The log file and its older ones, oldest first: "vantrel.log.4" ... "vantrel.log".
std::vector<fs::path> logFiles(const fs::path& log, int files) {
  std::vector<fs::path> out;
  // For 5 files this counts from 4 down to 1 and the log follows, so index 0 is the oldest and the
  // last index the log itself.
  for (int i = files - 1; i >= 1; --i) {
    out.push_back(fs::path(log.string() + "." + std::to_string(i)));
  }
  out.push_back(log);
  return out;
}

// A file's content by a letter: "-" none, "A" a line of 90 'A's.
std::string fileContent(const QString& letter) {
  // With its line feed the content is 91 bytes, so under a limit of 100 the next stamped line no
  // longer fits.
  return std::string(90, letter.toLatin1().at(0)) + "\n";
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
  void rotatesIntoFiveFiles();
  void rotationUnderRacingWrites();
  void rotationFillsAGapACrashLeft_data();
  void rotationFillsAGapACrashLeft();
  void aRotationThatFailsLosesNothing();
  void qtMessagesReachTheLog();

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path logPath_;
};

void LoggerTest::init() {
  // Replacing the old QTemporaryDir destroys it, which deletes its folder and the logs of the run
  // before.
  tmp_ = std::make_unique<QTemporaryDir>();
  logPath_ = fs::path(tmp_->path().toStdString()) / "vantrel.log";
}

void LoggerTest::ringKeepsTheLast200FileKeepsAll() {
  auto [log, opened] = openLogger(logPath_);
  QVERIFY(opened.has_value());
  // One line more than the window holds, so exactly the first must fall out of it while the file
  // keeps it.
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
  // Whole lines are compared, stamps included: the file and the window get the same text, stamped
  // once.
  QCOMPARE(std::vector<std::string>(lines.begin() + 1, lines.end()), recent);
  if (posixModes) {
    // Other users get no access, as 0600 lets the owner alone read and write.
    QCOMPARE(modeOf(logPath_), 0600u);
  }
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
  // The stamp has whole seconds and the clock runs on between logging and this check, hence some
  // leeway.
  QVERIFY(qAbs(stamped.secsTo(QDateTime::currentDateTime())) <= 5);
  // An embedded line feed cannot start a line of its own, so no message can forge one.
  QCOMPARE(messageOf(recent[1]), std::string("first\u240Asecond"));
  const auto lines = fileLines(logPath_);
  // Two lines for two calls: the message with the line feed took up one line in the file as well.
  QCOMPARE(lines.size(), size_t(2));
  QCOMPARE(lines, recent);
}

void LoggerTest::linesAreMadeSafe_data() {
  QTest::addColumn<QByteArray>("message");
  QTest::addColumn<QString>("logged");
  QTest::newRow("tab and plain text stay") << QByteArray("a\tb c") << "a\tb c";
  QTest::newRow("valid UTF-8 stays") << QByteArray("Größe ✓ 🎬") << "Größe ✓ 🎬";
  // The length is given because QByteArray would otherwise end the text at the NUL.
  QTest::newRow("NUL bytes") << QByteArray("x\0y", 3) << "x\u2400y";
  // A control character becomes the visible symbol at U+2400 plus its code, so 0x0D gives U+240D
  // and 0x1B gives U+241B; DEL has its own, U+2421. Without the escape byte, "[31m" is mere text
  // to a terminal.
  QTest::newRow("CR LF and escape sequences")
      << QByteArray("done\r\n\x1b[31mred\x7f") << "done\u240D\u240A\u241B[31mred\u2421";
  // The literal is split because b and c are hex digits and would be read as part of the escape
  // before them. Both characters are valid UTF-8, so each gets one mark for the whole character,
  // not one per byte.
  QTest::newRow("C1 control and line separator") << QByteArray(
                                                        "a\xc2\x85"
                                                        "b\xe2\x80\xa8"
                                                        "c")
                                                 << "a\uFFFDb\uFFFDc";
  // The last byte, 0xc3, begins a two-byte character that never comes, so it counts as invalid
  // too.
  QTest::newRow("invalid bytes, one mark each")
      << QByteArray("\xff\xfe ok \xc3") << "\uFFFD\uFFFD ok \uFFFD";
  // 0xc0 0xaf is a slash in two bytes where one is due, and 0xed 0xa0 0x80 encodes a surrogate.
  // UTF-8 forbids both, so their bytes are marked singly: two marks and three.
  QTest::newRow("overlong and surrogate encodings")
      << QByteArray("\xc0\xaf \xed\xa0\x80") << "\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD";
  QTest::newRow("exactly the limit")
      << QByteArray(int(maxLogMessageBytes), 'a') << QString(int(maxLogMessageBytes), 'a');
  // The note counts what was cut off: 512000 bytes less the limit.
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
  // The rows with line feeds or a line separator in them must still make a single line.
  QCOMPARE(lines.size(), size_t(1));
  QCOMPARE(messageOf(lines[0]), expected);
}

void LoggerTest::failedOpenStillLogsToTheRing() {
  // The folder "missing" does not exist, and open reports that instead of creating it.
  const fs::path bad = logPath_.parent_path() / "missing" / "vantrel.log";
  auto [log, opened] = openLogger(bad);
  QVERIFY(!opened);
  QCOMPARE(QString::fromStdString(opened.error().text()),
           QString::fromStdString("open " + bad.string() + ": no such file or directory"));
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
    // After close a line still enters the window but not the file, so recent() has two lines and
    // the file one.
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
  // The log lets go of the file before the test writes to it directly.
  log->close();

  // Of a long file, the last lines only; a line with a bad byte comes back safe.
  {
    std::ofstream out(logPath_, std::ios::app | std::ios::binary);
    // The file now has 302 lines. The window takes the last 200, which begin at "old 101".
    for (int i = 1; i <= 300; ++i) {
      out << "2026-01-01 00:00:00 old " << i << (i == 300 ? "\x01" : "") << "\n";
    }
  }
  // The Logger is a temporary that dies with this statement, so its lines are copied out.
  const auto again = openLogger(logPath_).first->recent();
  QCOMPARE(again.size(), logRingSize);
  QCOMPARE(again.front(), std::string("2026-01-01 00:00:00 old 101"));
  QCOMPARE(again.back(), std::string("2026-01-01 00:00:00 old 300\u2401"));
}

void LoggerTest::callbackAfterLineIsVisible() {
  auto [log, opened] = openLogger(logPath_);
  std::vector<std::string> seenLast;
  // A plain pointer, as a shared one inside a callback that the log itself holds would keep the
  // log alive.
  Logger* raw = log.get();
  // The callback calls recent(), so it must run after the line is in the window and without a lock
  // that recent() would wait for.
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
  // Eight threads with 400 lines make 3200; a torn or merged line would change this count or fail
  // the pattern below.
  QCOMPARE(lines.size(), size_t(threads * perThread));
  const QRegularExpression shape(QStringLiteral("^thread (\\d) line (\\d+) x{200}$"));
  std::vector<int> next(threads, 0);
  for (const auto& line : lines) {
    const auto m = shape.match(QString::fromStdString(messageOf(line)));
    QVERIFY2(m.hasMatch(), line.c_str());
    const int t = m.captured(1).toInt();
    // next[t] is the number due from thread t, so a skipped, repeated or swapped line fails here.
    QCOMPARE(m.captured(2).toInt(), next[t]++);  // each thread's lines in its own order
  }
  const auto recent = log->recent();
  // The window has the threads' lines in the same order as the file, though they raced.
  QCOMPARE(recent, std::vector<std::string>(lines.end() - 200, lines.end()));
}

void LoggerTest::rotatesIntoFiveFiles() {
  // The count of 5 includes the log itself, so the older ones go from .1 to .4.
  auto log = std::make_shared<Logger>(LogLimits{.fileBytes = 1000, .files = 5});
  QVERIFY(log->open(logPath_).has_value());
  // 101 bytes a line: nine fit into 1000, the tenth starts a new file.
  for (int i = 0; i < 100; ++i) {
    log->logf("line {:03} {}", i, std::string(71, 'x'));
  }
  QVERIFY(!fs::exists(logPath_.string() + ".5"));
  std::vector<std::string> kept;
  for (const fs::path& file : logFiles(logPath_, 5)) {
    QVERIFY2(fs::exists(file), shown(file).c_str());
    QVERIFY2(fs::file_size(file) <= 1000, shown(file).c_str());
    for (const auto& line : fileLines(file)) {
      kept.push_back(messageOf(line).substr(0, 8));
    }
  }
  // Eleven full files were started and the oldest dropped: four full ones and the new one stay.
  QCOMPARE(kept.size(), size_t(4 * 9 + 1));
  for (size_t i = 0; i < kept.size(); ++i) {
    QCOMPARE(kept[i], fmt::format("line {:03}", 100 - kept.size() + i));
  }
  if (posixModes) {
    QCOMPARE(modeOf(logPath_), 0600u);
  }
  // The window's lines do not depend on the files.
  QCOMPARE(log->recent().size(), size_t(100));
  QCOMPARE(messageOf(log->recent().back()).substr(0, 8), std::string("line 099"));
}

void LoggerTest::rotationUnderRacingWrites() {
  // About four files' worth: several rotations while the threads write, and nothing dropped.
  auto log = std::make_shared<Logger>(LogLimits{.fileBytes = 60000, .files = 5});
  QVERIFY(log->open(logPath_).has_value());
  constexpr int threads = 8;
  constexpr int perThread = 300;
  std::vector<std::thread> workers;
  workers.reserve(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < perThread; ++i) {
        // A line is at most 99 bytes and all 2400 together are about 237000: more than three files
        // of 60000 hold, but less than five, so no file is dropped.
        log->logf("thread {} line {} {}", t, i, std::string(60, 'y'));
      }
    });
  }
  for (auto& w : workers) {
    w.join();
  }
  // Four files are the log and .1 to .3, so this one exists only if three rotations took place.
  QVERIFY(fs::exists(logPath_.string() + ".3"));
  // Oldest to newest, each file whole and each thread's lines in their order, none missing.
  const QRegularExpression shape(QStringLiteral("^thread (\\d) line (\\d+) y{60}$"));
  std::vector<int> next(threads, 0);
  size_t total = 0;
  for (const fs::path& file : logFiles(logPath_, 5)) {
    // The oldest place may well be empty, and fileLines then gives no lines.
    QVERIFY2(!fs::exists(file) || fs::file_size(file) <= 60000, shown(file).c_str());
    for (const auto& line : fileLines(file)) {
      const auto m = shape.match(QString::fromStdString(messageOf(line)));
      QVERIFY2(m.hasMatch(), line.c_str());
      const int t = m.captured(1).toInt();
      const int i = m.captured(2).toInt();
      QVERIFY2(i == next[t], line.c_str());
      next[t] = i + 1;
      ++total;
    }
  }
  QCOMPARE(total, size_t(threads * perThread));
  for (int t = 0; t < threads; ++t) {
    QCOMPARE(next[t], perThread);
  }
}

void LoggerTest::rotationFillsAGapACrashLeft_data() {
  // Oldest first: "vantrel.log.4" to "vantrel.log"; "-" is no file, "new" the line just logged.
  QTest::addColumn<QStringList>("before");
  QTest::addColumn<QStringList>("after");
  QTest::newRow("all five: the oldest goes")
      << QStringList{"E", "D", "C", "B", "A"} << QStringList{"D", "C", "B", "A", "new"};
  // The gap is at .2. B moves into it and A into B's place, while E and D, older than the gap,
  // stay where they are.
  QTest::newRow("killed between two renames")
      << QStringList{"E", "D", "-", "B", "A"} << QStringList{"E", "D", "B", "A", "new"};
  QTest::newRow("killed before the log itself moved")
      << QStringList{"E", "D", "C", "-", "A"} << QStringList{"E", "D", "C", "A", "new"};
  QTest::newRow("only the log") << QStringList{"-", "-", "-", "-", "A"}
                                << QStringList{"-", "-", "-", "A", "new"};
}

// A kill between two renames leaves a gap; the next rotation fills it and drops nothing.
void LoggerTest::rotationFillsAGapACrashLeft() {
  QFETCH(QStringList, before);
  QFETCH(QStringList, after);
  const auto files = logFiles(logPath_, 5);
  for (size_t i = 0; i < files.size(); ++i) {
    if (before[qsizetype(i)] != "-") {
      // The stream is a temporary, so the content is written and the file closed before the log
      // opens it.
      std::ofstream(files[i], std::ios::binary) << fileContent(before[qsizetype(i)]);
    }
  }
  // The file has 91 bytes and the line "new" needs 24, which makes 115 and passes the limit, so
  // this one line causes one rotation.
  auto log = std::make_shared<Logger>(LogLimits{.fileBytes = 100, .files = 5});
  QVERIFY(log->open(logPath_).has_value());
  log->log("new");
  for (size_t i = 0; i < files.size(); ++i) {
    const QString& want = after[qsizetype(i)];
    if (want == "-") {
      QVERIFY2(!fs::exists(files[i]), shown(files[i]).c_str());
    } else if (want == "new") {
      const auto lines = fileLines(files[i]);
      QCOMPARE(lines.size(), size_t(1));
      QCOMPARE(messageOf(lines[0]), std::string("new"));
    } else {
      // A moved file is compared whole: rotation renames and must not change a byte.
      QCOMPARE(slurp(files[i]), fileContent(want));
    }
  }
}

void LoggerTest::aRotationThatFailsLosesNothing() {
  // The oldest place is taken by a folder with something in it: no file can be renamed over it.
  const auto files = logFiles(logPath_, 5);
  fs::create_directories(files[0] / "inside");
  // The letters start at B, since place 0 is the folder: B in .3, C in .2, D in .1 and E in the
  // log.
  for (size_t i = 1; i < files.size(); ++i) {
    std::ofstream(files[i], std::ios::binary) << fileContent(QString(QChar('A' + int(i))));
  }
  auto log = std::make_shared<Logger>(LogLimits{.fileBytes = 100, .files = 5});
  QVERIFY(log->open(logPath_).has_value());
  log->log("one");
  // This line is over the limit too and meets the same obstacle, but must not repeat the reason.
  log->log("two");
  // Nothing moved; the lines went on into the log, with the reason, said once.
  for (size_t i = 1; i < files.size() - 1; ++i) {
    QCOMPARE(slurp(files[i]), fileContent(QString(QChar('A' + int(i)))));
  }
  auto lines = fileLines(logPath_);
  QCOMPARE(lines.size(), size_t(4));
  // fileLines takes off the line feed, so it is cut from the expected text as well.
  QCOMPARE(lines[0], fileContent("E").substr(0, 90));
  QVERIFY2(messageOf(lines[1]).starts_with("could not rotate the log: "), lines[1].c_str());
  QCOMPARE(messageOf(lines[2]), std::string("one"));
  QCOMPARE(messageOf(lines[3]), std::string("two"));

  // Once the place is free again, a later line rotates, and every line is still there.
  fs::remove_all(files[0]);
  int later = 0;
  // The log need not try again at the very next line, so lines are added until the oldest place is
  // filled; 100 is a ceiling against looping forever.
  while (!fs::exists(files[0]) && later < 100) {
    log->logf("later {}", later++);
  }
  QCOMPARE(slurp(files[0]), fileContent("B"));
  QCOMPARE(slurp(files[1]), fileContent("C"));
  QCOMPARE(slurp(files[2]), fileContent("D"));
  lines = fileLines(files[3]);
  // The last "later" line set off the rotation and went into the new file. If that was the third,
  // later is 3, the old log has 4 + 2 lines and the new one holds "later 2".
  QCOMPARE(lines.size(), size_t(4 + later - 1));
  QCOMPARE(lines[0], fileContent("E").substr(0, 90));
  QCOMPARE(messageOf(lines[3]), std::string("two"));
  lines = fileLines(logPath_);
  QCOMPARE(lines.size(), size_t(1));
  QCOMPARE(messageOf(lines[0]), fmt::format("later {}", later - 1));
}

void LoggerTest::qtMessagesReachTheLog() {
  installQtMessageHandler();
  // Before there is a log, messages wait for it.
  qWarning("before the log");
  auto log = std::make_shared<Logger>();
  QVERIFY(log->open(logPath_).has_value());
  // The message that was waiting goes into the log first, ahead of those sent from here on.
  logQtMessagesTo(log);
  // ignoreMessage fails the test if its message does not arrive, so the handler must pass messages
  // on to Qt Test besides logging them.
  QTest::ignoreMessage(QtWarningMsg, "from a worker 7");
  QTest::ignoreMessage(QtCriticalMsg, "critical one");
  QTest::ignoreMessage(QtInfoMsg, "with a category");
  // Qt messages may come from any thread. The join ensures that the three lines are written before
  // the file is read.
  std::thread([] {
    qWarning("from a worker %d", 7);
    qCritical("critical one");
    static const QLoggingCategory category("vantrel.test");
    qCInfo(category, "with a category");
  }).join();
  const auto lines = fileLines(logPath_);
  std::vector<std::string> messages;
  messages.reserve(lines.size());
  for (const auto& line : lines) {
    messages.push_back(messageOf(line));
  }
  QCOMPARE(messages, (std::vector<std::string>{
                         "Qt warning: before the log", "Qt warning: from a worker 7",
                         "Qt critical: critical one", "Qt info (vantrel.test): with a category"}));

  // A log that is gone takes nothing and breaks nothing.
  log.reset();
  QTest::ignoreMessage(QtWarningMsg, "after the log");
  qWarning("after the log");
  // Qt's message handler belongs to the whole process and outlasts this slot, so it is left
  // without a log.
  logQtMessagesTo({});
}

QTEST_GUILESS_MAIN(LoggerTest)
#include "tst_logger.moc"
