/*
 * Runs a child process to its end on the calling thread. Each public run checks its command, then
 * run() finds the program and hands it to a ChildRun, whose exec() starts the child and drives it
 * with a local event loop. Output goes to the line splitter or a buffer and restarts the silence
 * timers. Silence or a cancel kills the tree and starts a last, limited wait; finish() stops the
 * loop. Then ending() gathers how the run ended and runError() picks the one error to report.
 */
#include "tools/process.h"
#include "tools/process_internal.h"

#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <csignal>
#endif

#include "app/fs.h"
#include "app/text.h"
#include "tools/child_lifeline.h"

namespace vantrel {

const Error errStartFailed("the program could not be started");
const Error errSilent("no output");

// The silence limit and the quiet notice stay at zero, which means off, until the caller sets
// them.
Command newCommand(const Context& ctx, std::string program, std::vector<std::string> args) {
  return Command{ctx, std::move(program), std::move(args), cancelWaitDelay};
}

// "15 minutes", "1 second", "250 ms".
std::string spokenDuration(std::chrono::milliseconds d) {
  auto count = [](long long n, std::string_view unit) {
    return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
  };
  // The largest unit that divides evenly wins, so nothing is rounded: 90000 ms is "90 seconds" and
  // 1500 ms stays "1500 ms".
  if (d.count() % 60000 == 0) {
    return count(d.count() / 60000, "minute");
  }
  if (d.count() % 1000 == 0) {
    return count(d.count() / 1000, "second");
  }
  return fmt::format("{} ms", d.count());
}

Result<std::string> locateProgram(const std::string& program) {
  if (program.empty()) {
    return Unexpected(wrapf(errStartFailed, "exec: no command"));
  }
  // A program given with a directory is not looked up; if it does not exist, the start itself
  // fails and startError() words it.
  if (pathFromUtf8(program).has_parent_path()) {
    return program;
  }
  const QString found = QStandardPaths::findExecutable(QString::fromStdString(program));
  if (found.isEmpty()) {
    return Unexpected(wrapf(errStartFailed,
                            "could not find the program {}: it is not installed, or not on the "
                            "search path",
                            quoted(program)));
  }
  return found.toStdString();
}

Error startError(const std::string& program, const std::string& systemText) {
  // QProcess puts its own words before the system's: "execve: No such file or directory".
  std::string reason = systemText;
  if (const auto colon = reason.rfind(": "); colon != std::string::npos) {
    reason.erase(0, colon + 2);
  }
  return wrapf(errStartFailed, "fork/exec {}: {}", program, lowerFirst(reason));
}

namespace {

std::string signalName(int sig) {
#ifdef Q_OS_WIN
  return std::to_string(sig);
#else
  const char* name = ::strsignal(sig);
  return name != nullptr ? lowerFirst(name) : std::to_string(sig);
#endif
}

}  // namespace

std::optional<Error> runError(const RunEnd& end, std::chrono::milliseconds silenceLimit) {
  const bool cancelled = end.stop == RunStop::cancel;
  // Comes first because the runner killed this child itself; the checks below would report only
  // the signal.
  if (end.stop == RunStop::silence) {
    return wrapf(errSilent, "no output for {}", spokenDuration(silenceLimit));
  }
  // The wait delay ran out before the child was reaped, so there is no exit status to read.
  // Silence was handled above, which leaves a cancel as the cause.
  if (!end.reaped) {
    return Error::wrap(end.cancelCause, "signal: killed");
  }
  if (end.crashed) {
    // For a crash on Unix, QProcess gives the signal number as the exit code, so 9 reads "signal:
    // killed".
    const std::string text = "signal: " + signalName(end.exitCode);
    return cancelled ? Error::wrap(end.cancelCause, text) : Error(text);
  }
  if (end.exitCode != 0) {
    return cancelled ? Error::wrap(end.cancelCause, fmt::format("exit status {}", end.exitCode))
                     : Error::exitStatus(end.exitCode);
  }
  // Reached only with exit status 0: a child that finished well just as a cancel came counts as a
  // success, and an overlong line is reported only when nothing worse happened.
  return end.lineError;
}

namespace {

// Streaming and combined merge both streams into standard output; captureStderr reads standard
// error apart; output discards it.
enum class Mode { streaming, captureStderr, output, combined };

struct Outcome {
  bool started = false;
  std::optional<Error> err;
  std::string captured;       // standard output, when no handler takes it
  BoundedErrorOutput errors;  // standard error, when it is read apart
};

// One child from its start to its end, driven by a local event loop on the calling thread.
// States: running, then ending once the runner has killed the tree (the silence limit or the
// context) and waits at most the command's wait delay, then done. finish() is the only way to
// done; whatever arrives after it (a late cancel, a timer) is ignored.
class ChildRun : public QObject {
 public:
  ChildRun(const Command& cmd, Mode mode, const LineHandler* handler);
  Outcome exec(const QString& program);

 private:
  enum class State { running, ending, done };
  enum class Reason { exited, failedToStart, gaveUp };

