#include "tests/support/loopback_server.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrl>

#include <algorithm>
#include <optional>

namespace vantrel::testing {

namespace {

// Far more than any client of the tests sends; a head that outgrows it is refused, not buffered.
constexpr qsizetype headLimit = 64 * 1024;

// A request head read so far: the request without its body, or the answer that refuses it.
struct Head {
  ServerRequest request;
  qsizetype length = 0;
  std::optional<HttpReply> refusal;
};

// One connection, one request: every answer says "Connection: close", so a connection never
// carries a second request and no state has to survive an answer.
struct Exchange {
  QByteArray pending;
  std::optional<Head> head;
  bool answered = false;
};

Head refused(int status, QByteArray reason) {
  Head head;
  head.refusal = HttpReply::withStatus(status, std::move(reason));
  return head;
}

Head badRequest() {
  return refused(400, "Bad Request");
}

bool isToken(const QByteArray& text) {
  static const QByteArray punctuation = "!#$%&'*+-.^_`|~";
  return !text.isEmpty() && std::ranges::all_of(text, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           punctuation.contains(c);
  });
}

std::optional<qsizetype> lengthOf(const QByteArray& value) {
  // Digits only: a sign, blanks or a list would let two readers see two bodies.
  if (value.isEmpty() || value.size() > 15 ||
      !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return value.toLongLong();
}

// Origin form only ("/path?query"), the form a client sends to the server it talks to.
bool parseRequestLine(const QByteArray& line, ServerRequest& req) {
  const QList<QByteArray> parts = line.split(' ');
  if (parts.size() != 3 || !isToken(parts[0]) || !parts[1].startsWith('/') ||
      (parts[2] != "HTTP/1.1" && parts[2] != "HTTP/1.0")) {
    return false;
  }
  const QUrl url = QUrl::fromEncoded(parts[1], QUrl::StrictMode);
  if (!url.isValid()) {
    return false;
  }
  req.method = parts[0];
  req.path = url.path();
  req.query = QUrlQuery(url);
  return true;
}

// `text` is the head without the blank line that ends it.
Head parseHead(const QByteArray& text) {
  Head head;
  const QList<QByteArray> lines = QByteArray(text).replace("\r\n", "\n").split('\n');
  // A bare CR or LF inside a line is where two parsers part ways.
  if (text.count('\n') != text.count("\r\n") || text.count('\r') != text.count("\r\n") ||
      !parseRequestLine(lines.first(), head.request)) {
    return badRequest();
  }
  std::optional<qsizetype> length;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const qsizetype colon = lines[i].indexOf(':');
    const QByteArray name = lines[i].left(colon);
    const QByteArray value = lines[i].mid(colon + 1).trimmed();
    if (colon < 0 || !isToken(name)) {
      return badRequest();  // a folded line starts with a blank and fails here too
    }
    if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
      return refused(501, "Not Implemented");
    }
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
      const std::optional<qsizetype> given = lengthOf(value);
      if (!given || (length && *length != *given)) {
        return badRequest();
      }
      length = given;
    }
    head.request.headers.append({name, value});
  }
  head.length = length.value_or(0);
  return head;
}

QByteArray replyBytes(const HttpReply& reply) {
  QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reason + "\r\n";
  head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  head += "Connection: close\r\n";
  for (const auto& [key, value] : reply.headers) {
    head += key + ": " + value + "\r\n";
  }
  head += "\r\n";
  return head + reply.body.left(reply.stallAfter >= 0 ? reply.stallAfter : reply.body.size());
}

}  // namespace

QByteArray ServerRequest::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) {
      return value;
    }
  }
  return {};
}

class LoopbackServer::Server : public QTcpServer {
 public:
  explicit Server(LoopbackServer* owner) : owner_(owner) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    auto exchange = std::make_shared<Exchange>();
    connect(socket, &QTcpSocket::readyRead, socket,
            [this, socket, exchange] { read(socket, *exchange); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

 private:
  void read(QTcpSocket* socket, Exchange& ex) {
    if (ex.answered) {
      socket->readAll();  // after the answer nothing is read, but drained so the close stays clean
      return;
    }
    ex.pending += socket->readAll();
    if (!ex.head && !readHead(ex)) {
      return;
    }
    if (ex.head->refusal) {
      answer(socket, ex, *ex.head->refusal);
      return;
    }
    if (ex.pending.size() < ex.head->length) {
      return;
    }
    ServerRequest req = std::move(ex.head->request);
    req.body = ex.pending.left(ex.head->length);
    {
      std::lock_guard lock(owner_->mu_);
      owner_->requests_.append(req);
    }
    answer(socket, ex, owner_->handler_(req));
  }

  // Whether the head is whole (or refused) yet.
  static bool readHead(Exchange& ex) {
    const qsizetype end = ex.pending.indexOf("\r\n\r\n");
    if (end < 0 || end + 4 > headLimit) {
      if (end >= 0 || ex.pending.size() > headLimit) {
        ex.head = refused(431, "Request Header Fields Too Large");
      }
      return ex.head.has_value();
    }
    ex.head = parseHead(ex.pending.left(end));
    ex.pending.remove(0, end + 4);
    return true;
  }

  static void answer(QTcpSocket* socket, Exchange& ex, const HttpReply& reply) {
    ex.answered = true;
    ex.pending.clear();
    if (reply.stall) {
      return;
    }
    socket->write(replyBytes(reply));
    if (reply.stallAfter < 0) {
      socket->disconnectFromHost();
    }
  }

  LoopbackServer* owner_;
};

LoopbackServer::LoopbackServer(Handler handler)
    : thread_(std::make_unique<QThread>()), handler_(std::move(handler)) {
  server_ = new Server(this);
  server_->moveToThread(thread_.get());
  thread_->start();
  QMetaObject::invokeMethod(
      server_,
      [this] {
        if (server_->listen(QHostAddress::LocalHost, 0)) {
          port_ = server_->serverPort();
        }
      },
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

}  // namespace vantrel::testing
