#include "tests/support/hls_server.h"

#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QList>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <mutex>
#include <optional>

namespace vantrel::testing {

namespace {

using Clock = std::chrono::steady_clock;

// The pacing step, and how much a connection or the whole may send at once after a pause.
constexpr auto tick = std::chrono::milliseconds(2);
// An allowance never grows beyond this many seconds of its rate: at 10 MB/s, 100 kB, however long
// the pause was. It spans five ticks, so a slightly late timer loses nothing.
constexpr double burstSeconds = 0.01;
// Bytes handed to a socket and not yet taken by the system; kept small, so that what the
// pacing lets through is what the client receives.
constexpr qint64 socketBacklog = 64 * 1024;
// Far more than a client sends; a longer head ends the connection.
constexpr qsizetype headLimit = 16 * 1024;

// The address in the last line is relative and resolves to /vod/index.m3u8, which comes from the
// folder.
constexpr char master[] =
    "#EXTM3U\n"
    "#EXT-X-INDEPENDENT-SEGMENTS\n"
    "#EXT-X-MEDIA:TYPE=VIDEO,GROUP-ID=\"chunked\",NAME=\"1080p60\",AUTOSELECT=YES,DEFAULT=YES\n"
    "#EXT-X-STREAM-INF:BANDWIDTH=6500000,RESOLUTION=1920x1080,CODECS=\"avc1.64002A,mp4a.40.2\","
    "VIDEO=\"chunked\",FRAME-RATE=30.000\n"
    "index.m3u8\n";

// The whole response stays in memory while it is sent. The flag marks answers that count in the
// figures; playlists and errors do not.
struct Answer {
  QByteArray head;
  QByteArray body;
  bool segment = false;
};

// One connection: the requests it has sent and the answer it is being paced through.
struct Connection {
  QTcpSocket* socket = nullptr;
  // Bytes received but not yet taken as a request: part of one, or several.
  QByteArray pending;
  // Set while an answer is under way; further requests wait in pending until it is done.
  std::optional<Answer> answer;
  qsizetype sent = 0;  // of the answer's head and body together
  bool closeAfter = false;
  // Bytes this connection may send now: refilled by pace(), spent by send().
  double tokens = 0;
  double startAt = 0;  // on the server's clock, in seconds
};

// The length must be exact, since on a kept connection it is how the client finds the end of the
// answer.
QByteArray answerHead(int status, const QByteArray& reason, const QByteArray& type,
                      qsizetype length, bool close) {
  return "HTTP/1.1 " + QByteArray::number(status) + ' ' + reason + "\r\nContent-Type: " + type +
         "\r\nContent-Length: " + QByteArray::number(length) +
         "\r\nAccept-Ranges: bytes\r\nConnection: " + (close ? "close" : "keep-alive") + "\r\n\r\n";
}

}  // namespace

class HlsServer::Server : public QTcpServer {
 public:
  Server(std::filesystem::path folder, Limits limits)
      : folder_(std::move(folder)), limits_(limits) {}

  // Must run on the server's own thread, because a QTimer can only be started there. The clock
  // starts before the first step, which comes from the event loop later.
  void start() {
    timer_ = new QTimer(this);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, &Server::pace);
    timer_->start(tick);
    clock_.start();
  }

  // The time runs from taking the first segment request, so it includes the wait before the first
  // byte, to handing over the latest segment bytes. It keeps its default until both ends are
  // known.
  Figures figures() const {
    std::lock_guard lock(mu_);
    Figures f = figures_;
    if (firstSegment_ && lastByte_) {
      f.transfer = *lastByte_ - *firstSegment_;
    }
    return f;
  }

  // Open connections carry over; otherwise their ends would take the count below zero.
  void resetFigures() {
    std::lock_guard lock(mu_);
    const int open = figures_.open;
    figures_ = Figures();
    figures_.open = open;
    firstSegment_.reset();
    lastByte_.reset();
  }

