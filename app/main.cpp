#include <QCoreApplication>

#include <cstdlib>

#include "app/folders.h"
#include "pipeline/program.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#include <csignal>
#endif

namespace {

#ifdef _WIN32
HANDLE quitEvent = nullptr;

BOOL WINAPI onConsoleEvent(DWORD) {
  SetEvent(quitEvent);
  return TRUE;
}
#endif

// Blocks until the program is asked to quit.
void waitForQuit() {
#ifdef _WIN32
  quitEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
  WaitForSingleObject(quitEvent, INFINITE);
#else
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  int sig = 0;
  sigwait(&quit, &sig);
#endif
}

}  // namespace

int main(int argc, char** argv) {
#ifndef _WIN32
  // Every thread inherits this mask, so the quit signals reach only waitForQuit.
  sigset_t quit;
  sigemptyset(&quit);
  sigaddset(&quit, SIGINT);
  sigaddset(&quit, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &quit, nullptr);
#endif
  QCoreApplication app(argc, argv);
  auto program = vantrel::Program::start(vantrel::configDir());
  waitForQuit();
  if (!program->shutdown()) {
    std::_Exit(0);  // a task that would not stop ends with the process
  }
  return 0;
}
