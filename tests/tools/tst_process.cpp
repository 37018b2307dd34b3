/*
 * Tests how tools are run: line splitting, capturing, cancelling, time limits and the judging of a
 * child's end. The program is its own tool: a test builds a command with child(), which starts
 * this same binary with childFlag and a list of steps, and main hands those to runChild instead of
 * Qt Test. What the child prints and its exit code then come back through the runner under test.
 * Line splitting and the judging of an end are checked on plain data, with no process at all.
 */
#include <QTest>

#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#endif

#include "tests/support/files.h"
#include "tests/support/gate.h"
#include "tools/process.h"
#include "tools/process_internal.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// Run with this first argument, the test program is the child: it carries out the steps that
// follow, one argument each, so that the same child runs on every system.
constexpr char childFlag[] = "--act-as-child";

// Each step travels as one argument of its own, so it may hold spaces. The context goes into the
// command, which is how a test cancels the run later.
Command child(const Context& ctx, const QStringList& steps) {
  std::vector<std::string> args{childFlag};
  for (const QString& step : steps) {
    args.push_back(step.toStdString());
  }
  return newCommand(ctx, QCoreApplication::applicationFilePath().toStdString(), std::move(args));
}

void write(FILE* to, const QByteArray& data) {
  std::fwrite(data.constData(), 1, static_cast<size_t>(data.size()), to);
  std::fflush(to);  // so that the two streams keep the order of the steps
}

// "\n" and "\r" stand for the line ends, which a command line does not carry safely.
QByteArray unescaped(const QString& text) {
  // Only the out and err steps pass through here. The step "out:a\\r\\nb" in the source reaches
  // the child with backslashes and letters, and becomes a, CR, LF, b. The args step prints its
  // arguments raw.
  return text.toUtf8().replace("\\n", "\n").replace("\\r", "\r");
}

// A grandchild that sleeps for minutes, sharing the child's output streams.
qint64 startSleeper(QProcess& sleeper) {
  // With forwarded channels the grandchild holds the same output pipes as the child, so the pipes
  // stay open after the child itself has ended. The tests on cancelling and on the open pipe
  // depend on that.
  sleeper.setProcessChannelMode(QProcess::ForwardedChannels);
  sleeper.start(QCoreApplication::applicationFilePath(), {childFlag, "sleep"});
  // A sleeper that does not start gives 0, which then fails the tests' check that the grandchild's
  // id is above 0.
  return sleeper.waitForStarted(30000) ? sleeper.processId() : 0;
}

// The steps: out:TEXT, err:TEXT, out-lines:N:TEXT, err-lines:N:TEXT, err-fill:N:C,
// out-fill:N:C, count:N, exit:N, touch:PATH, sleep, tree (a sleeping grandchild, waited for),
// leave (one left behind), args (prints every later argument, one a line), window.
int runChild(const QStringList& steps) {
  for (qsizetype i = 0; i < steps.size(); ++i) {
    const QString verb = steps[i].section(':', 0, 0);
    // Takes everything after the first colon, so a path such as "C:/x" stays whole. For
    // "out-lines:3:a:b" this leaves "3:a:b", which the branch below splits into the count 3 and
    // the text "a:b".
    const QString arg = steps[i].section(':', 1);
    FILE* to = verb.startsWith("err") ? stderr : stdout;
    if (verb == "out" || verb == "err") {
      write(to, unescaped(arg));
    } else if (verb == "out-lines" || verb == "err-lines") {
      write(to, (arg.section(':', 1) + "\n").toUtf8().repeated(arg.section(':', 0, 0).toInt()));
    } else if (verb == "out-fill" || verb == "err-fill") {
      // Writes no line end, so this makes one long unfinished line. The text after the second
      // colon must not be empty, as its first character is the fill.
      write(to, QByteArray(arg.section(':', 0, 0).toInt(), arg.section(':', 1).at(0).toLatin1()));
    } else if (verb == "count") {
      QByteArray all;
      for (int n = 1; n <= arg.toInt(); ++n) {
        all += QByteArray::number(n) + "\n";
      }
      write(stdout, all);
    } else if (verb == "exit") {
      return arg.toInt();
    } else if (verb == "touch") {
      QFile(arg).open(QIODevice::WriteOnly);
    } else if (verb == "sleep") {
      std::this_thread::sleep_for(300s);
    } else if (verb == "tree" || verb == "leave") {
      // A QProcess kills its process when it is destroyed. That is why the leave step ends through
      // _Exit, which runs no destructors. The line with the ids has to be flushed before that,
      // which write does.
      QProcess sleeper;
      const qint64 pid = startSleeper(sleeper);
      // The grandchild's id comes first and the child's own second; the tests read the two fields
      // in that order.
      write(stdout, QByteArray::number(pid) + " " +
                        QByteArray::number(QCoreApplication::applicationPid()) + "\n");
      if (verb == "leave") {
        std::_Exit(0);  // without ending the grandchild, as a careless tool would
      }
      sleeper.waitForFinished(-1);
    } else if (verb == "args") {
      // Takes all the remaining arguments and returns, so an argument that looks like a step is
      // printed and not carried out.
      for (const QString& a : steps.mid(i + 1)) {
        write(stdout, a.toUtf8() + "\n");
      }
      return 0;
    } else if (verb == "window") {
#ifdef _WIN32
      write(stdout, GetConsoleWindow() == nullptr ? "no window\n" : "a window\n");
#endif
    } else {
      // A mistyped step shows up as exit status 125 with a message on the error stream, instead of
      // passing as a child that did nothing.
      write(stderr, "unknown step " + verb.toUtf8() + "\n");
      return 125;
    }
  }
  return 0;
}

}  // namespace

