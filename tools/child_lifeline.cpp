#include "tools/child_lifeline.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

#ifdef __linux__
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif
#endif

namespace vantrel {

#ifdef _WIN32

namespace {

HANDLE newKillOnCloseJob() {
  HANDLE h = CreateJobObjectW(nullptr, nullptr);
  if (h == nullptr) {
    return nullptr;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(h, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
    CloseHandle(h);
    return nullptr;
  }
  return h;
}

}  // namespace

ChildJob::~ChildJob() {
  if (list_ != nullptr) {
    DeleteProcThreadAttributeList(list_);
  }
  if (job_ != nullptr) {
    // What the child left running is let go, not killed.
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    SetInformationJobObject(job_, JobObjectExtendedLimitInformation, &limits, sizeof limits);
    CloseHandle(job_);
  }
}

void ChildJob::apply(QProcess::CreateProcessArguments* args) {
  job_ = newKillOnCloseJob();
  if (job_ == nullptr) {
    return;  // the child still starts, only untied
  }
  SIZE_T size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
  attributes_.resize(size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes_.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) {
    return;
  }
  list_ = list;
  // Created inside the job, so not even a first grandchild can start outside it.
  if (!UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_, sizeof job_,
                                 nullptr, nullptr)) {
    return;
  }
  info_.StartupInfo = *args->startupInfo;
  info_.StartupInfo.cb = sizeof info_;
  info_.lpAttributeList = list_;
  args->startupInfo = &info_.StartupInfo;
  args->flags |= EXTENDED_STARTUPINFO_PRESENT;
}

bool ChildJob::terminate(unsigned exitCode) {
  return job_ != nullptr && list_ != nullptr && TerminateJobObject(job_, exitCode) != 0;
}

#else

namespace {

// Messages to the watcher: a group id to watch, or its negation to forget it.
using Message = std::int32_t;
constexpr size_t maxWatchedGroups = 4096;

void closeAllBut(int keep, int openMax) {
#if defined(__linux__) && defined(SYS_close_range)
  if (keep > 0 && ::syscall(SYS_close_range, 0u, static_cast<unsigned>(keep - 1), 0u) == 0 &&
      ::syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u) == 0) {
    return;
  }
#endif
  for (int fd = 0; fd < openMax; ++fd) {
    if (fd != keep) {
      ::close(fd);
    }
  }
}

// The watcher, in a process of its own; only async-signal-safe calls, as it was forked from a
// program with threads.
[[noreturn]] void watch(int in, int openMax) {
  // A session of its own: the terminal's Ctrl+C or hang-up is for the program, not for it.
  ::setsid();
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
    ::sigaction(sig, &ignore, nullptr);
  }
  // Held descriptors would keep the program's pipes, sockets and files open.
  closeAllBut(in, openMax);
  Message groups[maxWatchedGroups];
  size_t count = 0;
  Message m = 0;
  size_t got = 0;  // bytes of `m` read so far
  for (;;) {
    const ssize_t n = ::read(in, reinterpret_cast<char*>(&m) + got, sizeof m - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;  // the program is gone
    }
    got += static_cast<size_t>(n);
    if (got < sizeof m) {
      continue;
    }
    got = 0;
    if (m > 0 && count < maxWatchedGroups) {
      groups[count++] = m;
    } else if (m < 0) {
      for (size_t i = 0; i < count; ++i) {
        if (groups[i] == -m) {
          groups[i] = groups[--count];
          break;
        }
      }
    }
  }
  for (size_t i = 0; i < count; ++i) {
    ::kill(-groups[i], SIGKILL);
  }
  ::_exit(0);
}

// A connected pair whose program end is not inherited and never raises SIGPIPE.
bool openChannel(int fds[2]) {
#ifdef __linux__
  return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0;
#else
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
    return false;
  }
  const int on = 1;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  ::setsockopt(fds[1], SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
  return true;
#endif
}

// Starts the watcher; the channel end to write to, or -1.
int startWatcher() {
  int fds[2];
  if (!openChannel(fds)) {
    return -1;
  }
  rlimit files{};
  const int openMax = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < 65536
                          ? static_cast<int>(files.rlim_cur)
                          : 65536;
  // Forked twice, so that the watcher is nobody's child to reap.
  const pid_t middle = ::fork();
  if (middle == 0) {
    if (::fork() == 0) {
      watch(fds[0], openMax);
    }
    ::_exit(0);
  }
  ::close(fds[0]);
  if (middle < 0) {
    ::close(fds[1]);
    return -1;
  }
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return fds[1];
}

int watcherChannel() {
  static const int fd = startWatcher();
  return fd;
}

void send(int fd, Message m) noexcept {
  // Four bytes go whole, never mixed with another thread's; a watcher that is gone is no
  // reason to die of SIGPIPE.
#ifdef MSG_NOSIGNAL
  constexpr int flags = MSG_NOSIGNAL;
#else
  constexpr int flags = 0;
#endif
  while (::send(fd, &m, sizeof m, flags) < 0 && errno == EINTR) {
  }
}

}  // namespace

ChildTie ChildTie::prepare() {
  return {static_cast<std::int32_t>(::getpid()), watcherChannel()};
}

void ChildTie::inChild() const noexcept {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction byDefault{};
  byDefault.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) {
      ::sigaction(sig, &byDefault, nullptr);  // an ignored signal would stay ignored after exec
    }
  }
  ::setsid();
  if (watcher >= 0) {
    send(watcher, static_cast<Message>(::getpid()));
  }
#ifdef __linux__
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() != parent) {
    ::_exit(127);  // the program died before the tie was made
  }
#endif
}

void forgetChildGroup(std::int64_t pgid) {
  if (const int fd = watcherChannel(); fd >= 0 && pgid > 0) {
    send(fd, static_cast<Message>(-pgid));
  }
}

#endif

}  // namespace vantrel
