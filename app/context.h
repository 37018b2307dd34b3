#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/error.h"

namespace vantrel {

namespace testing {
struct ContextPeer;
}

using CancelFunc = std::function<void()>;
// One progress report: the line the user reads and, where the tool tells, how far it has come.
struct Progress {
  std::string text;
  std::optional<double> percent;  // 0 to 100
  std::optional<double> secondsLeft;
  // What the report is about where a tool works through several things, as a VOD's id; empty
  // otherwise.
  std::string item = {};
  // A listener that wants only the line takes the report as its text.
  operator const std::string&() const { return text; }  // NOLINT(google-explicit-constructor)
};

using ProgressReporter = std::function<void(const Progress&)>;

namespace detail {
struct CancelState;
}

// Keeps an onCancel callback registered; destroying it unregisters the callback and, if the
// callback is running on another thread at that moment, waits for it to finish.
class CancelRegistration {
 public:
  CancelRegistration() = default;
  CancelRegistration(std::weak_ptr<detail::CancelState> state, std::uint64_t id)
      : state_(std::move(state)), id_(id) {}
  CancelRegistration(CancelRegistration&& other) noexcept;
  CancelRegistration& operator=(CancelRegistration&& other) noexcept;
  CancelRegistration(const CancelRegistration&) = delete;
  CancelRegistration& operator=(const CancelRegistration&) = delete;
  ~CancelRegistration() { reset(); }
  void reset();
  bool registered() const { return id_ != 0; }

 private:
  std::weak_ptr<detail::CancelState> state_;
  std::uint64_t id_ = 0;
};

// A cheap, copyable handle to a cancellation scope with an optional deadline and an optional
// progress reporter. A default-constructed Context is "missing": valid() is false.
//
// Threading: a Context may be copied to and used from any thread, and cancelled from any. onCancel
// callbacks run on the thread that ends the context (or at once on the registering thread);
// the progress reporter runs on the thread that reports.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  Context() = default;

  static Context background();
  // A child that ends when `cancel_` is called or the parent ends.
  static std::pair<Context, CancelFunc> withCancel(const Context& parent);
  // A child that also ends with errDeadlineExceeded once `timeout` has passed.
  static std::pair<Context, CancelFunc> withTimeout(const Context& parent,
                                                    std::chrono::milliseconds timeout);

  bool valid() const { return state_ != nullptr; }
  explicit operator bool() const { return valid(); }

  bool done() const;
  // errCanceled or errDeadlineExceeded once done, nothing before.
  std::optional<Error> err() const;

  // Runs `fn` once when the context ends, at once (on this thread) if it already has.
  [[nodiscard]] CancelRegistration onCancel(const std::function<void()>& fn) const;

  // Blocks until the context ends or `timeout` passes; true when the context ended.
  bool waitFor(std::chrono::milliseconds timeout) const;
  // Waits on `cv` until `pred` holds or the context ends; true when `pred` holds. The lock must
  // be the one that guards what `pred` reads.
  template <class Pred>
  bool waitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                 Pred pred) const {
    return waitOn(lock, cv, std::nullopt, std::move(pred));
  }

  // As waitUntil, giving up after `timeout`; true when `pred` holds.
  template <class Pred>
  bool waitUntilFor(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
                    std::chrono::milliseconds timeout, Pred pred) const {
    return waitOn(lock, cv, Clock::now() + timeout, std::move(pred));
  }

  const ProgressReporter* progress() const { return progress_.get(); }
  // How long a tool that reports as it works may stay silent before it counts as hung; none
  // when the tool's own default applies (only tests set one, through their peer).
  std::optional<std::chrono::milliseconds> silenceLimit() const { return silenceLimit_; }

 private:
  friend Context withProgress(const Context& ctx, ProgressReporter reporter);
  friend struct testing::ContextPeer;
  using State = detail::CancelState;
  explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}

  // Registers `fn` unless the context has already ended; never runs it on this thread.
  CancelRegistration listen(std::function<void()> fn) const;

  // The standard waits that take a stop token are not used: in the Windows build's standard
  // library, the atomic wait under a stop callback's removal can miss its wake-up and hang. A
  // cancel wakes this wait through a mutex of its own, taken before the caller's lock is given
  // up, so neither a cancel nor a notify of `cv` can slip in unseen.
  template <class Pred>
  bool waitOn(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv,
              std::optional<Clock::time_point> until, Pred pred) const {
    std::mutex wakeMu;
    const CancelRegistration woken = listen([&wakeMu, &cv] {
      {
        const std::lock_guard hold(wakeMu);
      }
      cv.notify_all();
    });
    while (!pred()) {
      std::unique_lock wake(wakeMu);
      if (done()) {
        return false;
      }
      BothLocks both{lock, wake};
      if (!until) {
        cv.wait(both);
      } else if (cv.wait_until(both, *until) == std::cv_status::timeout) {
        return pred();
      }
    }
    return true;
  }

  // Given up together inside a condition wait; taken back as the caller's lock alone.
  struct BothLocks {
    std::unique_lock<std::mutex>& caller;
    std::unique_lock<std::mutex>& wake;
    void unlock() {
      caller.unlock();
      wake.unlock();
    }
    void lock() { caller.lock(); }
  };

  std::shared_ptr<State> state_;
  std::shared_ptr<const ProgressReporter> progress_;
  std::optional<std::chrono::milliseconds> silenceLimit_;
};

// The context carrying `reporter`; `ctx` unchanged when either is missing.
Context withProgress(const Context& ctx, ProgressReporter reporter);
bool hasProgress(const Context& ctx);
// Calls the context's reporter with `text`, on the caller's thread, when it has one.
void reportProgress(const Context& ctx, const std::string& text);
void reportProgress(const Context& ctx, const Progress& progress);

// A signal without payload that is closed once and then stays closed (the tools-ready signal).
// Threading: any thread may close it, wait for it or ask whether it is closed.
class Signal {
 public:
  void close();
  bool closed() const;
  // Blocks until the signal is closed or `ctx` ends; the context's error in the second case.
  Result<void> wait(const Context& ctx) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable_any cv_;
  bool closed_ = false;
};

}  // namespace vantrel
