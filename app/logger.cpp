#include "app/logger.h"

#include <QDateTime>
#include <QFile>
#include <QString>

#include "app/text.h"

namespace vantrel {

Logger::Logger() = default;
Logger::~Logger() = default;

std::string logTimestamp() {
  return QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")).toStdString();
}

NewLoggerResult NewLogger(const fs::path& path) {
  auto logger = std::make_shared<Logger>();
  if (path.empty()) {
    return {logger, Error("log path is empty")};
  }
  auto file = std::make_unique<QFile>(QString::fromStdString(pathToUtf8(path)));
  // Unbuffered: every line is on disk as soon as it is logged, even if the process dies.
  if (!file->open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered,
                  QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    return {logger,
            errorf("open {}: {}", pathToUtf8(path), lowerFirst(file->errorString().toStdString()))};
  }
  logger->file = std::move(file);
  return {logger, std::nullopt};
}

void Logger::Log(const std::string& message) {
  std::string line = logTimestamp();
  line += ' ';
  line += message;
  std::function<void()> callback;
  {
    std::lock_guard lock(mu);
    if (ring.size() >= logRingSize) {
      ring.pop_front();
    }
    ring.push_back(line);
    if (file) {
      line += '\n';
      file->write(line.data(), static_cast<qint64>(line.size()));  // a failed write is ignored
    }
    callback = onLine;
  }
  if (callback) {
    callback();
  }
}

LogFunc Logger::logFunc() {
  return [this](const std::string& message) { Log(message); };
}

std::vector<std::string> Logger::Recent() const {
  std::lock_guard lock(mu);
  return {ring.begin(), ring.end()};
}

void Logger::SetOnLine(std::function<void()> callback) {
  std::lock_guard lock(mu);
  onLine = std::move(callback);
}

void Logger::Close() {
  std::lock_guard lock(mu);
  if (file) {
    file->close();
    file.reset();
  }
}

}  // namespace vantrel
