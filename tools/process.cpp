#include "tools/process.h"

#include <QEventLoop>
#include <QFileInfo>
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

Command newCommand(const Context& ctx, std::string program, std::vector<std::string> args) {
  return Command{ctx, std::move(program), std::move(args), cancelWaitDelay};
}

// "15 minutes", "1 second", "250 ms".
std::string spokenDuration(std::chrono::milliseconds d) {
  auto count = [](long long n, std::string_view unit) {
    return fmt::format("{} {}{}", n, unit, n == 1 ? "" : "s");
  };
  if (d.count() % 60000 == 0) {
    return count(d.count() / 60000, "minute");
  }
  if (d.count() % 1000 == 0) {
    return count(d.count() / 1000, "second");
  }
  return fmt::format("{} ms", d.count());
}

namespace {

enum class Mode { streaming, captureStderr, output, combined };

// The program to start: a bare name is searched on the PATH now, so a tool installed while the
// program runs is found by the next command.
Result<QString> locate(const std::string& program) {
  if (program.empty()) {
    return Unexpected(wrapf(errStartFailed, "exec: no command"));
  }
  QString name = QString::fromStdString(program);
  if (pathFromUtf8(program).has_parent_path()) {
    return name;
  }
  QString found = QStandardPaths::findExecutable(name);
  if (found.isEmpty()) {
    return Unexpected(
        wrapf(errStartFailed, "exec: {}: executable file not found in $PATH", quoted(program)));
  }
  return found;
}

std::string signalName(int sig) {
#ifdef Q_OS_WIN
  return std::to_string(sig);
#else
  const char* name = ::strsignal(sig);
  return name != nullptr ? lowerFirst(name) : std::to_string(sig);
#endif
}

#ifndef Q_OS_WIN
// Ends the child and everything it started.
void killGroup(QProcess& proc) {
  const qint64 pid = proc.processId();
  if (pid <= 0) {
    return;
  }
  // The child leads its own session, so its process group holds its descendants.
  if (::kill(-static_cast<pid_t>(pid), SIGKILL) != 0) {
    proc.kill();
  }
}
#endif

// Standard error within the limits of stderrTailBytes and stderrErrorLinesBytes.
class BoundedErrorOutput {
 public:
  void append(const char* data, size_t n) {
    tail_.append(data, n);
    if (tail_.size() > 2 * stderrTailBytes) {  // shed in large steps, not at every read
      shed();
    }
  }

  std::string take() {
    if (tail_.size() > stderrTailBytes) {
      shed();
    }
    if (leftOut_ == 0) {
      return std::move(errorLines_) + tail_;
    }
    return errorLines_ + fmt::format("[{} bytes of error output left out]\n", leftOut_) + tail_;
  }

 private:
  static bool speaksOfError(std::string_view line) {
    const std::string lower = asciiLower(line);
    return lower.find("error") != std::string::npos || lower.find("invalid") != std::string::npos;
  }

  // Moves whole lines out of the tail until it holds at most stderrTailBytes; a line longer than
  // that is cut.
  void shed() {
    const size_t over = tail_.size() - stderrTailBytes;
    const size_t newline = tail_.find('\n', over - 1);
    const size_t cut = newline == std::string::npos ? over : newline + 1;
    size_t kept = 0;
    for (const auto line : splitOn(std::string_view(tail_).substr(0, cut), '\n')) {
      if (speaksOfError(line) &&
          errorLines_.size() + stderrErrorLineBytes <= stderrErrorLinesBytes) {
        const auto part = line.substr(0, stderrErrorLineBytes);
        errorLines_.append(part).append("\n");
        kept += part.size() + 1;
      }
    }
    leftOut_ += cut - std::min(cut, kept);
    tail_.erase(0, cut);
  }

