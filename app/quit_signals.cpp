/*
 * Hands a quit request from a signal handler, or from the separate thread on which Windows calls
 * console handlers, to the thread of the QuitSignals object. On POSIX systems the handler writes
 * to a pipe that a QSocketNotifier watches in the event loop; on Windows a queued call goes
 * through the event loop. Either handler first swaps `quitting` to true, and one that finds it
 * true already ends the process instead.
 */
#include "app/quit_signals.h"

#include <QSocketNotifier>

#include <atomic>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>
#endif

namespace vantrel {

namespace {

// Lock-free, so the handlers may touch them.
std::atomic<bool> quitting{false};
std::atomic<QuitSignals*> current{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

#ifdef _WIN32

BOOL WINAPI onConsoleEvent(DWORD) {
  if (quitting.exchange(true)) {
    TerminateProcess(GetCurrentProcess(), 130);  // asked again while quitting
  }
  if (QuitSignals* q = current.load()) {
    QMetaObject::invokeMethod(q, [q] { q->quit(); }, Qt::QueuedConnection);
  }
  return TRUE;
}

#else

std::atomic<int> wakeFd{-1};
constexpr int quitSignals[] = {SIGINT, SIGTERM};

void onSignal(int sig) {
  // The interrupted code may be about to read errno, which write() can change, so it is put back
  // on return.
  const int saved = errno;
  if (quitting.exchange(true)) {
    // Asked again while quitting: the default action ends the process once this returns.
    struct sigaction byDefault{};
    byDefault.sa_handler = SIG_DFL;
    ::sigaction(sig, &byDefault, nullptr);
    ::raise(sig);
  } else if (const int fd = wakeFd.load(); fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
  }
  errno = saved;
}

#endif

}  // namespace

QuitSignals::QuitSignals(std::function<void()> onQuit) : onQuit_(std::move(onQuit)) {
  current.store(this);
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
#else
  if (::pipe(pipe_) != 0) {
    pipe_[0] = pipe_[1] = -1;
  }
  // Non-blocking: a full pipe cannot hang the handler, and the read loop below ends once the pipe
  // is empty.
  for (const int fd : pipe_) {
    if (fd >= 0) {
      ::fcntl(fd, F_SETFD, FD_CLOEXEC);
      ::fcntl(fd, F_SETFL, O_NONBLOCK);
    }
  }
  if (pipe_[0] >= 0) {
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
      char buf[16];
      while (::read(pipe_[0], buf, sizeof buf) > 0) {
      }
      quit();
    });
    wakeFd.store(pipe_[1]);
  }
  struct sigaction action{};
  action.sa_handler = onSignal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (const int sig : quitSignals) {
    ::sigaction(sig, &action, nullptr);
  }
#endif
}

QuitSignals::~QuitSignals() {
#ifdef _WIN32
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
#else
  struct sigaction byDefault{};
  byDefault.sa_handler = SIG_DFL;
  for (const int sig : quitSignals) {
    ::sigaction(sig, &byDefault, nullptr);
  }
  // Cleared before the pipe is closed, so that a handler that loads it from now on finds no
  // descriptor to write to.
  wakeFd.store(-1);
  for (const int fd : pipe_) {
    if (fd >= 0) {
      ::close(fd);
    }
  }
#endif
  current.store(nullptr);
}

void QuitSignals::shuttingDown() {
  quitting.store(true);
}

void QuitSignals::quit() {
  if (onQuit_) {
    onQuit_();
  }
}

}  // namespace vantrel