// Qt Test runs the private slots in the order declared here; a slot with a twin ending in _data
// runs once for each row of that twin.
class ProcessTest : public QObject {
  Q_OBJECT

 private slots:
  void streamLinesSplits_data();
  void streamLinesSplits();
  void streamLinesLimits();
  void streamingMergesBothStreamsInOrder();
  void capturingCollectsStderr();
  void collectingRuns();
  void refusesMissingPieces();
  void missingProgramFailsAtStart();
  void cancelEndsTheWholeTree();
  void silenceLimitEndsAQuietChild();
  void endIsJudged_data();
  void endIsJudged();
  void childrenStartWithDefaultSignals();
  void exitedChildWithOpenPipeDoesNotHang();
  void tooLongLineNeverBlocksTheChild();
  void argumentsReachTheChildUnchanged_data();
  void argumentsReachTheChildUnchanged();
  void programInAFolderWithSpacesAndAccents();
  void noConsoleWindowOpens();
};

void ProcessTest::streamLinesSplits_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("crlf and last line without lf") << QByteArray("a\r\nb") << QStringList{"a", "b"};
  QTest::newRow("empty lines kept") << QByteArray("\n\nx\n") << QStringList{"", "", "x"};
  QTest::newRow("lone cr stays") << QByteArray("a\rb\n") << QStringList{"a\rb"};
  QTest::newRow("only the cr before lf goes") << QByteArray("a\r\r\n") << QStringList{"a\r"};
  // Empty input gives no line at all, not one empty line.
  QTest::newRow("nothing") << QByteArray() << QStringList{};
  QTest::newRow("no line feed at all") << QByteArray("abc") << QStringList{"abc"};
}

void ProcessTest::streamLinesSplits() {
  QFETCH(QByteArray, input);
  QFETCH(QStringList, lines);
  // Whole, and one byte at a time so that every line end falls across a read.
  for (size_t chunk : {size_t(1 << 16), size_t(1)}) {
    size_t pos = 0;
    ByteReader reader = [&](char* buf, size_t cap) -> Result<size_t> {
      // Yields 0 once the input is used up, which is how a reader signals its end. With a chunk of
      // 1, "a\r\nb" takes four reads, so the CR arrives before it is known whether an LF follows.
      const size_t n = std::min({cap, chunk, size_t(input.size()) - pos});
      std::memcpy(buf, input.constData() + pos, n);
      pos += n;
      return n;
    };
    QStringList got;
    QVERIFY(streamLines(reader, [&](const std::string& l) {
              got << QString::fromStdString(l);
            }).has_value());
    QCOMPARE(got, lines);
  }
}