  void configure(const QString& program);
  void heard();
  void readStdout();
  void readStderr();
  // Kills the tree and gives the child the wait delay to be reaped.
  void endChild(RunStop why);
  void finish(Reason reason);
  void killTree();
  RunEnd ending();

  const Command& cmd_;
  Mode mode_;
  State state_ = State::running;
  Reason reason_ = Reason::exited;
  RunStop stop_ = RunStop::none;
  Outcome out_;
  std::optional<LineSplitter> splitter_;
  QEventLoop loop_;
#ifdef Q_OS_WIN
  ChildJob job_;  // outlives the child
#endif
  QProcess proc_;
  QTimer silence_;  // any output restarts it
  QTimer quiet_;
  QTimer giveUp_;
  // Last, so that it goes first: no cancel is posted to a run being destroyed.
  CancelRegistration onCancel_;
};

ChildRun::ChildRun(const Command& cmd, Mode mode, const LineHandler* handler)
    : cmd_(cmd), mode_(mode) {
  if (handler != nullptr) {
    splitter_.emplace(*handler);
  }
  for (QTimer* t : {&silence_, &quiet_, &giveUp_}) {
    t->setSingleShot(true);
  }
  connect(&silence_, &QTimer::timeout, this, [this] { endChild(RunStop::silence); });
  // The timer is single-shot and only heard() starts it again, so one stretch of silence gives one
  // notice.
  connect(&quiet_, &QTimer::timeout, this, [this] {
    if (state_ == State::running) {
      cmd_.onQuiet();
    }
  });
  connect(&giveUp_, &QTimer::timeout, this, [this] {
    proc_.kill();
    finish(Reason::gaveUp);
  });
  connect(&proc_, &QProcess::readyReadStandardOutput, this, [this] { readStdout(); });
  connect(&proc_, &QProcess::readyReadStandardError, this, [this] { readStderr(); });
  connect(&proc_, &QProcess::finished, this, [this] { finish(Reason::exited); });
  // Only a failed start is handled here, since QProcess emits no finished signal for it. After a
  // crash finished does come, and ending the run here as well would give the wrong reason.
  connect(&proc_, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      finish(Reason::failedToStart);
    }
  });
}

void ChildRun::configure(const QString& program) {
  proc_.setProgram(program);
  QStringList args;
  for (const auto& a : cmd_.args) {
    args << QString::fromStdString(a);
  }
  proc_.setArguments(args);
#ifdef Q_OS_WIN
  proc_.setCreateProcessArgumentsModifier([this](QProcess::CreateProcessArguments* a) {
    a->flags |= CREATE_NO_WINDOW;
    job_.apply(a);
  });
#else
  // prepare() runs here in the parent, while the lambda is built; only inChild() runs after the
  // fork, where few calls are allowed.
  proc_.setChildProcessModifier([tie = ChildTie::prepare()] { tie.inChild(); });
#endif
  const bool merged = mode_ == Mode::streaming || mode_ == Mode::combined;
  proc_.setProcessChannelMode(merged ? QProcess::MergedChannels : QProcess::SeparateChannels);
  // With no handler the output would pile up in captured, so the system discards it instead.
  if (mode_ == Mode::captureStderr && !splitter_) {
    proc_.setStandardOutputFile(QProcess::nullDevice());
  }
  if (mode_ == Mode::output) {
    proc_.setStandardErrorFile(QProcess::nullDevice());
  }
  // A tool that asks a question reads end of file at once instead of waiting for an answer.
  proc_.setStandardInputFile(QProcess::nullDevice());
}

Outcome ChildRun::exec(const QString& program) {
  configure(program);
  proc_.start();
  // Saved now because processId() returns 0 once the child has ended, and the group must still be
  // forgotten then.
  [[maybe_unused]] const qint64 pid = proc_.processId();  // known at once, even if exec fails
  heard();
  // Registered after the start so that it always finds a process id.
  onCancel_ = cmd_.ctx.onCancel([this] {
    // The cancel may come from another thread; queuing it makes endChild() run on this one, so the
    // state needs no lock.
    QMetaObject::invokeMethod(this, [this] { endChild(RunStop::cancel); }, Qt::QueuedConnection);
  });
  // A start can fail before the loop runs, and a quit() sent before exec() has no effect, so
  // entering the loop then would block for good.
  if (state_ != State::done) {
    loop_.exec();
  }
  onCancel_.reset();
#ifndef Q_OS_WIN
  // Done before the failed-start return below, because the child registers its group before exec
  // and so may have done it even when exec fails.
  forgetChildGroup(pid);
#endif
  if (reason_ == Reason::failedToStart) {
    out_.err = startError(cmd_.program, proc_.errorString().toStdString());
    return std::move(out_);
  }
  out_.started = true;
  // Takes what was still buffered when the child ended. It must come before ending(), which closes
  // the splitter and delivers the last unfinished line.
  if (reason_ == Reason::exited) {
    readStdout();
    if (mode_ == Mode::captureStderr) {
      readStderr();
    }
  }
  out_.err = runError(ending(), cmd_.silenceLimit);
  return std::move(out_);
}

