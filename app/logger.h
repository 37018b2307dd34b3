#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/error.h"
#include "app/fs.h"

class QFile;

namespace vantrel {

inline constexpr size_t logRingSize = 200;
// The longest message a line holds; the rest is counted, not written.
inline constexpr size_t maxLogMessageBytes = 4096;

// The log function other parts are handed: takes one finished message; may be empty.
using LogFunc = std::function<void(const std::string&)>;

// How much of the log stays on disk: the file itself and `files - 1` older ones beside it
// ("vantrel.log.1" the newest of those), each at most about `fileBytes`; the oldest is dropped.
struct LogLimits {
  std::uintmax_t fileBytes = std::uintmax_t{5} << 20;
  int files = 5;
};

// The program's one log: timestamped lines to an append-only file and a ring of recent lines.
// Every line is made safe first (logSafe), whatever a tool or a file put into the message. A line
// that would take the file past its limit first moves the older files one place on and starts a
// new one; each step is a rename, so a crash in between loses nothing but the oldest file.
//
// Threading: every method may be called from any thread; `mu_` guards the file, the rotation and
// the ring. The line callback is called after the lock is released, on the thread that logged
// the line.
class Logger {
 public:
  // A log that keeps its lines in the ring only, until open() gives it a file.
  explicit Logger(LogLimits limits = {});
  ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Appends to the file at `path` from now on, after taking its last lines into the ring; call
  // it once, before the first line. The log stays usable when the file cannot be opened.
  Result<void> open(const fs::path& path);

  // Adds one line; never fails.
  void log(const std::string& message);
  template <class... Args>
  void logf(fmt::format_string<Args...> format, Args&&... args) {
    log(fmt::format(format, std::forward<Args>(args)...));
  }
  // A log function that writes here.
  LogFunc logFunc();

  std::vector<std::string> recent() const;
  void setOnLine(std::function<void()> callback);
  void close();

 private:
  // Writes a finished line (with its line feed) to the file, and into the ring.
  void appendLocked(std::string line);
  // Moves the files one place on and starts a new one; a failure leaves the file in use.
  Result<void> rotateLocked();

  mutable std::mutex mu_;
  const LogLimits limits_;
  fs::path path_;
  std::unique_ptr<QFile> file_;
  std::uintmax_t size_ = 0;      // of the file in use
  std::uintmax_t rotateAt_ = 0;  // the size past which a line starts a new file
  bool rotationFailed_ = false;  // said in the log, once until a rotation works again
  std::deque<std::string> ring_;
  std::function<void()> onLine_;
};

// Qt's own messages (qWarning and the others, from any thread) go to the log given last, with
// their level, as well as where Qt writes them anyway. Install once, early, before the log
// exists: the messages that come before one is given wait for it (the last 100 of them).
void installQtMessageHandler();
// The log that Qt's messages go to from now on; none (or one that is gone): only Qt's own way.
void logQtMessagesTo(std::weak_ptr<Logger> log);

}  // namespace vantrel