void ProcessTest::streamLinesLimits() {
  auto feedAll = [](const std::string& data, QStringList& got) {
    size_t pos = 0;
    return streamLines(
        [&](char* buf, size_t cap) -> Result<size_t> {
          const size_t n = std::min(cap, data.size() - pos);
          std::copy_n(data.data() + pos, n, buf);
          pos += n;
          return n;
        },
        [&](const std::string& l) { got << QString::number(l.size()); });
  };
  QStringList got;
  // The limit counts the text without its line end: exactly maxLineBytes followed by CR LF still
  // passes, while one byte more fails below.
  QVERIFY(feedAll(std::string(maxLineBytes, 'a') + "\r\nok\n", got).has_value());
  QCOMPARE(got, (QStringList{QString::number(maxLineBytes), "2"}));

  got.clear();
  auto tooLong = feedAll("first\n" + std::string(maxLineBytes + 1, 'a') + "\nlater\n", got);
  QVERIFY(!tooLong);
  QCOMPARE(tooLong.error().text(), fmt::format("output line longer than {} bytes", maxLineBytes));
  QCOMPARE(got, QStringList{"5"});  // nothing after the long line is delivered

  // The reader's own error must come out with its text unchanged, and a missing reader must give
  // an error instead of being called.
  auto readError =
      streamLines([](char*, size_t) -> Result<size_t> { return Unexpected(Error("boom")); },
                  [](const std::string&) {});
  QCOMPARE(readError.error().text(), std::string("boom"));
  QCOMPARE(streamLines(nullptr, [](const std::string&) {}).error().text(),
           std::string("missing reader or line handler"));
}

void ProcessTest::streamingMergesBothStreamsInOrder() {
  const Context ctx = Context::background();
  QStringList lines;
  // The child flushes after every step, so the order of the steps is the order of writing across
  // both streams. The last step also checks that CR LF is cut and that a final line without a line
  // feed is still delivered.
  auto r = runStreaming(child(ctx, {"out:out1\\n", "err:err1\\n", "out:out2\\n", "out:a\\r\\nb"}),
                        [&](const std::string& l) { lines << QString::fromStdString(l); });
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(lines, (QStringList{"out1", "err1", "out2", "a", "b"}));

  lines.clear();
  auto failed = runStreaming(child(ctx, {"out:last words\\n", "exit:101"}),
                             [&](const std::string& l) { lines << QString::fromStdString(l); });
  QVERIFY(!failed);
  QCOMPARE(failed.error().text(), std::string("exit status 101"));
  // The exit status must still be found after a caller has put its own words around the error.
  const Error wrapped = wrapf(failed.error(), "yt-dlp: {}", failed.error());
  QCOMPARE(exitCode(wrapped), std::optional<int>(101));
  QCOMPARE(lines, QStringList{"last words"});
}

void ProcessTest::capturingCollectsStderr() {
  const Context ctx = Context::background();
  std::string errors;
  // A null handler is allowed here, unlike in runStreaming: standard output is then dropped and
  // only the error stream is kept.
  auto noHandler = runCapturingStderr(
      child(ctx, {"out:thrown away\\n", "err:e1\\n", "err:e2\\n", "exit:3"}), nullptr, errors);
  QCOMPARE(errors, std::string("e1\ne2\n"));
  QVERIFY(!noHandler);
  QCOMPARE(exitCode(noHandler.error()), std::optional<int>(3));

  QStringList lines;
  auto withHandler = runCapturingStderr(
      child(ctx, {"out:progress=continue\\n", "err:diag\\n", "out:x\\n"}),
      [&](const std::string& l) { lines << QString::fromStdString(l); }, errors);
  QVERIFY(withHandler.has_value());
  // The same string is passed to each run, so this also shows that a run replaces what an earlier
  // one left there.
  QCOMPARE(errors, std::string("diag\n"));
  QCOMPARE(lines, (QStringList{"progress=continue", "x"}));

  // A flood of error output is kept bounded: the lines that speak of an error, and its end.
  auto flood = runCapturingStderr(
      child(ctx, {"err:in.mp4: Invalid data found\\n", "err-lines:150000:decoding noise",
                  "err:[aac] Error while decoding\\n", "err-lines:150000:decoding noise",
                  "err:Conversion failed!\\n", "exit:1"}),
      nullptr, errors);
  QVERIFY(!flood);
  // Each block of noise is 150000 lines of 15 bytes, so the child writes about 4.5 MB, of which
  // less than 131072 bytes may remain. The [aac] line stands 2.25 MB from either end and survives
  // only because it is picked out as an error.
  QVERIFY2(errors.size() < 128 * 1024, qPrintable(QString::number(errors.size())));
  QVERIFY(errors.starts_with("in.mp4: Invalid data found\n[aac] Error while decoding\n"));
  QVERIFY(errors.ends_with("decoding noise\ndecoding noise\nConversion failed!\n"));
  // Also when it never ends a line.
  auto big = runCapturingStderr(child(ctx, {"err-fill:3000000:e", "exit:1"}), nullptr, errors);
  QVERIFY(!big);
  QVERIFY2(errors.size() < 128 * 1024, qPrintable(QString::number(errors.size())));
  QVERIFY(errors.ends_with("eee"));
}

