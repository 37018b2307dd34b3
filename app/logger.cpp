#include "app/logger.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include <algorithm>

#include "app/text.h"

namespace vantrel {

Logger::Logger() = default;
Logger::~Logger() = default;

namespace {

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
  ring_ = lastLines(*file, logRingSize);
  // Unbuffered: every line is on disk as soon as it is logged, even if the process dies.
  if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    return Unexpected(
        errorf("open {}: {}", pathToUtf8(path), lowerFirst(file->errorString().toStdString())));
  }
  file_ = std::move(file);
  return {};
}

void Logger::log(const std::string& message) {
  std::string line = logTimestamp();
  line += ' ';
  line += logSafe(message);
  std::function<void()> callback;
  {
    std::lock_guard lock(mu_);
    if (ring_.size() >= logRingSize) {
      ring_.pop_front();
    }
    ring_.push_back(line);
    if (file_) {
      line += '\n';
      file_->write(line.data(), static_cast<qint64>(line.size()));  // a failed write is ignored
    }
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
  if (file_) {
    file_->close();
    file_.reset();
  }
}

}  // namespace vantrel
