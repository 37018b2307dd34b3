#include "app/logger.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <algorithm>
#include <cstring>

#include "app/text.h"

namespace vantrel {

Logger::Logger(LogLimits limits) : limits_(limits), rotateAt_(limits.fileBytes) {}
Logger::~Logger() = default;

namespace {

constexpr auto logPerms = fs::perms::owner_read | fs::perms::owner_write;

// Set while this thread holds a log's lock or hands a Qt message on: a Qt message raised then
// takes Qt's own way only, instead of waiting for the lock it holds.
thread_local bool inLog = false;

class InLog {
 public:
  InLog() : outer_(inLog) { inLog = true; }
  ~InLog() { inLog = outer_; }
  InLog(const InLog&) = delete;
  InLog& operator=(const InLog&) = delete;

 private:
  bool outer_;
};

// The message as one line of valid UTF-8: invalid bytes become U+FFFD, control characters other
// than tab their visible symbols (U+2400 on, ␊ for a line feed; U+FFFD for C1 and the Unicode
// line separators), and what lies beyond maxLogMessageBytes becomes "… (N bytes more)", N
// counting the message's own bytes.
std::string logSafe(std::string_view message) {
  constexpr std::string_view replacement = "\uFFFD";
  std::string out;
  out.reserve(std::min(message.size(), maxLogMessageBytes));
  size_t i = 0;
  while (i < message.size()) {
    const Utf8Char c = decodeUtf8(message, i);
    const size_t used = c.length == 0 ? 1 : c.length;
    std::string_view piece = message.substr(i, used);
    char picture[3] = {'\xE2', '\x90', 0};
    if (c.length == 0 || (c.codePoint >= 0x80 && c.codePoint < 0xA0) || c.codePoint == 0x2028 ||
        c.codePoint == 0x2029) {
      piece = replacement;
    } else if ((c.codePoint < 0x20 && c.codePoint != '\t') || c.codePoint == 0x7F) {
      // U+2400 + c (U+2421 for DEL): "\xE2\x90" and one more byte.
      picture[2] = static_cast<char>(c.codePoint == 0x7F ? 0xA1 : 0x80 + c.codePoint);
      piece = std::string_view(picture, 3);
    }
    if (out.size() + piece.size() > maxLogMessageBytes) {
      break;
    }
    out += piece;
    i += used;
  }
  if (i < message.size()) {
    out += fmt::format("… ({} bytes more)", message.size() - i);
  }
  return out;
}

// The local date and time as YYYY-MM-DD HH:MM:SS.
std::string logTimestamp() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

// The file's last `count` lines, so that the window shows what happened before this start.
std::deque<std::string> lastLines(QFile& file, size_t count) {
  std::deque<std::string> lines;
  if (!file.open(QIODevice::ReadOnly)) {
    return lines;
  }
  // Enough for `count` of the longest lines the log writes.
  constexpr qint64 window =
      static_cast<qint64>(logRingSize) * static_cast<qint64>(maxLogMessageBytes + 64);
  const qint64 from = std::max<qint64>(0, file.size() - window);
  file.seek(from);
  const QByteArray tail = file.read(window);
  file.close();
  qsizetype start = 0;
  if (from > 0) {
    start = tail.indexOf('\n') + 1;  // the first line is cut
  }
  while (start < tail.size()) {
    qsizetype end = tail.indexOf('\n', start);
    if (end < 0) {
      end = tail.size();
    }
    if (end > start) {
      lines.push_back(
          logSafe(std::string_view(tail.constData() + start, static_cast<size_t>(end - start))));
      if (lines.size() > count) {
        lines.pop_front();
      }
    }
    start = end + 1;
  }
  return lines;
}

}  // namespace

Result<void> Logger::open(const fs::path& path) {
  if (path.empty()) {
    return Unexpected(Error("log path is empty"));
  }
  auto file = std::make_unique<QFile>(QString::fromStdString(pathToUtf8(path)));
  std::lock_guard lock(mu_);
  const InLog busy;
  ring_ = lastLines(*file, logRingSize);
  // Unbuffered: every line is on disk as soon as it is logged, even if the process dies.
  RETURN_IF_ERROR(openForAppend(*file, path, logPerms));
  file_ = std::move(file);
  path_ = path;
  size_ = static_cast<std::uintmax_t>(file_->size());
  rotateAt_ = limits_.fileBytes;
  return {};
}

namespace {

fs::path olderLog(const fs::path& log, int number) {
  fs::path older = log;
  older += "." + std::to_string(number);
  return older;
}

bool missing(const fs::path& path) {
  std::error_code ec;
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

// Nothing is ever renamed over a file: the oldest is removed first, the others move into the
// first free place, so that a gap a crash left is filled before anything is dropped.
Result<void> shiftOlderLogs(const fs::path& log, int older) {
  int gap = older;
  for (int i = 1; i < older; ++i) {
    if (missing(olderLog(log, i))) {
      gap = i;
      break;
    }
  }
  std::error_code ec;
  if (gap == older && fs::remove(olderLog(log, older), ec); ec) {
    return Unexpected(osError("remove", olderLog(log, older), ec));
  }
  for (int i = gap; i >= 1; --i) {
    const fs::path from = i == 1 ? log : olderLog(log, i - 1);
    fs::rename(from, olderLog(log, i), ec);
    if (ec) {
      return Unexpected(osError("rename", from, ec));
    }
  }
  return {};
}

}  // namespace

Result<void> Logger::rotateLocked() {
  file_->close();
  Result<void> shifted = limits_.files > 1 ? shiftOlderLogs(path_, limits_.files - 1)
                                           : Result<void>(Unexpected(Error("only one log file")));
  if (auto reopened = openForAppend(*file_, path_, logPerms); !reopened) {
    file_.reset();  // the log goes on in memory
    return reopened;
  }
  size_ = static_cast<std::uintmax_t>(file_->size());
  return shifted;
}

void Logger::appendLocked(std::string line) {
  if (ring_.size() >= logRingSize) {
    ring_.pop_front();
  }
  ring_.push_back(line);
  if (file_) {
    line += '\n';
    // A failed write is ignored: the line is still in the ring.
    if (file_->write(line.data(), static_cast<qint64>(line.size())) > 0) {
      size_ += line.size();
    }
  }
}

void Logger::log(const std::string& message) {
  std::string line = logTimestamp();
  line += ' ';
  line += logSafe(message);
  std::function<void()> callback;
  {
    std::lock_guard lock(mu_);
    const InLog busy;
    if (file_ && size_ > 0 && size_ + line.size() + 1 > rotateAt_) {
      const std::uintmax_t before = size_;
      if (auto rotated = rotateLocked(); rotated) {
        rotationFailed_ = false;
        rotateAt_ = limits_.fileBytes;
      } else {
        // Tried again once the file has grown by another limit, not at every line.
        rotateAt_ = before + limits_.fileBytes;
        if (!std::exchange(rotationFailed_, true)) {
          appendLocked(logTimestamp() + ' ' +
                       logSafe(fmt::format("could not rotate the log: {}", rotated.error())));
        }
      }
    }
    appendLocked(std::move(line));
    callback = onLine_;
  }
  if (callback) {
    callback();
  }
}

LogFunc Logger::logFunc() {
  return [this](const std::string& message) { log(message); };
}

std::vector<std::string> Logger::recent() const {
  std::lock_guard lock(mu_);
  return {ring_.begin(), ring_.end()};
}

void Logger::setOnLine(std::function<void()> callback) {
  std::lock_guard lock(mu_);
  onLine_ = std::move(callback);
}

void Logger::close() {
  std::lock_guard lock(mu_);
  const InLog busy;
  if (file_) {
    file_->close();
    file_.reset();
  }
}

namespace {

constexpr size_t maxWaitingQtMessages = 100;

struct QtMessages {
  std::mutex mu;
  bool installed = false;
  QtMessageHandler previous = nullptr;
  std::weak_ptr<Logger> log;
  std::deque<std::string> waiting;  // until there is a log
};

// Never destroyed: Qt may still report something while the program's statics go.
QtMessages& qtMessages() {
  static auto* messages = new QtMessages;
  return *messages;
}

std::string describeQtMessage(QtMsgType type, const char* category, const QString& text) {
  const char* level = "debug";
  switch (type) {
    case QtDebugMsg:
      break;
    case QtInfoMsg:
      level = "info";
      break;
    case QtWarningMsg:
      level = "warning";
      break;
    case QtCriticalMsg:
      level = "critical";
      break;
    case QtFatalMsg:
      level = "fatal";
      break;
  }
  if (category != nullptr && std::strcmp(category, "default") != 0) {
    return fmt::format("Qt {} ({}): {}", level, category, text.toStdString());
  }
  return fmt::format("Qt {}: {}", level, text.toStdString());
}

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
  QtMessages& messages = qtMessages();
  QtMessageHandler previous = nullptr;
  if (!inLog) {
    const InLog busy;
    const std::string line = describeQtMessage(type, context.category, text);
    std::shared_ptr<Logger> log;
    {
      std::lock_guard lock(messages.mu);
      previous = messages.previous;
      log = messages.log.lock();
      if (!log) {
        messages.waiting.push_back(line);
        if (messages.waiting.size() > maxWaitingQtMessages) {
          messages.waiting.pop_front();
        }
      }
    }
    if (log) {
      log->log(line);
    }
  } else {
    std::lock_guard lock(messages.mu);
    previous = messages.previous;
  }
  if (previous != nullptr) {
    previous(type, context, text);
  }
}

}  // namespace

void installQtMessageHandler() {
  QtMessages& messages = qtMessages();
  std::lock_guard lock(messages.mu);
  if (!messages.installed) {
    messages.previous = qInstallMessageHandler(onQtMessage);
    messages.installed = true;
  }
}

void logQtMessagesTo(std::weak_ptr<Logger> log) {
  QtMessages& messages = qtMessages();
  std::deque<std::string> waiting;
  std::shared_ptr<Logger> live = log.lock();
  {
    std::lock_guard lock(messages.mu);
    messages.log = std::move(log);
    if (live) {
      waiting.swap(messages.waiting);
    }
  }
  for (const std::string& line : waiting) {
    live->log(line);
  }
}

}  // namespace vantrel