void ProcessTest::collectingRuns() {
  const Context ctx = Context::background();
  auto out = runOutput(child(ctx, {"out:12.5\\n", "err:noise\\n"}));
  QVERIFY(out.has_value());
  QCOMPARE(*out, std::string("12.5\n"));
  std::string output;
  auto both = runCombinedOutput(child(ctx, {"out:one\\n", "err:two\\n", "exit:4"}), output);
  // The output is filled in even though the run fails, so a caller can show what the tool said
  // before exit status 4.
  QCOMPARE(output, std::string("one\ntwo\n"));
  QCOMPARE(exitCode(both.error()), std::optional<int>(4));
}

void ProcessTest::refusesMissingPieces() {
  const Command none;
  const LineHandler handler = [](const std::string&) {};
  QCOMPARE(runStreaming(none, handler).error().text(),
           std::string("missing command or line handler"));
  QCOMPARE(runStreaming(child(Context::background(), {}), nullptr).error().text(),
           std::string("missing command or line handler"));
  std::string output;
  // The handler is present here, so the missing command alone is refused.
  QCOMPARE(runCapturingStderr(none, handler, output).error().text(),
           std::string("missing command"));

  // A context that has already ended starts nothing.
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  // The child would create this file as its only step, so its absence proves that no child ran.
  const QString marker = QDir::current().filePath("never");
  auto r = runStreaming(child(ctx, {"touch:" + marker}), handler);
  QVERIFY(is(r.error(), errCanceled));
  QVERIFY(!QFile::exists(marker));
}

void ProcessTest::missingProgramFailsAtStart() {
  const Command cmd = newCommand(Context::background(), "no-such-tool-vantrel", {"-v"});
  QCOMPARE(cmd.waitDelay, cancelWaitDelay);
  auto r = runStreaming(cmd, [](const std::string&) {});
  QCOMPARE(r.error().text(),
           std::string("could not find the program \"no-such-tool-vantrel\": it is not installed, "
                       "or not on the search path"));
  // Starts with old text to check that a run which never starts still empties the caller's string.
  std::string output = "left from before";
  auto c = runCapturingStderr(cmd, nullptr, output);
  QVERIFY(output.empty());
  QVERIFY(!c);

  // A program given by path gets the path and a further reason in its error, while a bare name
  // gets the message about the search path. Only the start of the text is compared here, as the
  // rest is left open.
  auto path = runCombinedOutput(newCommand(Context::background(), "/no/such/ffmpeg", {}), output);
  QVERIFY(!path);
  QVERIFY2(path.error().text().starts_with("fork/exec /no/such/ffmpeg: "),
           path.error().text().c_str());
  // Callers tell a tool that is not there from one that ran and failed.
  QVERIFY(is(r.error(), errStartFailed));
  QVERIFY(is(c.error(), errStartFailed));
  QVERIFY(is(path.error(), errStartFailed));
  // The counterpart: a program that did start and then failed must not count as a failed start.
  QVERIFY(!is(runCombinedOutput(child(Context::background(), {"exit:1"}), output).error(),
              errStartFailed));
}

void ProcessTest::cancelEndsTheWholeTree() {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  Gate treeUp;
  std::atomic<qint64> grandchild{0};
  std::atomic<qint64> childPid{0};
  std::atomic<std::chrono::steady_clock::time_point> cancelled{};
  std::thread canceller([&, cancel = cancel] {
    // Cancel from another thread once the tree is up.
    treeUp.waitOpen();
    // The time is taken just before the cancel, so the span checked below covers the whole ending
    // of the tree.
    cancelled = std::chrono::steady_clock::now();
    cancel();
  });
  auto r = runStreaming(child(ctx, {"tree"}), [&](const std::string& l) {
    const auto parts = QString::fromStdString(l).split(QLatin1Char(' '));
    if (parts.size() == 2) {
      childPid = parts[1].toLongLong();
      grandchild = parts[0].toLongLong();
      // Opened only after both ids are stored, so the cancel cannot come before the test knows
      // which processes to look for.
      treeUp.open();
    }
  });
  const auto ended = std::chrono::steady_clock::now();
  canceller.join();
  QVERIFY(!r);
  QVERIFY(is(r.error(), errCanceled));
  QVERIFY(ctx.done());
  // Ended by the kill, not by giving up on the child after the wait delay.
  QVERIFY(ended - cancelled.load() < cancelWaitDelay);
  QVERIFY(grandchild > 0 && childPid > 0);
  // The grandchild is not a child of this program, so its end may show a moment after the run
  // returns and is waited for. The child itself must be gone as soon as the run has returned, so
  // it is checked once.
  QTRY_VERIFY_WITH_TIMEOUT(processGone(grandchild), 5000);
  QVERIFY(processGone(childPid));
}

