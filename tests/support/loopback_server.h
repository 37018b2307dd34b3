#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <mutex>

class QThread;

namespace vantrel::testing {

struct ServerRequest {
  QByteArray method;
  QString path;
  QUrlQuery query;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  QByteArray header(const QByteArray& name) const;
};

struct HttpReply {
  int status = 200;
  QByteArray reason = "OK";
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;
  bool stall = false;  // never answer: the client must give up on its own
  // Send the head and this many bytes of the body, then nothing more; -1 for the whole body.
  qsizetype stallAfter = -1;

  static HttpReply ok(QByteArray body) { return {200, "OK", {}, std::move(body), false}; }
  static HttpReply withStatus(int code, QByteArray reason, QByteArray body = {}) {
    return {code, std::move(reason), {}, std::move(body), false};
  }
};

// An HTTP server on 127.0.0.1 and a free port, on a thread of its own, that answers every
// request through the handler (called on that thread) and records what it was asked. Each
// connection carries one request: every answer closes it. A request it cannot read is answered
// with an error status and neither recorded nor handed to the handler.
//
// Threading: made and destroyed on one thread; requests() may be called from any.
class LoopbackServer {
 public:
  using Handler = std::function<HttpReply(const ServerRequest&)>;

  explicit LoopbackServer(Handler handler);
  ~LoopbackServer();

  quint16 port() const { return port_; }
  // "http://127.0.0.1:<port>" followed by `path`.
  QString url(const QString& path) const;
  QList<ServerRequest> requests() const;

 private:
  class Server;
  std::unique_ptr<QThread> thread_;
  Server* server_ = nullptr;  // lives on thread_
  quint16 port_ = 0;
  mutable std::mutex mu_;
  QList<ServerRequest> requests_;
  Handler handler_;
};

}  // namespace vantrel::testing
