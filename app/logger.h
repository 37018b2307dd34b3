#pragma once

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

// The program's one log: timestamped lines to an append-only file and a ring of recent lines.
// Every line is made safe first (logSafe), whatever a tool or a file put into the message.
//
// Threading: every method may be called from any thread; `mu_` guards the file and the ring. The
// line callback is called after the lock is released, on the thread that logged the line.
class Logger {
 public:
  // A log that keeps its lines in the ring only, until open() gives it a file.
  Logger();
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
  mutable std::mutex mu_;
  std::unique_ptr<QFile> file_;
  std::deque<std::string> ring_;
  std::function<void()> onLine_;
};

}  // namespace vantrel