RunEnd ChildRun::ending() {
  RunEnd end;
  end.reaped = reason_ == Reason::exited;
  end.crashed = proc_.exitStatus() == QProcess::CrashExit;
  end.exitCode = proc_.exitCode();
  end.stop = stop_;
  end.cancelCause = cmd_.ctx.err().value_or(errCanceled);
  if (splitter_) {
    if (auto r = splitter_->finish(); !r) {
      end.lineError = r.error();
    }
  }
  return end;
}

void ChildRun::heard() {
  // Output can still arrive after the kill, and the last reads come after the end; neither may
  // start the stopped timers again.
  if (state_ != State::running) {
    return;
  }
  if (cmd_.silenceLimit.count() > 0) {
    silence_.start(cmd_.silenceLimit);
  }
  if (cmd_.quietNotice.count() > 0 && cmd_.onQuiet) {
    quiet_.start(cmd_.quietNotice);
  }
}

void ChildRun::readStdout() {
  heard();
  const QByteArray data = proc_.readAllStandardOutput();
  if (splitter_) {
    splitter_->feed(data.constData(), static_cast<size_t>(data.size()));
  } else {
    out_.captured.append(data.constData(), static_cast<size_t>(data.size()));
  }
}

void ChildRun::readStderr() {
  heard();
  const QByteArray data = proc_.readAllStandardError();
  out_.errors.append(data.constData(), static_cast<size_t>(data.size()));
}

void ChildRun::endChild(RunStop why) {
  if (state_ == State::done) {
    return;
  }
  // A cancel replaces an earlier silence, but silence never replaces a cancel, so a run the caller
  // gave up is reported as cancelled.
  if (why == RunStop::cancel || stop_ == RunStop::none) {
    stop_ = why;
  }
  state_ = State::ending;
  silence_.stop();
  quiet_.stop();
  killTree();
  giveUp_.start(cmd_.waitDelay);
}

void ChildRun::killTree() {
#ifdef Q_OS_WIN
  // The exit code QProcess itself gives a process it kills, which it reports as a crash.
  if (!job_.terminate(0xf291)) {
    proc_.kill();
  }
#else
  // The pid must be above 0, since kill() with 0 would signal this program's own group. If the
  // group cannot be signalled, for example because the child has not made it yet, the direct child
  // is killed alone.
  const qint64 pid = proc_.processId();
  // The child leads its own session, so its process group holds its descendants.
  if (pid > 0 && ::kill(-static_cast<pid_t>(pid), SIGKILL) != 0) {
    proc_.kill();
  }
#endif
}

// The first reason stands: when the child is reaped just before the wait delay runs out, the later
// timer changes nothing.
void ChildRun::finish(Reason reason) {
  if (state_ == State::done) {
    return;
  }
  state_ = State::done;
  reason_ = reason;
  silence_.stop();
  quiet_.stop();
  giveUp_.stop();
  loop_.quit();
}

Outcome run(const Command& cmd, Mode mode, const LineHandler* handler) {
  Outcome unstarted;
  auto program = locateProgram(cmd.program);
  if (!program) {
    unstarted.err = program.error();
    return unstarted;
  }
  // Checked after the search, so a missing tool is reported as such even when the context has
  // already ended.
  if (cmd.ctx.done()) {
    unstarted.err = cmd.ctx.err();
    return unstarted;
  }
  ChildRun child(cmd, mode, handler);
  return child.exec(QString::fromStdString(*program));
}

}  // namespace

Result<void> runStreaming(const Command& cmd, const LineHandler& handler) {
  if (!cmd.valid() || !handler) {
    return Unexpected(Error("missing command or line handler"));
  }
  if (Outcome o = run(cmd, Mode::streaming, &handler); o.err) {
    return Unexpected(*o.err);
  }
  return {};
}

Result<void> runCapturingStderr(const Command& cmd, const LineHandler& handler,
                                std::string& output) {
  output.clear();
  if (!cmd.valid()) {
    return Unexpected(Error("missing command"));
  }
  Outcome o = run(cmd, Mode::captureStderr, handler ? &handler : nullptr);
  // A child that never started leaves output empty; after any other failure it holds what the tool
  // wrote.
  if (o.started) {
    output = o.errors.take();
  }
  if (o.err) {
    return Unexpected(*o.err);
  }
  return {};
}

Result<std::string> runOutput(const Command& cmd) {
  if (!cmd.valid()) {
    return Unexpected(Error("missing command"));
  }
  Outcome o = run(cmd, Mode::output, nullptr);
  // Partial output is dropped on failure; runCombinedOutput() hands it over instead.
  if (o.err) {
    return Unexpected(*o.err);
  }
  return std::move(o.captured);
}

Result<void> runCombinedOutput(const Command& cmd, std::string& output) {
  output.clear();
  if (!cmd.valid()) {
    return Unexpected(Error("missing command"));
  }
  Outcome o = run(cmd, Mode::combined, nullptr);
  output = std::move(o.captured);
  if (o.err) {
    return Unexpected(*o.err);
  }
  return {};
}

}  // namespace vantrel
