#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vantrel::testing {

// A one-way signal between threads: opened once, from any thread, and waited for by another,
// so that a test acts when something has happened rather than after a guessed pause.
// Threading: open() and waitOpen() may be called from any threads at once.
class Gate {
 public:
  void open() {
    const std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // True once open; false when `limit` passed first (the test then fails, it does not hang).
  bool waitOpen(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace vantrel::testing
