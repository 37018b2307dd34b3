/*
 * Runs real shell scripts to check how child processes are started, read, cancelled and reaped,
 * and feeds the line splitter from memory to check its rules alone. The process tests compare
 * delivered lines, collected output and error values. Those about hanging use children that would
 * live for 300 seconds, or write more than a pipe holds, so a mistake shows as a long wait or a
 * failed time check.
 */
#include <QTest>

#include <QScopeGuard>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <thread>

#include "tests/support/files.h"
#include "tools/process.h"

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace {

// Going through a shell lets one string set the output streams, pipelines, background children and
// exit code of a test. Backslashes meant for the shell's tools are doubled in the C++ literals.
Command sh(const Context& ctx, const std::string& script) {
  return newCommand(ctx, "sh", {"-c", script});
}

// True while the process exists and has not ended (a zombie counts as ended).

}  // namespace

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
  void childrenStartWithDefaultSignals();
  void exitedChildWithOpenPipeDoesNotHang();
  void tooLongLineNeverBlocksTheChild();
};

// Only a CR directly before the LF belongs to the line end, and a last line counts without an LF;
// empty input gives no line, not one empty line.
void ProcessTest::streamLinesSplits_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QStringList>("lines");
  QTest::newRow("crlf and last line without lf") << QByteArray("a\r\nb") << QStringList{"a", "b"};
  QTest::newRow("empty lines kept") << QByteArray("\n\nx\n") << QStringList{"", "", "x"};
  QTest::newRow("lone cr stays") << QByteArray("a\rb\n") << QStringList{"a\rb"};
  QTest::newRow("only the cr before lf goes") << QByteArray("a\r\r\n") << QStringList{"a\r"};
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
      // At the end of the input this gives 0, which tells the splitter that there is no more. With
      // a chunk of 1, "a\r\nb" arrives as four reads, so the CR has to be held back until the next
      // byte is known.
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
  // Records the lengths of the lines rather than their text, which would be unwieldy at this size.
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
  // A line of exactly the limit still passes, and the CR of its line end does not count towards
  // it.
  QVERIFY(feedAll(std::string(maxLineBytes, 'a') + "\r\nok\n", got).has_value());
  QCOMPARE(got, (QStringList{QString::number(maxLineBytes), "2"}));

  got.clear();
  // One byte over the limit ends the reading with an error; the 5 recorded below is the length of
  // "first", delivered before it.
  auto tooLong = feedAll("first\n" + std::string(maxLineBytes + 1, 'a') + "\nlater\n", got);
  QVERIFY(!tooLong);
  QCOMPARE(tooLong.error().text(), fmt::format("output line longer than {} bytes", maxLineBytes));
  QCOMPARE(got, QStringList{"5"});  // nothing after the long line is delivered

  // An error from the reader comes back with its text unchanged.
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
  // The order out1, err1, out2 has to survive. With a separate pipe for each stream nothing would
  // fix the order between them.
  auto r = runStreaming(
      sh(ctx, "printf 'out1\\n'; printf 'err1\\n' >&2; printf 'out2\\n'; printf 'a\\r\\nb'"),
      [&](const std::string& l) { lines << QString::fromStdString(l); });
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(lines, (QStringList{"out1", "err1", "out2", "a", "b"}));

  lines.clear();
  // Output written before a failing exit is still delivered to the handler.
  auto failed = runStreaming(sh(ctx, "echo last words; exit 101"),
                             [&](const std::string& l) { lines << QString::fromStdString(l); });
  QVERIFY(!failed);
  QCOMPARE(failed.error().text(), std::string("exit status 101"));
  // The exit code has to be found through a wrapping error, as callers add context before they
  // look at it.
  const Error wrapped = wrapf(failed.error(), "yt-dlp: {}", failed.error());
  QCOMPARE(exitCode(wrapped), std::optional<int>(101));
  QCOMPARE(lines, QStringList{"last words"});
}