void ProcessTest::silenceLimitEndsAQuietChild() {
  Command cmd = child(Context::background(), {"sleep"});
  cmd.silenceLimit = 1500ms;
  // The notice time fits into the silence limit seven times (7 x 200 ms = 1400 ms), so a notice
  // that repeated would count well above the one expected below.
  cmd.quietNotice = 200ms;
  std::atomic<int> notices{0};
  cmd.onQuiet = [&] { ++notices; };
  int lines = 0;
  auto r = runStreaming(cmd, [&](const std::string&) { ++lines; });
  QVERIFY(!r);
  QVERIFY(is(r.error(), errSilent));
  QCOMPARE(r.error().text(), std::string("no output for 1500 ms"));
  QCOMPARE(lines, 0);
  // Only output starts the notice again, and the child printed nothing.
  QCOMPARE(notices.load(), 1);
}

// Each row describes how a run ended and what must come of it: the text of the error, the sentinel
// error it matches, and the exit status that can be read from it. These three can differ, as the
// cancelled rows show.
void ProcessTest::endIsJudged_data() {
  QTest::addColumn<bool>("reaped");
  QTest::addColumn<bool>("crashed");
  QTest::addColumn<int>("code");
  QTest::addColumn<int>("stop");
  QTest::addColumn<bool>("deadline");
  QTest::addColumn<bool>("lineTooLong");
  QTest::addColumn<QString>("text");  // empty: success
  QTest::addColumn<QString>("identity");
  QTest::addColumn<int>("exitStatus");  // -1: none

  constexpr int none = static_cast<int>(RunStop::none);
  constexpr int silence = static_cast<int>(RunStop::silence);
  constexpr int cancel = static_cast<int>(RunStop::cancel);
#ifdef _WIN32
  // The crash code 9 is shown as a bare number on Windows and by the signal's name elsewhere.
  const QString killed = "signal: 9";
#else
  const QString killed = "signal: killed";
#endif
  QTest::newRow("clean exit") << true << false << 0 << none << false << false << "" << "" << -1;
  QTest::newRow("exit status") << true << false << 3 << none << false << false << "exit status 3"
                               << "" << 3;
  QTest::newRow("crash") << true << true << 9 << none << false << false << killed << "" << -1;
  QTest::newRow("line too long after a clean exit")
      << true << false << 0 << none << false << true << "too long" << "" << -1;
  // When the tool failed and a line was also too long, the tool's own failure is reported. The
  // long line counts only after a clean exit, as in the row above.
  QTest::newRow("the exit outweighs a long line")
      << true << false << 2 << none << false << true << "exit status 2" << "" << 2;
  QTest::newRow("cancelled and killed")
      << true << true << 9 << cancel << false << false << killed << "canceled" << -1;
  // The text still says "exit status 1", but exitCode must find none, so that a caller does not
  // take a cancelled run for a tool that failed by itself.
  QTest::newRow("cancelled, exit status is no tool failure")
      << true << false << 1 << cancel << false << false << "exit status 1" << "canceled" << -1;
  // A child that finished with 0 in spite of the cancel did its work, so the run is a success.
  QTest::newRow("cancelled, child ended cleanly anyway")
      << true << false << 0 << cancel << false << false << "" << "" << -1;
  // A child that was never reaped has no real exit code, so the 0 in this row must not be read as
  // success.
  QTest::newRow("deadline, child outlived the wait")
      << false << false << 0 << cancel << true << false << "signal: killed" << "deadline" << -1;
  // Silence replaces the signal in the text, since being killed was only the result of the limit.
  QTest::newRow("silent and killed") << true << true << 9 << silence << false << false
                                     << "no output for 15 minutes" << "silent" << -1;
  QTest::newRow("silent, child outlived the wait")
      << false << false << 0 << silence << false << false << "no output for 15 minutes"
      << "silent" << -1;
}

