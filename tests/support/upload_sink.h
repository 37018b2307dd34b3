#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QThread;

namespace vantrel::test {

// A loopback HTTP endpoint for large request bodies: it counts and throws away what it
// receives, so the test process never holds an upload in memory, and answers once the whole
// body has arrived. With `stallAfter` set it stops reading after that many body bytes.
class UploadSink {
 public:
  explicit UploadSink(int status = 201, qint64 stallAfter = -1);
  ~UploadSink();

  QString url(const QString& path) const;
  qint64 bodyBytes() const { return bodyBytes_; }
  // The request line and headers of the last request.
  QByteArray head() const;

 private:
  class Server;
  std::unique_ptr<QThread> thread_;
  Server* server_ = nullptr;
  quint16 port_ = 0;
  int status_;
  qint64 stallAfter_;
  std::atomic<qint64> bodyBytes_{0};
  mutable std::mutex mu_;
  QByteArray head_;
};

}  // namespace vantrel::test