void ProcessTest::capturingCollectsStderr() {
  const Context ctx = Context::background();
  std::string errors;
  // Without a handler standard output is thrown away, and the error text is filled although the
  // run fails.
  auto noHandler = runCapturingStderr(sh(ctx, "echo thrown away; echo e1 >&2; echo e2 >&2; exit 3"),
                                      nullptr, errors);
  QCOMPARE(errors, std::string("e1\ne2\n"));
  QVERIFY(!noHandler);
  QCOMPARE(exitCode(noHandler.error()), std::optional<int>(3));

  QStringList lines;
  // The same string is used again: it must hold this run's errors alone, not be added to.
  auto withHandler = runCapturingStderr(
      sh(ctx, "echo progress=continue; echo diag >&2; echo x"),
      [&](const std::string& l) { lines << QString::fromStdString(l); }, errors);
  QVERIFY(withHandler.has_value());
  QCOMPARE(errors, std::string("diag\n"));
  QCOMPARE(lines, (QStringList{"progress=continue", "x"}));

  // A flood of error output is kept bounded: the lines that speak of an error, and its end.
  auto flood = runCapturingStderr(sh(ctx,
                                     "echo 'in.mp4: Invalid data found' >&2;"
                                     "yes 'decoding noise' | head -n 150000 >&2;"
                                     "echo '[aac] Error while decoding' >&2;"
                                     "yes 'decoding noise' | head -n 150000 >&2;"
                                     "echo 'Conversion failed!' >&2; exit 1"),
                                  nullptr, errors);
  QVERIFY(!flood);
  QVERIFY2(errors.size() < 128 * 1024, qPrintable(QString::number(errors.size())));
  QVERIFY(errors.starts_with("in.mp4: Invalid data found\n[aac] Error while decoding\n"));
  QVERIFY(errors.ends_with("decoding noise\ndecoding noise\nConversion failed!\n"));
  // Also when it never ends a line.
  auto big = runCapturingStderr(sh(ctx, "head -c 3000000 /dev/zero | tr '\\0' e >&2; exit 1"),
                                nullptr, errors);
  QVERIFY(!big);
  QVERIFY2(errors.size() < 128 * 1024, qPrintable(QString::number(errors.size())));
  QVERIFY(errors.ends_with("eee"));
}

void ProcessTest::collectingRuns() {
  const Context ctx = Context::background();
  // The noise on standard error must not get into the result, which callers can then read as a
  // plain value.
  auto out = runOutput(sh(ctx, "echo 12.5; echo noise >&2"));
  QVERIFY(out.has_value());
  QCOMPARE(*out, std::string("12.5\n"));
  std::string output;
  // Here both streams go into one text, which is filled even though the command fails.
  auto both = runCombinedOutput(sh(ctx, "echo one; echo two >&2; exit 4"), output);
  QCOMPARE(output, std::string("one\ntwo\n"));
  QCOMPARE(exitCode(both.error()), std::optional<int>(4));
}

void ProcessTest::refusesMissingPieces() {
  const Command none;
  const LineHandler handler = [](const std::string&) {};
  QCOMPARE(runStreaming(none, handler).error().text(),
           std::string("missing command or line handler"));
  QCOMPARE(runStreaming(sh(Context::background(), "true"), nullptr).error().text(),
           std::string("missing command or line handler"));
  std::string output;
  // A missing handler is allowed in this call, so the message names the command alone.
  QCOMPARE(runCapturingStderr(none, handler, output).error().text(),
           std::string("missing command"));

  // A context that has already ended starts nothing.
  auto [ctx, cancel] = Context::withCancel(Context::background());
  cancel();
  // The process id in the name keeps test runs at the same time from seeing each other's marker.
  const std::string marker =
      QDir::temp().filePath("vantrel-never-%1").arg(::getpid()).toStdString();
  auto r = runStreaming(sh(ctx, "touch '" + marker + "'"), handler);
  // The error has to be the cancellation itself, and the missing file shows that the script never
  // ran.
  QVERIFY(is(r.error(), errCanceled));
  QVERIFY(!QFile::exists(QString::fromStdString(marker)));
}

void ProcessTest::missingProgramFailsAtStart() {
  // A bare name is looked up in $PATH and fails there; the path with slashes further down skips
  // the lookup and fails when it is executed, hence the different message.
  const Command cmd = newCommand(Context::background(), "no-such-tool-vantrel", {"-v"});
  QCOMPARE(cmd.waitDelay, cancelWaitDelay);
  auto r = runStreaming(cmd, [](const std::string&) {});
  QCOMPARE(r.error().text(),
           std::string("exec: \"no-such-tool-vantrel\": executable file not found in $PATH"));
  // Old content must be cleared even when the program never starts, or it would pass for this
  // run's output.
  std::string output = "left from before";
  auto c = runCapturingStderr(cmd, nullptr, output);
  QVERIFY(output.empty());
  QVERIFY(!c);

  auto path = runCombinedOutput(newCommand(Context::background(), "/no/such/ffmpeg", {}), output);
  QVERIFY(!path);
  QVERIFY2(path.error().text().starts_with("fork/exec /no/such/ffmpeg: "),
           path.error().text().c_str());
  // Callers tell a tool that is not there from one that ran and failed.
  QVERIFY(is(r.error(), errStartFailed));
  QVERIFY(is(c.error(), errStartFailed));
  QVERIFY(is(path.error(), errStartFailed));
  // The shell itself started, so its exit status 1 must not count as a failed start.
  QVERIFY(
      !is(runCombinedOutput(sh(Context::background(), "exit 1"), output).error(), errStartFailed));
}

