#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace vantrel {

// Turns SIGINT and SIGTERM (on Windows the console's Ctrl+C, break and close events) into one
// call of `onQuit` on the thread that made this object, so that the shutdown runs in order. A
// quit signal after the first, or any once shuttingDown() was called, ends the process at once.
//
// No signal is ever blocked: a thread that blocks signals hands its mask to every process it
// starts (xdg-open, and the browser or file manager that it starts in turn). The handler only
// writes a byte to a pipe that a notifier watches.
//
// Threading: make one, on the UI thread; shuttingDown() may be called from any thread.
class QuitSignals : public QObject {
 public:
  explicit QuitSignals(std::function<void()> onQuit);
  ~QuitSignals() override;
  QuitSignals(const QuitSignals&) = delete;
  QuitSignals& operator=(const QuitSignals&) = delete;

  // The shutdown has begun: from now on a quit signal ends the process at once.
  static void shuttingDown();
  // What a first quit signal does: calls `onQuit`. On this object's thread only.
  void quit();

 private:
  std::function<void()> onQuit_;
  QSocketNotifier* notifier_ = nullptr;
  int pipe_[2] = {-1, -1};
};

}  // namespace vantrel