void ProcessTest::endIsJudged() {
  QFETCH(bool, reaped);
  QFETCH(bool, crashed);
  QFETCH(int, code);
  QFETCH(int, stop);
  QFETCH(bool, deadline);
  QFETCH(bool, lineTooLong);
  QFETCH(QString, text);
  QFETCH(QString, identity);
  QFETCH(int, exitStatus);
  const Error tooLong("too long");
  RunEnd end{.reaped = reaped,
             .crashed = crashed,
             .exitCode = code,
             .stop = static_cast<RunStop>(stop),
             .cancelCause = deadline ? errDeadlineExceeded : errCanceled,
             .lineError = std::nullopt};
  if (lineTooLong) {
    end.lineError = tooLong;
  }
  // The limit passed here appears only in the texts about silence: 15min reads "15 minutes",
  // whereas 1500ms in the test above reads "1500 ms".
  const std::optional<Error> err = runError(end, 15min);
  if (text.isEmpty()) {
    QVERIFY2(!err, err ? err->text().c_str() : "");
    return;
  }
  QVERIFY(err);
  QCOMPARE(QString::fromStdString(err->text()), text);
  // All the sentinel errors are compared in every failing row, so an error that matches a second
  // one as well fails too.
  QCOMPARE(is(*err, errCanceled), identity == "canceled");
  QCOMPARE(is(*err, errDeadlineExceeded), identity == "deadline");
  QCOMPARE(is(*err, errSilent), identity == "silent");
  QCOMPARE(is(*err, errStartFailed), false);
  QCOMPARE(exitCode(*err), exitStatus < 0 ? std::nullopt : std::optional<int>(exitStatus));
}

