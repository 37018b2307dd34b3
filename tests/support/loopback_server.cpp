#include "tests/support/loopback_server.h"

#include <QAbstractHttpServer>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QTcpSocket>
#include <QThread>

namespace vantrel::test {

QByteArray ServerRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) {
      return value;
    }
  }
  return {};
}

class LoopbackServer::Server : public QAbstractHttpServer {
 public:
  explicit Server(LoopbackServer* owner) : owner_(owner) {}

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override {
    ServerRequest req;
    static const char* const methods[] = {"GET",     "PUT",   "DELETE",  "POST", "HEAD",
                                          "OPTIONS", "PATCH", "CONNECT", "TRACE"};
    const auto bits = static_cast<unsigned>(request.method());
    for (unsigned i = 0; i < 9; ++i) {
      if (bits == (1u << i)) {
        req.method = methods[i];
      }
    }
    req.path = request.url().path();
    req.query = request.query();
    req.headers = request.headers();
    req.body = request.body();
    {
      std::lock_guard lock(owner_->mu_);
      owner_->requests_.append(req);
    }
    const HttpReply reply = owner_->handler_(req);
    if (reply.stall) {
      return true;
    }
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
    head += "Connection: close\r\n";
    for (const auto& [key, value] : reply.headers) {
      head += key + ": " + value + "\r\n";
    }
    head += "\r\n";
    if (reply.stallAfter >= 0) {
      socket->write(head + reply.body.left(reply.stallAfter));
      return true;
    }
    socket->write(head + reply.body);
    socket->disconnectFromHost();
    return true;
  }

  void missingHandler(const QHttpServerRequest&, QTcpSocket*) override {}

 private:
  LoopbackServer* owner_;
};

LoopbackServer::LoopbackServer(Handler handler)
    : thread_(std::make_unique<QThread>()), handler_(std::move(handler)) {
  server_ = new Server(this);
  server_->moveToThread(thread_.get());
  thread_->start();
  QMetaObject::invokeMethod(
      server_, [this] { port_ = server_->listen(QHostAddress::LocalHost, 0); },
      Qt::BlockingQueuedConnection);
}

LoopbackServer::~LoopbackServer() {
  QMetaObject::invokeMethod(server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

QString LoopbackServer::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

QList<ServerRequest> LoopbackServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

}  // namespace vantrel::test
