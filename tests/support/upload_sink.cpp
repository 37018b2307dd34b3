/*
 * Takes HTTP uploads on a thread of its own and keeps just the request head and a running count of
 * body bytes. The constructor moves the server to that thread and waits until it listens, so the
 * port is known once it returns; the destructor deletes the server there before it stops the
 * thread. The server hands its results to the test's thread through a mutex for the head and an
 * atomic for the count.
 */
#include "tests/support/upload_sink.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

namespace vantrel::test {

class UploadSink::Server : public QTcpServer {
 public:
  explicit Server(UploadSink* owner) : owner_(owner) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    if (owner_->stallAfter_ >= 0) {
      socket->setReadBufferSize(256 * 1024);  // so that the sender blocks once we stop reading
    }
    // State of one connection, freed with the handler that holds it; a length of -1 means the head
    // is not complete yet.
    auto head = std::make_shared<QByteArray>();
    auto length = std::make_shared<qint64>(-1);
    auto received = std::make_shared<qint64>(0);
    connect(socket, &QTcpSocket::readyRead, socket, [=, this] {
      if (*length < 0) {
        head->append(socket->read(64 * 1024));
        const qsizetype end = head->indexOf("\r\n\r\n");
        if (end < 0) {
          return;
        }
        // Bytes after the blank line already belong to the body: 100 bytes read with the blank
        // line at 60 leave 36.
        const QByteArray headers = head->left(end);
        *received = head->size() - end - 4;
        *length = 0;
        for (const QByteArray& line : headers.split('\n')) {
          if (line.toLower().startsWith("content-length:")) {
            *length = line.mid(15).trimmed().toLongLong();
          }
        }
        {
          std::lock_guard lock(owner_->mu_);
          owner_->head_ = headers;
        }
        owner_->bodyBytes_ = *received;
      }
      // The limit is tested before each read, so the count can pass it by up to one chunk.
      while (owner_->stallAfter_ < 0 || *received < owner_->stallAfter_) {
        const QByteArray chunk = socket->read(256 * 1024);
        if (chunk.isEmpty()) {
          break;
        }
        *received += chunk.size();
        owner_->bodyBytes_ = *received;
      }
      // With a stall set no answer is ever sent, even when the whole body has arrived.
      if (*received >= *length && owner_->stallAfter_ < 0) {
        socket->write("HTTP/1.1 " + QByteArray::number(owner_->status_) +
                      " Done\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        socket->disconnectFromHost();
      }
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

 private:
  UploadSink* owner_;
};

UploadSink::UploadSink(int status, qint64 stallAfter)
    : thread_(std::make_unique<QThread>()), status_(status), stallAfter_(stallAfter) {
  server_ = new Server(this);
  server_->moveToThread(thread_.get());
  thread_->start();
  QMetaObject::invokeMethod(
      server_,
      [this] {
        server_->listen(QHostAddress::LocalHost, 0);
        port_ = server_->serverPort();
      },
      Qt::BlockingQueuedConnection);
}

UploadSink::~UploadSink() {
  QMetaObject::invokeMethod(
      server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

QString UploadSink::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

QByteArray UploadSink::head() const {
  std::lock_guard lock(mu_);
  return head_;
}

}  // namespace vantrel::test