 protected:
  // Takes over the descriptor itself, so connections do not queue up for nextPendingConnection().
  // The socket is a child of the server and is deleted with it.
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QTcpSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
      delete socket;
      return;
    }
    Connection c;
    c.socket = socket;
    connections_.push_back(std::move(c));
    {
      std::lock_guard lock(mu_);
      ++figures_.accepted;
      ++figures_.open;
      figures_.mostAtOnce = std::max(figures_.mostAtOnce, figures_.open);
    }
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
      if (Connection* c = find(socket)) {
        c->pending += socket->readAll();
        takeRequest(*c);
      }
    });
    // Any end of the connection, a reset too, not only a clean close; queued, as it can come
    // while the pacing walks the connections.
    connect(
        socket, &QTcpSocket::stateChanged, this,
        [this, socket] {
          // Looked up first: a socket already let go may be gone.
          if (find(socket) != nullptr && socket->state() == QAbstractSocket::UnconnectedState) {
            forget(socket);
          }
        },
        Qt::QueuedConnection);
  }

 private:
  // The result holds only until a connection is added or forgotten, as both can move the elements.
  // That is why the signal handlers keep the socket and look it up each time.
  Connection* find(QTcpSocket* socket) {
    const auto it = std::ranges::find(connections_, socket, &Connection::socket);
    return it == connections_.end() ? nullptr : &*it;
  }

  // A second call for the same socket finds nothing and returns, so each connection is counted
  // down once.
  void forget(QTcpSocket* socket) {
    const auto it = std::ranges::find(connections_, socket, &Connection::socket);
    if (it == connections_.end()) {
      return;
    }
    connections_.erase(it);
    socket->deleteLater();
    std::lock_guard lock(mu_);
    --figures_.open;
  }

  // Starts the answer to the next whole request, when none is under way.
  void takeRequest(Connection& c) {
    if (c.answer) {
      return;
    }
    const qsizetype end = c.pending.indexOf("\r\n\r\n");
    if (end < 0) {
      // The state change that abort() causes is handled later, through the queue, so the
      // connection passed in is not erased under the callers.
      if (c.pending.size() > headLimit) {
        c.socket->abort();
      }
      return;
    }
    const QByteArray head = c.pending.left(end);
    c.pending.remove(0, end + 4);
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> request = lines.first().trimmed().split(' ');
    // Connections stay open by default only in HTTP/1.1, so any other request line is answered and
    // then closed. One without exactly three words is passed on with an empty method and gets the
    // 405.
    c.closeAfter = request.size() != 3 || request[2] != "HTTP/1.1";
    for (const QByteArray& line : lines) {
      if (line.trimmed().compare("connection: close", Qt::CaseInsensitive) == 0) {
        c.closeAfter = true;
      }
    }
    c.answer = answerTo(request.size() == 3 ? request[0] : QByteArray(),
                        request.size() == 3 ? request[1] : QByteArray(), c.closeAfter);
    c.sent = 0;
    // The delay is a due time that pace() checks; sleeping here would hold up every connection.
    c.startAt = now() + limits_.firstByteSeconds;
    if (c.answer->segment) {
      std::lock_guard lock(mu_);
      // Keeps a time already set, so only the first segment since the start or a reset counts.
      firstSegment_ = firstSegment_.value_or(Clock::now());
    }
  }

  Answer answerTo(const QByteArray& method, const QByteArray& target, bool close) const {
    // Only a plain name directly below /vod/ matches, with no slash and no dot but the one before
    // "ts": /vod/12.ts opens 12.ts in the folder, while /vod/../x.ts gets a 404.
    static const QRegularExpression segmentName(
        QStringLiteral("^/vod/([A-Za-z0-9_-]{1,64}\\.ts)$"));
    const QString path = QString::fromLatin1(target);
    if (method != "GET") {
      return {answerHead(405, "Method Not Allowed", "text/plain", 0, close), {}, false};
    }
    if (path == QStringLiteral("/vod/master.m3u8")) {
      const QByteArray body(master);
      return {answerHead(200, "OK", "application/vnd.apple.mpegurl", body.size(), close), body,
              false};
    }
    const auto m = segmentName.match(path);
    const bool playlist = path == QStringLiteral("/vod/index.m3u8");
    if (playlist || m.hasMatch()) {
      QFile file(folder_ / (playlist ? std::string("index.m3u8") : m.captured(1).toStdString()));
      // Read anew for each request, so a changed playlist is served at once. A file that cannot be
      // opened falls through to the 404.
      if (file.open(QIODevice::ReadOnly)) {
        const QByteArray body = file.readAll();
        const QByteArray type = playlist ? "application/vnd.apple.mpegurl" : "video/mp2t";
        return {answerHead(200, "OK", type, body.size(), close), body, !playlist};
      }
    }
    return {answerHead(404, "Not Found", "text/plain", 0, close), {}, false};
  }

  // Hands each connection what its own rate and its share of the total let through since the
  // last step, taking the connections by turns so that none is favoured under the total.
  double now() const { return double(clock_.nsecsElapsed()) / 1e9; }

  void pace() {
    const double at = now();
    const double step = std::min(at - last_, 0.1);
    last_ = at;
    // Refilled by measured time, not by counted ticks, so a late timer does not slow the rate
    // within the burst. At 50 MB/s a step of 2 ms adds 100 kB, and at most 500 kB can pile up.
    whole_ = std::min(whole_ + limits_.total * step, limits_.total * burstSeconds);
    const size_t n = connections_.size();
    if (n == 0) {
      return;
    }
    // The first connection served may use up the total, so each step starts one further on: with
    // three connections the orders are 1 2 0, then 2 0 1, then 0 1 2.
    start_ = (start_ + 1) % n;
    for (size_t k = 0; k < n; ++k) {
      Connection& c = connections_[(start_ + k) % n];
      // Refilled even while idle or waiting for the first byte, so an answer starts with a full
      // burst.
      c.tokens =
          std::min(c.tokens + limits_.perConnection * step, limits_.perConnection * burstSeconds);
      if (c.answer && at >= c.startAt && c.socket->state() == QAbstractSocket::ConnectedState &&
          c.socket->bytesToWrite() < socketBacklog) {
        send(c);
      }
    }
  }

  void send(Connection& c) {
    const Answer& a = *c.answer;
    const qsizetype total = a.head.size() + a.body.size();
    // The smaller allowance decides, cut to whole bytes; the fraction stays in the buckets for the
    // next step.
    const auto allowed = qsizetype(std::min(c.tokens, whole_));
    const qsizetype n = std::min(total - c.sent, allowed);
    if (n <= 0 && c.sent < total) {
      return;
    }
    // Splits the slice between head and body. With a head of 100 bytes, 80 of them sent and n =
    // 50, 20 bytes come from the head and 30 from the start of the body.
    const qsizetype fromHead = std::clamp<qsizetype>(a.head.size() - c.sent, 0, n);
    c.socket->write(a.head.constData() + c.sent, fromHead);
    const qsizetype bodyAt = c.sent + fromHead - a.head.size();
    c.socket->write(a.body.constData() + bodyAt, n - fromHead);
    c.sent += n;
    c.tokens -= double(n);
    whole_ -= double(n);
    if (a.segment) {
      std::lock_guard lock(mu_);
      // Heads are left out: only segment content counts.
      figures_.segmentBytes += n - fromHead;
      lastByte_ = Clock::now();
      figures_.segments += c.sent == total ? 1 : 0;
    }
    if (c.sent == total) {
      // The reference to the answer dies here and must not be used below.
      c.answer.reset();
      if (c.closeAfter) {
        // Qt sends what is still buffered before it closes. The connection stays in the list until
        // its state change arrives.
        c.socket->disconnectFromHost();
        return;
      }
      // The next request may have arrived during this answer. Its bytes are already in pending and
      // bring no further signal, so they are looked at here.
      takeRequest(c);
    }
  }

  std::filesystem::path folder_;
  Limits limits_;
  QTimer* timer_ = nullptr;
  QElapsedTimer clock_;
  double last_ = 0;
  // The allowance of all connections together, drawn on along with each one's own tokens.
  double whole_ = 0;
  size_t start_ = 0;
  std::vector<Connection> connections_;

  mutable std::mutex mu_;
  Figures figures_;
  std::optional<Clock::time_point> firstSegment_;
  std::optional<Clock::time_point> lastByte_;
};