  std::string errorLines_;  // from before the tail
  std::string tail_;
  size_t leftOut_ = 0;
};

struct Outcome {
  std::optional<Error> runErr;     // start or exit failure
  std::optional<Error> readerErr;  // a line too long
  bool started = false;
  std::string captured;
  BoundedErrorOutput errors;  // standard error, when it is read apart
};

Outcome run(const Command& cmd, Mode mode, const LineHandler* handler) {
  Outcome out;
  auto program = locate(cmd.program);
  if (!program) {
    out.runErr = program.error();
    return out;
  }
  if (cmd.ctx.done()) {
    out.runErr = cmd.ctx.err();
    return out;
  }

  QEventLoop loop;
#ifdef Q_OS_WIN
  ChildJob job;  // outlives the child
#endif
  QProcess proc;
  proc.setProgram(*program);
  QStringList args;
  for (const auto& a : cmd.args) {
    args << QString::fromStdString(a);
  }
  proc.setArguments(args);
#ifdef Q_OS_WIN
  proc.setCreateProcessArgumentsModifier([&job](QProcess::CreateProcessArguments* a) {
    a->flags |= CREATE_NO_WINDOW;
    job.apply(a);
  });
  // The exit code QProcess itself gives a process it kills, which it reports as a crash.
  auto killTree = [&job](QProcess& child) {
    if (!job.terminate(0xf291)) {
      child.kill();
    }
  };
#else
  proc.setChildProcessModifier([tie = ChildTie::prepare()] { tie.inChild(); });
  auto killTree = [](QProcess& child) { killGroup(child); };
#endif
  proc.setProcessChannelMode(mode == Mode::streaming || mode == Mode::combined
                                 ? QProcess::MergedChannels
                                 : QProcess::SeparateChannels);
  if (mode == Mode::captureStderr && handler == nullptr) {
    proc.setStandardOutputFile(QProcess::nullDevice());
  }
  if (mode == Mode::output) {
    proc.setStandardErrorFile(QProcess::nullDevice());
  }
  proc.setStandardInputFile(QProcess::nullDevice());

  std::optional<LineSplitter> splitter;
  if (handler != nullptr) {
    splitter.emplace(*handler);
  }
  // Any output restarts the silence limit.
  QTimer silence;
  silence.setSingleShot(true);
  QTimer quiet;
  quiet.setSingleShot(true);
  bool silent = false;
  auto heard = [&] {
    if (cmd.silenceLimit.count() > 0 && !silent) {
      silence.start(cmd.silenceLimit);
    }
    if (cmd.quietNotice.count() > 0 && cmd.onQuiet && !silent) {
      quiet.start(cmd.quietNotice);
    }
  };
  auto readStdout = [&] {
    heard();
    const QByteArray data = proc.readAllStandardOutput();
    if (splitter) {
      splitter->feed(data.constData(), static_cast<size_t>(data.size()));
    } else {
      out.captured.append(data.constData(), static_cast<size_t>(data.size()));
    }
  };
  auto readStderr = [&] {
    heard();
    const QByteArray data = proc.readAllStandardError();
    out.errors.append(data.constData(), static_cast<size_t>(data.size()));
  };
  QObject::connect(&proc, &QProcess::readyReadStandardOutput, &loop, readStdout);
  QObject::connect(&proc, &QProcess::readyReadStandardError, &loop, readStderr);

  bool finished = false;
  bool failedToStart = false;
  bool cancelled = false;
  QObject::connect(&proc, &QProcess::finished, &loop, [&] {
    finished = true;
    loop.quit();
  });
  QObject::connect(&proc, &QProcess::errorOccurred, &loop, [&](QProcess::ProcessError e) {
    if (e == QProcess::FailedToStart) {
      failedToStart = true;
      loop.quit();
    }
  });

  QTimer giveUp;
  giveUp.setSingleShot(true);
  QObject::connect(&giveUp, &QTimer::timeout, &loop, [&] {
    proc.kill();
    loop.quit();
  });
  QObject::connect(&quiet, &QTimer::timeout, &loop, [&] { cmd.onQuiet(); });
  QObject::connect(&silence, &QTimer::timeout, &loop, [&] {
    silent = true;
    quiet.stop();
    killTree(proc);
    giveUp.start(cmd.waitDelay);
  });

  proc.start();
  out.started = !failedToStart;
  [[maybe_unused]] const qint64 pid = proc.processId();  // known at once, even if exec fails
  heard();

  // Registered after the start so that it always finds a process id; destroyed before `proc`.
  CancelRegistration onCancel =
      cmd.ctx.onCancel([&proc, &cancelled, &giveUp, &quiet, &cmd, &killTree] {
        QMetaObject::invokeMethod(
            &proc,
            [&proc, &cancelled, &giveUp, &quiet, &cmd, &killTree] {
              cancelled = true;
              quiet.stop();
              killTree(proc);
              giveUp.start(cmd.waitDelay);
            },
            Qt::QueuedConnection);
      });

  if (!finished && !failedToStart) {
    loop.exec();
  }
  onCancel.reset();
#ifndef Q_OS_WIN
  forgetChildGroup(pid);
#endif

  if (failedToStart) {
    out.started = false;
    std::string reason = proc.errorString().toStdString();
    if (const auto colon = reason.rfind(": "); colon != std::string::npos) {
      reason.erase(0, colon + 2);
    }
    out.runErr = wrapf(errStartFailed, "fork/exec {}: {}", cmd.program, lowerFirst(reason));
    return out;
  }
  if (finished) {
    readStdout();
    if (mode == Mode::captureStderr) {
      readStderr();
    }
  }
  if (splitter) {
    if (auto r = splitter->finish(); !r) {
      out.readerErr = r.error();
    }
  }
  if (silent && !cancelled) {
    out.runErr = wrapf(errSilent, "no output for {}", spokenDuration(cmd.silenceLimit));
  } else if (!finished) {
    // The child outlived the wait delay after a cancel.
    out.runErr = Error::wrap(cmd.ctx.err().value_or(errCanceled), "signal: killed");
  } else if (proc.exitStatus() == QProcess::CrashExit) {
    const std::string text = "signal: " + signalName(proc.exitCode());
    out.runErr = cancelled ? Error::wrap(cmd.ctx.err().value_or(errCanceled), text) : Error(text);
  } else if (proc.exitCode() != 0) {
    out.runErr = cancelled ? Error::wrap(cmd.ctx.err().value_or(errCanceled),
                                         fmt::format("exit status {}", proc.exitCode()))
                           : Error::exitStatus(proc.exitCode());
  }
  return out;
}

}  // namespace

Result<void> runStreaming(const Command& cmd, const LineHandler& handler) {
  if (!cmd.valid() || !handler) {
    return Unexpected(Error("missing command or line handler"));
  }
  Outcome o = run(cmd, Mode::streaming, &handler);
  if (o.runErr) {
    return Unexpected(*o.runErr);
  }
  if (o.readerErr) {
    return Unexpected(*o.readerErr);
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
  if (!o.started) {
    return Unexpected(*o.runErr);
  }
  output = o.errors.take();
  if (auto err = o.runErr ? o.runErr : o.readerErr) {
    return Unexpected(*err);
  }
  return {};
}

Result<std::string> runOutput(const Command& cmd) {
  if (!cmd.valid()) {
    return Unexpected(Error("missing command"));
  }
  Outcome o = run(cmd, Mode::output, nullptr);
  if (o.runErr) {
    return Unexpected(*o.runErr);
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
  if (o.runErr) {
    return Unexpected(*o.runErr);
  }
  return {};
}

}  // namespace vantrel
