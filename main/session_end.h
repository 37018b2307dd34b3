#pragma once

#include <functional>

namespace vantrel {

// Windows ends a session (sign-out, shut down, restart) by asking the top-level windows of each
// program, and ends the programs once they have answered. A tray program often shows no
// window, so this keeps a hidden one of its own: when the session really ends, `onEnd` runs
// before the answer, and the process ends with it. Elsewhere nothing is done here: the
// session's end comes as SIGTERM.
//
// Threading: make it on the UI thread; `onEnd` runs there, inside the system's message.
class SessionEnd {
 public:
  explicit SessionEnd(std::function<void()> onEnd);
  ~SessionEnd();
  SessionEnd(const SessionEnd&) = delete;
  SessionEnd& operator=(const SessionEnd&) = delete;

 private:
  std::function<void()> onEnd_;
  [[maybe_unused]] void* window_ = nullptr;  // Windows only
};

}  // namespace vantrel