HlsServer::HlsServer(std::filesystem::path folder, Limits limits)
    : thread_(std::make_unique<QThread>()) {
  // Created without a parent, because an object with one cannot be moved to another thread.
  server_ = new Server(std::move(folder), limits);
  server_->moveToThread(thread_.get());
  thread_->start();
  // The thread must be running first, since this call waits for its event loop. Waiting makes the
  // port known before the constructor returns. Port 0 lets the system choose a free one;
  // masterUrl() is empty while none is set.
  QMetaObject::invokeMethod(
      server_,
      [this] {
        if (server_->listen(QHostAddress::LocalHost, 0)) {
          port_ = server_->serverPort();
          server_->start();
        }
      },
      Qt::BlockingQueuedConnection);
}

// The server is deleted on its own thread while the event loop still runs, because its timer and
// sockets belong there. Only then is the loop ended and the thread waited for, as destroying a
// running QThread is fatal. Running this on the server's thread would deadlock.
HlsServer::~HlsServer() {
  QMetaObject::invokeMethod(server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

QString HlsServer::masterUrl() const {
  return port_ == 0 ? QString() : QStringLiteral("http://127.0.0.1:%1/vod/master.m3u8").arg(port_);
}

HlsServer::Figures HlsServer::figures() const {
  return server_->figures();
}

void HlsServer::resetFigures() {
  server_->resetFigures();
}

}  // namespace vantrel::testing