void ProcessTest::childrenStartWithDefaultSignals() {
#ifdef _WIN32
  QSKIP("no POSIX signals on Windows: a child has no signal mask or handlers to inherit");
#else
  // Whatever this program blocks or ignores, a tool starts with the defaults.
  struct sigaction ignore{};
  struct sigaction before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGQUIT, &ignore, &before);
  // An ignored signal is a setting of the whole process, so it is put back however this test ends.
  const auto restore = qScopeGuard([&] { ::sigaction(SIGQUIT, &before, nullptr); });
  Result<std::string> status;
  // The mask belongs to a thread, so a thread of its own leaves the main thread's mask alone. A
  // child inherits the mask of the thread that starts it, hence the run happens in here.
  std::thread([&] {
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    status = runOutput(newCommand(Context::background(), "sh",
                                  {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status"}));
  }).join();
  QVERIFY(status.has_value());
  // The lines are those of grep, which inherits its signals from sh. On Linux, a blocked SIGINT
  // (2) and SIGTERM (15) would show as 4002 at the end of SigBlk, and an ignored SIGQUIT (3) as 4
  // at the end of SigIgn.
  QCOMPARE(*status, std::string("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"));
#endif
}

void ProcessTest::exitedChildWithOpenPipeDoesNotHang() {
  // The child leaves a grandchild that holds the output open for minutes.
  std::atomic<qint64> grandchild{0};
  const auto started = std::chrono::steady_clock::now();
  auto r = runStreaming(child(Context::background(), {"leave"}), [&](const std::string& l) {
    // The first field is the grandchild's id; the child's own follows after the space.
    grandchild = QString::fromStdString(l).section(' ', 0, 0).toLongLong();
  });
  const auto took = std::chrono::steady_clock::now() - started;
  QVERIFY(r.has_value());
  QVERIFY(took < 60s);  // the grandchild holds the output open for 300 s
  QVERIFY(grandchild > 0);
  // Ends the sleeper, which could otherwise outlive the test by minutes.
  killHard(grandchild);
}

void ProcessTest::tooLongLineNeverBlocksTheChild() {
  int lines = 0;
  // After the line of 3000000 bytes the child still writes about 1.3 MB of numbers, far more than
  // a pipe holds. It can only finish if the runner goes on reading and discarding after the error.
  auto r = runStreaming(child(Context::background(), {"out:before\\n", "out-fill:3000000:a",
                                                      "out:\\n", "count:200000", "out:done\\n"}),
                        [&](const std::string&) { ++lines; });
  QVERIFY(!r);
  QCOMPARE(r.error().text(), fmt::format("output line longer than {} bytes", maxLineBytes));
  // Only "before" is delivered; the many short lines after the long one are dropped.
  QCOMPARE(lines, 1);

  // A failing child's own error wins over the reading error.
  auto failed =
      runStreaming(child(Context::background(), {"out-fill:3000000:a", "out:\\n", "exit:2"}),
                   [](const std::string&) {});
  QCOMPARE(failed.error().text(), std::string("exit status 2"));
}

// No argument here may hold a line feed, because the child prints one argument a line and the
// result is compared as joined text.
void ProcessTest::argumentsReachTheChildUnchanged_data() {
  QTest::addColumn<QStringList>("args");
  QTest::newRow("spaces") << QStringList{"a b", " lead", "trail ", "tab\there"};
  QTest::newRow("quotes") << QStringList{"\"quoted\"", "in\"side", "'single'", "\""};
  QTest::newRow("backslashes") << QStringList{"C:\\dir\\", "a\\\"b", "\\\\server\\share", "x\\"};
  // An empty argument comes back as an empty line, so this row must print "\nbetween\n\n"; a
  // dropped one would leave a line out.
  QTest::newRow("empty ones") << QStringList{"", "between", ""};
  QTest::newRow("not ASCII") << QStringList{"Grüße", "日本語 タイトル", "emoji 🎮"};
  QTest::newRow("what a shell would read") << QStringList{"%PATH%", "$HOME", "a&b|c", "^<>;`*?"};
}

void ProcessTest::argumentsReachTheChildUnchanged() {
  QFETCH(QStringList, args);
  auto out = runOutput(child(Context::background(), QStringList{"args"} + args));
  QVERIFY2(out.has_value(), out ? "" : out.error().text().c_str());
  QCOMPARE(QString::fromStdString(*out), args.join('\n') + '\n');
}

void ProcessTest::programInAFolderWithSpacesAndAccents() {
  // Lies in the current folder and is removed together with the copied program when the test ends.
  QTemporaryDir dir(QDir::current().filePath("tools XXXXXX"));
  const QString folder = dir.filePath("Vantrel Ünïcødé ✓");
  const QString copy = folder + "/" + QFileInfo(QCoreApplication::applicationFilePath()).fileName();
  QVERIFY(QDir().mkpath(folder));
  QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
#ifdef _WIN32
  // The copy finds its libraries where the test program has them.
  const QByteArray path = qgetenv("PATH");
  // The child inherits this program's environment, so the path is changed here for the run and put
  // back by the guard.
  qputenv("PATH",
          QDir::toNativeSeparators(QCoreApplication::applicationDirPath()).toUtf8() + ";" + path);
  const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
#endif
  // Built without child(), which would start the original program and not the copy.
  const Command cmd =
      newCommand(Context::background(), copy.toStdString(), {childFlag, "args", "in the folder"});
  auto out = runOutput(cmd);
  QVERIFY2(out.has_value(), out ? "" : out.error().text().c_str());
  QCOMPARE(*out, std::string("in the folder\n"));
}

void ProcessTest::noConsoleWindowOpens() {
#ifndef _WIN32
  QSKIP("only Windows gives a console program a window of its own");
#else
  if (underWine()) {
    QSKIP(
        "Wine: a new console never has a window, on a display too, with CREATE_NO_WINDOW or "
        "without it, so the flag cannot be seen");
  }
  // As the tray program does not have one, a tool would get a new console with a window.
  FreeConsole();
  // The child must get no console from this program, or the result would tell nothing about how
  // the runner starts it.
  auto out = runOutput(child(Context::background(), {"window"}));
  QVERIFY2(out.has_value(), out ? "" : out.error().text().c_str());
  QCOMPARE(*out, std::string("no window\n"));
#endif
}

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = QCoreApplication::arguments();
  // Decided before Qt Test sees the arguments, as it would take the flag and the steps for its own
  // options.
  if (args.size() > 1 && args[1] == childFlag) {
#ifdef _WIN32
    // In text mode the Windows C runtime writes each "\n" as "\r\n", which would break the tests
    // that compare raw output, such as "one\ntwo\n".
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    return runChild(args.mid(2));
  }
  ProcessTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "tst_process.moc"
