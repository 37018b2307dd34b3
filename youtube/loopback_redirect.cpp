#include "youtube/loopback_redirect.h"

#include <QTcpSocket>
#include <QUrlQuery>

#include <fmt/format.h>

#include "youtube/youtube_client_internal.h"

namespace vantrel {

namespace {

constexpr std::string_view connectedText =
    "Vantrel is connected to YouTube. You can close this window.";
// How long the answer that decided may take to go out once the wait is over.
constexpr std::chrono::seconds answerLimit{2};

QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Bad Request";
  }
}

// The text is the outcome and may repeat what the request said: it must never be read as a
// page.
QByteArray answerWith(int status, const std::string& text) {
  const QByteArray body = QByteArray::fromStdString(text) + '\n';
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) +
         "\r\n"
         "Content-Type: text/plain; charset=utf-8\r\n"
         "X-Content-Type-Options: nosniff\r\n"
         "Cache-Control: no-store\r\n"
         "Connection: close\r\n"
         "Content-Length: " +
         QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

Result<std::string> codeFromRequestHead(const QByteArray& head, const std::string& state) {
  // "<method> <target> HTTP/1.x"; the path and the method do not matter.
  const qsizetype eol = head.indexOf("\r\n");
  const QByteArray line = eol < 0 ? head : head.left(eol);
  const QList<QByteArray> parts = line.split(' ');
  // Exactly two blanks are accepted, as in "GET /?code=x HTTP/1.1"; a doubled blank yields an
  // empty fourth part and the line is refused.
  if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() ||
      !parts[2].startsWith("HTTP/1.")) {
    return Unexpected(Error("authorization response was not an HTTP request"));
  }
  const QByteArray& target = parts[1];
  const qsizetype mark = target.indexOf('?');
  // Without a "?" the query is empty and codeFromRequest() still gives the verdict.
  QString query = mark < 0 ? QString() : QString::fromLatin1(target.mid(mark + 1));
  // A query is form-encoded: "+" stands for a blank.
  query.replace(QLatin1Char('+'), QStringLiteral("%20"));
  return codeFromRequest(QUrlQuery(query), state);
}

LoopbackRedirect::LoopbackRedirect(std::string state, std::chrono::milliseconds headLimit)
    : state_(std::move(state)), headLimit_(headLimit) {
  QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] { accept(); });
  answerLimit_.setSingleShot(true);
  QObject::connect(&answerLimit_, &QTimer::timeout, &server_, [this] { end(); });
}

LoopbackRedirect::~LoopbackRedirect() {
  hangUp();
}

Result<std::string> LoopbackRedirect::listen() {
  if (!server_.listen(QHostAddress::LocalHost, 0)) {
    return Unexpected(errorf("listen tcp 127.0.0.1:0: {}", server_.errorString().toStdString()));
  }
  return fmt::format("http://127.0.0.1:{}", server_.serverPort());
}

void LoopbackRedirect::close() {
  server_.close();
}

void LoopbackRedirect::accept() {
  while (QTcpSocket* socket = server_.nextPendingConnection()) {
    if (phase_ != Phase::listening) {
      socket->abort();
      socket->deleteLater();
      continue;
    }
    sockets_.emplace_back(socket);
    auto head = std::make_shared<QByteArray>();
    QObject::connect(socket, &QTcpSocket::readyRead, &server_,
                     [this, socket, head] { read(socket, *head); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // The socket's own, so that it goes with the socket on this thread. A single-shot timer of
    // Qt's would outlive it, and a thread Qt did not start has its leftovers destroyed by
    // another thread on Windows, timers that thread cannot stop among them.
    auto* headTimer = new QTimer(socket);
    headTimer->setSingleShot(true);
    QObject::connect(headTimer, &QTimer::timeout, &server_, [this, socket] {
      if (socket != answered_) {
        socket->abort();
      }
    });
    headTimer->start(headLimit_);
  }
}

void LoopbackRedirect::read(QTcpSocket* socket, QByteArray& head) {
  if (phase_ != Phase::listening) {
    socket->readAll();  // what follows the deciding request is not answered
    return;
  }
  head += socket->readAll();
  const qsizetype end = head.indexOf("\r\n\r\n");
  if (end >= 0 && end + 4 <= redirectRequestLimit) {
    auto code = codeFromRequestHead(head.left(end), state_);
    const int status = code ? 200 : 400;
    decide(socket, std::move(code), status);
  } else if (head.size() > redirectRequestLimit) {
    decide(socket, Unexpected(Error("the browser's request was too large")), 431);
  }
}

void LoopbackRedirect::decide(QTcpSocket* socket, Result<std::string> outcome, int status) {
  socket->write(answerWith(status, outcome ? std::string(connectedText) : outcome.error().text()));
  outcome_ = std::move(outcome);
  answered_ = socket;
  phase_ = Phase::answering;
  server_.close();
  // Let the answer go out, whatever the context says, so that the browser shows it.
  QObject::connect(socket, &QTcpSocket::disconnected, &server_, [this] { end(); });
  answerLimit_.start(answerLimit);
  socket->disconnectFromHost();
  if (socket->state() == QAbstractSocket::UnconnectedState) {
    end();
  }
}

void LoopbackRedirect::cancelled() {
  if (phase_ == Phase::listening) {
    end();
  }
}

void LoopbackRedirect::end() {
  if (phase_ == Phase::over) {
    return;
  }
  phase_ = Phase::over;
  answerLimit_.stop();
  loop_.quit();
}

Result<std::string> LoopbackRedirect::waitForCode(const Context& ctx) {
  if (!ctx.valid()) {
    return Unexpected(Error("missing context or listener"));
  }
  const CancelRegistration onCancel = ctx.onCancel([this] {
    QMetaObject::invokeMethod(&server_, [this] { cancelled(); }, Qt::QueuedConnection);
  });
  if (ctx.done()) {
    cancelled();
  }
  if (phase_ != Phase::over) {
    loop_.exec();
  }
  hangUp();
  if (outcome_) {
    return *outcome_;
  }
  return Unexpected(ctx.err().value_or(errCanceled));
}

void LoopbackRedirect::hangUp() {
  server_.close();
  // Whatever is still connected gets no answer; hang up so no browser waits on it.
  for (const QPointer<QTcpSocket>& socket : sockets_) {
    if (socket) {
      socket->abort();
    }
  }
  sockets_.clear();
}

}  // namespace vantrel