// The shell starts a sleep in the background, prints the sleep's pid and its own, and waits.
// Cancelling has to end both: killing the shell alone would leave the sleep running and holding
// the output open.
void ProcessTest::cancelEndsTheWholeTree() {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<pid_t> grandchild{0};
  std::atomic<pid_t> child{0};
  std::thread canceller([&, cancel = cancel] {
    // Cancel from another thread once the tree is up.
    for (int i = 0; i < 2000 && grandchild == 0; ++i) {
      std::this_thread::sleep_for(5ms);
    }
    cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = runStreaming(sh(ctx, "sleep 300 & echo $! $$; wait"), [&](const std::string& l) {
    const auto parts = QString::fromStdString(l).split(QLatin1Char(' '));
    if (parts.size() == 2) {
      // The child is stored first, because the other thread takes a nonzero grandchild as the sign
      // that both are known.
      child = parts[1].toInt();
      grandchild = parts[0].toInt();
    }
  });
  // Must come before the checks: a failed check returns from the function, and destroying a thread
  // that has not been joined ends the program.
  canceller.join();
  const auto took = std::chrono::steady_clock::now() - started;
  QVERIFY(!r);
  QVERIFY(is(r.error(), errCanceled));
  QVERIFY(ctx.done());
  QVERIFY(took < 6s);
  QVERIFY(grandchild > 0 && child > 0);
  // The sleep is not a child of this process and cannot be waited for here, so its end is polled
  // for; the shell has to be gone by the time that succeeds.
  QTRY_VERIFY_WITH_TIMEOUT(processGone(grandchild), 5000);
  QVERIFY(processGone(child));
}

// Ignored signals and the signal mask both survive an exec, so without a reset a tool would
// inherit them and might not react to being told to stop.
void ProcessTest::childrenStartWithDefaultSignals() {
  // Whatever this program blocks or ignores, a tool starts with the defaults.
  struct sigaction ignore{};
  struct sigaction before{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGQUIT, &ignore, &before);
  // Ignoring a signal applies to the whole process; the guard undoes it also when a check returns
  // early.
  const auto restore = qScopeGuard([&] { ::sigaction(SIGQUIT, &before, nullptr); });
  Result<std::string> status;
  // The mask belongs to a thread and is inherited by what that thread starts, so blocking on a
  // short-lived thread leaves the main thread's mask alone.
  std::thread([&] {
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGINT);
    sigaddset(&quit, SIGTERM);
    ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
    status = runOutput(sh(Context::background(), "grep -E '^Sig(Blk|Ign)' /proc/self/status"));
  }).join();
  QVERIFY(status.has_value());
  // The status file shows the masks as hexadecimal bit sets; all zeros means nothing is blocked or
  // ignored.
  QCOMPARE(*status, std::string("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n"));
}

void ProcessTest::exitedChildWithOpenPipeDoesNotHang() {
  // The child leaves a grandchild that holds the output open for minutes.
  std::atomic<pid_t> grandchild{0};
  // The shell exits at once while the sleep keeps the pipe open, so waiting for the end of the
  // output would take 300 s. The run must give up on the pipe within the 7 s allowed and still
  // count as a success.
  const auto started = std::chrono::steady_clock::now();
  auto r = runStreaming(sh(Context::background(), "sleep 300 & echo $!"),
                        [&](const std::string& l) { grandchild = std::stoi(l); });
  const auto took = std::chrono::steady_clock::now() - started;
  QVERIFY(r.has_value());
  QVERIFY(took < 7s);
  // Has to hold before the kill below, since a pid of 0 there would signal this process's whole
  // group.
  QVERIFY(grandchild > 0);
  ::kill(grandchild, SIGKILL);
}

void ProcessTest::tooLongLineNeverBlocksTheChild() {
  int lines = 0;
  // After the long line the child still writes about 1.3 MB of numbers, far more than a pipe
  // usually holds. Unless the output is read on and dropped after the error, the child would block
  // on the full pipe and never exit.
  auto r = runStreaming(
      sh(Context::background(),
         "echo before; head -c 3000000 /dev/zero | tr '\\0' a; echo; seq 1 200000; echo done"),
      [&](const std::string&) { ++lines; });
  QVERIFY(!r);
  QCOMPARE(r.error().text(), fmt::format("output line longer than {} bytes", maxLineBytes));
  // Only "before" was delivered; neither the long line nor what follows it reaches the handler.
  QCOMPARE(lines, 1);

  // A failing child's own error wins over the reading error.
  auto failed = runStreaming(
      sh(Context::background(), "head -c 3000000 /dev/zero | tr '\\0' a; echo; exit 2"),
      [](const std::string&) {});
  // The long line broke the reading here too, but the exit status says more about why the tool
  // failed.
  QCOMPARE(failed.error().text(), std::string("exit status 2"));
}

QTEST_GUILESS_MAIN(ProcessTest)
#include "tst_process.moc"
