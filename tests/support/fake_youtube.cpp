/*
 * Serves a fake of YouTube's resumable upload, thumbnail and token endpoints on a loopback port,
 * and a separate fake of Google's consent and code exchange, so that tests need no network. Each
 * connection carries one request: its head is parsed and classified, a queued fault may attach to
 * it, its body is read into a session or the request list, and then one reply closes it. The
 * server lives on its own thread, while tests script faults and read results from theirs, so the
 * shared state is guarded by one mutex. Sessions outlive connections, which lets an interrupted
 * upload resume.
 */
#include "tests/support/fake_youtube.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QUrlQuery>

#include <optional>

namespace vantrel::testing {

// The first matching header wins, whatever its case; an absent one gives an empty array, which
// callers then read as zero or as no range.
QByteArray FakeYouTube::Request::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0) {
      return value;
    }
  }
  return {};
}

// Lines that don't look like a time followed by text are skipped, so a description without any is
// accepted. Once there is one, there must be at least three, starting at zero, rising by 10
// seconds or more. "0:00 Intro", "0:30 Setup", "1:05:09 End" passes with times 0, 30 and 3909; the
// first two alone fail.
bool badChapterLines(const QString& description) {
  static const QRegularExpression line(QStringLiteral("^(\\d+):(\\d\\d)(?::(\\d\\d))? (\\S.*)$"));
  QList<int> times;
  bool wellFormed = true;
  for (const QString& text : description.split(QLatin1Char('\n'))) {
    const auto m = line.match(text);
    if (!m.hasMatch()) {
      continue;
    }
    const bool hours = m.hasCaptured(3);
    const int lead = m.captured(1).toInt();
    const int seconds = hours ? lead * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt()
                              : lead * 60 + m.captured(2).toInt();
    const bool leadingZero = m.captured(1).size() > 1 && m.captured(1).startsWith(QLatin1Char('0'));
    // The hour form must be used exactly when the time reaches an hour: "75:00 x" is 4500 seconds
    // without hours and "0:59:00 x" is 3540 with them, so both fail. The order of the tests
    // matters little, but last() needs the isEmpty() check before it.
    wellFormed = wellFormed && !leadingZero && hours == (seconds >= 3600) &&
                 (hours ? m.captured(2).toInt() < 60 && m.captured(3).toInt() < 60
                        : m.captured(2).toInt() < 60) &&
                 (times.isEmpty() ? seconds == 0 : seconds - times.last() >= 10);
    // Recorded even when malformed, so that the line still counts as a chapter and the result is
    // true at the end.
    times << seconds;
  }
  return !times.isEmpty() && (!wellFormed || times.size() < 3);
}

namespace {

// One connection: its request as it arrives, and what it was scripted to meet.
struct Exchange {
  // Also the buffer in which a head split over several reads is gathered until its blank line
  // arrives.
  QByteArray head;
  QByteArray pending;  // body bytes that arrived with the head
  bool started = false;
  // Set once the exchange is answered or aborted, so that a late readyRead does nothing more.
  bool over = false;
  // A position rather than a pointer, because the list can grow and move its elements while this
  // exchange is running.
  qsizetype index = -1;  // in the request list
  FakeYouTube::Kind kind = FakeYouTube::Kind::open;
  QByteArray session;
  qint64 length = 0;
  // Counts body bytes taken, including those that are then discarded; it is compared with length
  // and with the fault limits.
  qint64 got = 0;
  qint64 start = 0;        // where a send's body goes in the session
  bool misplaced = false;  // a send that would leave a gap
  std::optional<FakeYouTube::Fault> fault;
};

QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 308:
      return "Resume Incomplete";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    default:
      return "Status";
  }
}

// Announces the close because a connection serves one request. disconnectFromHost() lets the
// written bytes go out first, and the disconnected signal then frees the socket.
void answer(QTcpSocket* socket, int status, const QByteArray& body,
            const QList<QPair<QByteArray, QByteArray>>& headers = {}) {
  QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonOf(status) + "\r\n";
  out += "Content-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [key, value] : headers) {
    out += key + ": " + value + "\r\n";
  }
  socket->write(out + "\r\n" + body);
  socket->disconnectFromHost();
}

// The categories YouTube lets an upload have, as its videoCategories list names them.
bool assignableCategory(const QJsonValue& id) {
  static const QStringList assignable{"1",  "2",  "10", "15", "17", "19", "20", "22",
                                      "23", "24", "25", "26", "27", "28", "29"};
  // A missing category is accepted, but a present one must be a string: "22" passes and the number
  // 22 does not.
  return id.isUndefined() || (id.isString() && assignable.contains(id.toString()));
}

// YouTube counts a tag with a blank as if it were quoted, and a comma between two tags.
bool tagsFit(const QJsonValue& tags) {
  if (tags.isUndefined()) {
    return true;
  }
  // Starts at -1 because each tag adds one for a comma and the first has none before it. The tags
  // "a b" and "cd" give -1 + 1 + 3 + 2 = 5, then 5 + 1 + 2 = 8. Code points are counted, so an
  // emoji outside the basic plane is one and not two.
  qsizetype length = -1;
  for (const auto& tag : tags.toArray()) {
    const QString text = tag.toString();
    length += 1 + text.toUcs4().size() + (text.contains(QLatin1Char(' ')) ? 2 : 0);
  }
  return tags.isArray() && length <= 500;
}

// Why YouTube would refuse the upload's status, category or tags; empty when it would not.
QByteArray detailsRefusal(const QJsonObject& doc) {
  const QJsonObject snippet = doc.value(QStringLiteral("snippet")).toObject();
  const QJsonObject status = doc.value(QStringLiteral("status")).toObject();
  if (!assignableCategory(snippet.value(QStringLiteral("categoryId")))) {
    return "invalidCategoryId";
  }
  if (!tagsFit(snippet.value(QStringLiteral("tags")))) {
    return "invalidTags";
  }
  const QJsonValue kids = status.value(QStringLiteral("selfDeclaredMadeForKids"));
  if (!kids.isUndefined() && !kids.isBool()) {
    return "invalidValue";
  }
  const QJsonValue publishAt = status.value(QStringLiteral("publishAt"));
  if (!publishAt.isUndefined()) {
    // A publishAt that is not a string becomes empty text here, parses as invalid and is refused
    // like a past time.
    const QDateTime at = QDateTime::fromString(publishAt.toString(), Qt::ISODate);
    if (!at.isValid() || at <= QDateTime::currentDateTimeUtc()) {
      return "invalidPublishAt";
    }
    if (status.value(QStringLiteral("privacyStatus")).toString() != QStringLiteral("private")) {
      return "invalidVideoMetadata";
    }
  }
  return {};
}

// Why YouTube would refuse to open an upload with this metadata; empty when it would not.
QByteArray metadataRefusal(const QByteArray& body) {
  // A body that is not a JSON object ends up as an empty snippet, so it is refused for its empty
  // title.
  const QJsonObject snippet =
      QJsonDocument::fromJson(body).object().value(QStringLiteral("snippet")).toObject();
  const QString title = snippet.value(QStringLiteral("title")).toString();
  const QString description = snippet.value(QStringLiteral("description")).toString();
  const auto angled = [](const QString& text) {
    return text.contains(QLatin1Char('<')) || text.contains(QLatin1Char('>'));
  };
  // The title is limited in code points but the description in UTF-8 bytes, so accented or
  // non-Latin text uses up the description's limit faster.
  if (title.isEmpty() || title.toUcs4().size() > 100 || angled(title)) {
    return "invalidTitle";
  }
  if (description.toUtf8().size() > 5000 || angled(description)) {
    return "invalidDescription";
  }
  if (badChapterLines(description)) {
    return "invalidChapters";  // YouTube would not show them: stricter here, to catch it
  }
  return detailsRefusal(QJsonDocument::fromJson(body).object());
}

QByteArray errorBody(int status, const QByteArray& reason) {
  return R"({"error":{"code":)" + QByteArray::number(status) + R"(,"errors":[{"reason":")" +
         reason + R"("}]}})";
}

// A JPEG starts with its start-of-image marker and ends with its end-of-image marker.
bool isJpeg(const QByteArray& data) {
  return data.startsWith("\xFF\xD8\xFF") && data.endsWith("\xFF\xD9");
}

// Takes the text after "upload_id=" (10 characters) up to the next '&'. It works on a request
// target and on a full URL alike: "?uploadType=resumable&upload_id=S1" gives "S1", and no
// upload_id gives an empty array.
QByteArray sessionOf(const QByteArray& target) {
  const qsizetype at = target.indexOf("upload_id=");
  return at < 0 ? QByteArray() : target.mid(at + 10).split('&').first();
}

}  // namespace

// Handles connections on the owner's thread and keeps no state but the pointer back. What outlasts
// a connection is in the owner and is touched under its mutex.
class FakeYouTube::Server : public QTcpServer {
 public:
  explicit Server(FakeYouTube* owner) : owner_(owner) {}

 protected:
  void incomingConnection(qintptr descriptor) override {
    auto* socket = new QTcpSocket(this);
    socket->setSocketDescriptor(descriptor);
    // The lambda shares ownership of the exchange, so it lives as long as the socket's connection
    // to that lambda.
    auto ex = std::make_shared<Exchange>();
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket, ex] { pump(socket, *ex); });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
  }

 private:
  // Runs on every readyRead and picks up where the last call stopped. A negative fault limit is
  // off; a limit of 0 acts as soon as the head is complete.
  void pump(QTcpSocket* socket, Exchange& ex) {
    if (ex.over) {
      return;
    }
    if (!ex.started && !readHead(socket, ex)) {
      return;
    }
    readBody(socket, ex);
    const Fault fault = ex.fault.value_or(Fault{});
    if (fault.hangUpAfter >= 0 && ex.got >= fault.hangUpAfter) {
      // The session is settled before the abort, so a client that sees the drop and asks for its
      // position finds the final count.
      finishBody(ex, fault.keep);
      ex.over = true;
      socket->abort();
      return;
    }
    // A stalled exchange returns here without an answer even if its body is complete, and the
    // connection stays open until the client gives up.
    if ((fault.stallAfter >= 0 && ex.got >= fault.stallAfter) || ex.got < ex.length) {
      return;
    }
    ex.over = true;
    // A scripted error status always discards the send, whatever keep says; the hang-up above
    // follows keep alone.
    finishBody(ex, fault.keep && fault.status == 0);
    respond(socket, ex);
  }

  // Returns false until the blank line has arrived. After that it runs once per connection: it
  // parses the head, takes the fault, records the request and positions the session, before any of
  // the body is counted.
  bool readHead(QTcpSocket* socket, Exchange& ex) {
    ex.head += socket->readAll();
    const qsizetype end = ex.head.indexOf("\r\n\r\n");
    if (end < 0) {
      return false;
    }
    ex.started = true;
    // The read above may have taken the start of the body too; it has left the socket, so readBody
    // has to get it from here.
    ex.pending = ex.head.mid(end + 4);
    const QList<QByteArray> lines = ex.head.left(end).split('\n');
    Request req;
    const QList<QByteArray> first = lines.first().trimmed().split(' ');
    req.method = first.value(0);
    req.target = first.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
      const qsizetype colon = lines[i].indexOf(':');
      if (colon > 0) {
        req.headers.append({lines[i].left(colon).trimmed(), lines[i].mid(colon + 1).trimmed()});
      }
    }
    // Without a Content-Length this is 0, so the request is answered with no body read.
    ex.length = req.header("Content-Length").toLongLong();
    const QByteArray range = req.header("Content-Range");
    // The order matters: token and thumbnail requests may be POSTs too, so their paths are tested
    // before the method decides that a POST opens an upload.
    if (req.target.startsWith("/token")) {
      req.kind = Kind::token;
    } else if (req.target.startsWith("/upload/youtube/v3/thumbnails/set")) {
      req.kind = Kind::thumbnail;
    } else if (req.method == "POST") {
      req.kind = Kind::open;
    } else {
      req.kind = range.startsWith("bytes */") ? Kind::query : Kind::send;
    }
    ex.kind = req.kind;
    ex.session = sessionOf(req.target);
    if (range.startsWith("bytes ") && !range.startsWith("bytes */")) {
      // "bytes 200-299/500" gives 200; without such a range the start stays 0.
      ex.start = range.mid(6).split('-').first().toLongLong();
    }
    // Copied under the lock but called after its release, so that a hook can use methods that lock
    // the same mutex. It runs on the server's thread, with the request listed but its body still
    // unread.
    std::function<void(const Request&)> hook;
    {
      std::lock_guard lock(owner_->mu_);
      auto& queued = owner_->faults_[ex.kind];
      if (!queued.isEmpty()) {
        // Each request uses up at most one fault of its kind, in the order they were queued.
        ex.fault = queued.takeFirst();
      }
      ex.index = owner_->requests_.size();
      owner_->requests_.append(req);
      hook = owner_->hook_;
      if (ex.kind == Kind::send && owner_->sessions_.contains(ex.session)) {
        Session& s = owner_->sessions_[ex.session];
        // A body may start again where the session already is or before it, never after.
        ex.misplaced = ex.start > s.received;
        // Rewinding before the body arrives keeps resent bytes from counting twice. With 300 bytes
        // received, a send from 200 drops the session to 200, while one from 400 is misplaced and
        // changes nothing.
        if (!ex.misplaced && !s.gone) {
          s.received = ex.start;
          s.data.truncate(ex.start);
        }
      }
    }
    if (ex.fault && ex.fault->stallAfter >= 0) {
      socket->setReadBufferSize(64 * 1024);  // so that the sender blocks once reading stops
    }
    if (hook) {
      hook(req);
    }
    return true;
  }

  // Takes no byte beyond the nearest limit, so faults strike at an exact count. With a length of
  // 1000, a hang-up after 300 and 120 bytes pending, it takes those 120, then at most 180 from the
  // socket, and pump aborts at 300.
  void readBody(QTcpSocket* socket, Exchange& ex) {
    const Fault fault = ex.fault.value_or(Fault{});
    for (;;) {
      qint64 room = ex.length - ex.got;
      if (fault.hangUpAfter >= 0) {
        room = std::min(room, fault.hangUpAfter - ex.got);
      }
      if (fault.stallAfter >= 0) {
        room = std::min(room, fault.stallAfter - ex.got);
      }
      if (room <= 0) {
        return;
      }
      QByteArray chunk;
      if (!ex.pending.isEmpty()) {
        chunk = ex.pending.left(room);
        ex.pending.remove(0, chunk.size());
      } else {
        chunk = socket->read(std::min<qint64>(room, 1 << 20));
      }
      // Nothing more has arrived yet; the next readyRead continues from ex.got.
      if (chunk.isEmpty()) {
        return;
      }
      take(ex, chunk);
    }
  }

  void take(Exchange& ex, const QByteArray& chunk) {
    std::lock_guard lock(owner_->mu_);
    ex.got += chunk.size();
    owner_->requests_[ex.index].bodyBytes = ex.got;
    if (ex.kind != Kind::send) {
      owner_->requests_[ex.index].body += chunk;
      return;
    }
    auto it = owner_->sessions_.find(ex.session);
    // The bytes are still read and counted, so the request completes and respond can refuse it.
    if (it == owner_->sessions_.end() || it->gone || ex.misplaced) {
      return;
    }
    // The count grows even when the bytes are not kept, so large uploads can run without filling
    // memory.
    it->received += chunk.size();
    if (owner_->keepBytes_) {
      it->data += chunk;
    }
  }

  // A send that is not kept leaves the session where it was before the send.
  void finishBody(const Exchange& ex, bool keep) {
    // A misplaced send never moved the session, so there is nothing to undo.
    if (ex.kind != Kind::send || keep || ex.misplaced) {
      return;
    }
    std::lock_guard lock(owner_->mu_);
    auto it = owner_->sessions_.find(ex.session);
    if (it != owner_->sessions_.end() && !it->gone) {
      // A send from 200 that delivered 50 bytes took the count to 250; this puts it back to 200.
      it->received = std::min(it->received, ex.start);
      it->data.truncate(ex.start);
    }
  }

  void respond(QTcpSocket* socket, const Exchange& ex) {
    // Comes before everything else, so a scripted failure issues no token, opens no session and
    // finishes no video.
    if (ex.fault && ex.fault->status != 0) {
      answer(socket, ex.fault->status, ex.fault->body);
      return;
    }
    std::unique_lock lock(owner_->mu_);
    // Refers into the shared list, so it is used only while the lock is held; each branch builds
    // its reply before unlocking.
    const Request& req = owner_->requests_[ex.index];
    if (ex.kind == Kind::token) {
      const QByteArray token = "fresh-" + QByteArray::number(++owner_->tokens_);
      lock.unlock();
      answer(socket, 200, R"({"access_token":")" + token + R"(","expires_in":3600})");
      return;
    }
    if (ex.kind == Kind::thumbnail) {
      const auto [status, body] = setThumbnail(req);
      lock.unlock();
      answer(socket, status, body);
      return;
    }
    if (ex.kind == Kind::open) {
      if (const QByteArray reason = metadataRefusal(req.body); !reason.isEmpty()) {
        lock.unlock();
        answer(socket, 400, errorBody(400, reason));
        return;
      }
      // Ids run S1, S2 and so on. forgetSessions marks sessions instead of erasing them, so the
      // size does not shrink and hand out an id again.
      const QByteArray id = "S" + QByteArray::number(owner_->sessions_.size() + 1);
      owner_->sessions_[id].total = req.header("X-Upload-Content-Length").toLongLong();
      owner_->sessions_[id].metadata = req.body;
      const QByteArray location =
          owner_->uploadUrl().toUtf8() + "?uploadType=resumable&upload_id=" + id;
      lock.unlock();
      answer(socket, 200, {}, {{"Location", location}});
      return;
    }
    auto it = owner_->sessions_.find(ex.session);
    if (it == owner_->sessions_.end() || it->gone) {
      lock.unlock();
      answer(socket, 404, "Not Found");
      return;
    }
    if (ex.misplaced) {
      lock.unlock();
      answer(socket, 400, "Invalid Content-Range");
      return;
    }
    // Only a send can finish the upload, and only once, since videoId is set from then on. Later
    // requests to the session get the same video back, so a client that lost the final reply can
    // still learn the id from a query.
    if (it->videoId.isEmpty() && it->received == it->total && ex.kind == Kind::send) {
      it->videoId = "video-" + ex.session;
      owner_->videos_.append({it->videoId, it->data});
    }
    if (!it->videoId.isEmpty()) {
      const QByteArray video = R"({"kind":"youtube#video","id":")" + it->videoId + R"("})";
      lock.unlock();
      answer(socket, ex.kind == Kind::send ? 201 : 200, video);
      return;
    }
    const qint64 received = it->received;
    lock.unlock();
    QList<QPair<QByteArray, QByteArray>> headers;
    // The range is inclusive: 300 bytes received gives "bytes=0-299". With none received there is
    // no last byte to name, so the header is left out.
    if (received > 0) {
      headers.append({"Range", "bytes=0-" + QByteArray::number(received - 1)});
    }
    answer(socket, 308, {}, headers);
  }

  // Under the owner's lock: the answer to thumbnails.set.
  QPair<int, QByteArray> setThumbnail(const Request& req) {
    const QByteArray query = req.target.mid(req.target.indexOf('?') + 1);
    const QByteArray videoId =
        QUrlQuery(QString::fromUtf8(query)).queryItemValue("videoId", QUrl::FullyDecoded).toUtf8();
    const bool known = std::any_of(owner_->videos_.begin(), owner_->videos_.end(),
                                   [&](const auto& video) { return video.first == videoId; });
    // The checks go from video to account to image, so an unverified account gets 403 even when
    // its image is bad as well.
    if (!known) {
      return {404, errorBody(404, "videoNotFound")};
    }
    if (!owner_->verified_) {
      return {403, R"({"error":{"code":403,"message":"The authenticated user doesn't have )"
                   R"(permissions to upload and set custom video thumbnails.","errors":[{)"
                   R"("reason":"forbidden"}]}})"};
    }
    if (req.body.size() > 2 * 1024 * 1024) {
      return {400, errorBody(400, "mediaBodyTooLarge")};
    }
    if (!isJpeg(req.body)) {
      return {400, errorBody(400, "invalidImage")};
    }
    owner_->thumbnails_[videoId] = req.body;
    return {200, R"({"kind":"youtube#thumbnailSetResponse","items":[{}]})"};
  }

  FakeYouTube* owner_;
};

FakeYouTube::FakeYouTube(bool keepBytes)
    : thread_(std::make_unique<QThread>()), keepBytes_(keepBytes) {
  server_ = new Server(this);
  // Moved before it listens, so that its sockets and their events belong to the worker thread.
  server_->moveToThread(thread_.get());
  thread_->start();
  // Port 0 lets the system pick a free port. The call blocks, so port_ is set before the
  // constructor returns and url() can be used at once.
  QMetaObject::invokeMethod(
      server_,
      [this] {
        server_->listen(QHostAddress::LocalHost, 0);
        port_ = server_->serverPort();
      },
      Qt::BlockingQueuedConnection);
}

FakeYouTube::~FakeYouTube() {
  // The server and its child sockets must be deleted on the thread they live on, while its event
  // loop still runs; hence before quit(). Destroying the fake from a request hook would deadlock,
  // as the blocking call would wait on its own thread.
  QMetaObject::invokeMethod(server_, [this] { delete server_; }, Qt::BlockingQueuedConnection);
  thread_->quit();
  thread_->wait();
}

QString FakeYouTube::url(const QString& path) const {
  return QStringLiteral("http://127.0.0.1:%1%2").arg(port_).arg(path);
}

// Calls add up: two faults queued for one kind meet the next two requests of that kind.
void FakeYouTube::fail(Kind kind, const Fault& fault) {
  std::lock_guard lock(mu_);
  faults_[kind].append(fault);
}

void FakeYouTube::clearFaults() {
  std::lock_guard lock(mu_);
  faults_.clear();
}

// Later sends and queries get 404, but the entries stay, so metadataOf and received still answer
// for them.
void FakeYouTube::forgetSessions() {
  std::lock_guard lock(mu_);
  for (auto& s : sessions_) {
    s.gone = true;
  }
}

void FakeYouTube::setVerified(bool verified) {
  std::lock_guard lock(mu_);
  verified_ = verified;
}

QByteArray FakeYouTube::thumbnailOf(const QByteArray& videoId) const {
  std::lock_guard lock(mu_);
  return thumbnails_.value(videoId);
}

// Replaces the earlier hook. A request already being handled may still call its copy of the old
// one.
void FakeYouTube::onRequest(std::function<void(const Request&)> hook) {
  std::lock_guard lock(mu_);
  hook_ = std::move(hook);
}

// Returns a snapshot; a request still arriving is listed with the bytes it has so far.
QList<FakeYouTube::Request> FakeYouTube::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

QList<FakeYouTube::Kind> FakeYouTube::kinds() const {
  QList<Kind> out;
  // Goes through requests(), which locks for itself, so the mutex is not taken here.
  for (const auto& r : requests()) {
    out.append(r.kind);
  }
  return out;
}

QList<QPair<QByteArray, QByteArray>> FakeYouTube::videos() const {
  std::lock_guard lock(mu_);
  return videos_;
}

QByteArray FakeYouTube::metadataOf(const QByteArray& videoId) const {
  std::lock_guard lock(mu_);
  for (const Session& s : sessions_) {
    // Unfinished sessions have an empty videoId, so without the first test an empty argument would
    // match one of them.
    if (!videoId.isEmpty() && s.videoId == videoId) {
      return s.metadata;
    }
  }
  return {};
}

// Gives -1 for an unknown session, which tells it apart from one that has received 0 bytes.
qint64 FakeYouTube::received(const QString& sessionUrl) const {
  std::lock_guard lock(mu_);
  const auto it = sessions_.find(sessionOf(sessionUrl.toUtf8()));
  return it == sessions_.end() ? -1 : it->received;
}

FakeGoogleSignIn::FakeGoogleSignIn(QString consentPath, QString tokenPath)
    : consentPath_(std::move(consentPath)), tokenPath_(std::move(tokenPath)) {}

// The handler captures this, so the object must outlive the server that calls it.
LoopbackServer::Handler FakeGoogleSignIn::handler() {
  return [this](const ServerRequest& r) {
    if (r.path == consentPath_ && r.method == "GET") {
      return consent(r.query);
    }
    if (r.path == tokenPath_ && r.method == "POST") {
      // Form encoding writes a space as '+', which QUrlQuery leaves alone. A real plus arrives as
      // "%2B", so replacing before decoding does not touch it.
      return exchange(QUrlQuery(QString::fromUtf8(r.body).replace('+', "%20")));
    }
    return HttpReply::withStatus(404, "Not Found");
  };
}

QStringList FakeGoogleSignIn::challenges() const {
  std::lock_guard lock(mu_);
  return challenges_;
}

HttpReply FakeGoogleSignIn::consent(const QUrlQuery& query) {
  const auto value = [&](const char* key) { return query.queryItemValue(key, QUrl::FullyDecoded); };
  const QString redirect = value("redirect_uri");
  // Answered directly, since an address that was not accepted must not be redirected to. The other
  // errors below go back through the redirect with the state.
  if (!redirect.startsWith("http://127.0.0.1:")) {
    return HttpReply::withStatus(400, "Bad Request", "redirect_uri_mismatch");
  }
  QByteArray back = "state=" + QUrl::toPercentEncoding(value("state"));
  const QString challenge = value("code_challenge");
  // PKCE treats a missing method as "plain".
  const QString method =
      value("code_challenge_method").isEmpty() ? QString("plain") : value("code_challenge_method");
  if (challenge.isEmpty() || (method != "S256" && method != "plain")) {
    back += "&error=invalid_request";
  } else {
    std::lock_guard lock(mu_);
    const QString code = "4/0Ab-" + QString::number(++issued_);
    grants_[code] = {challenge, method, value("client_id"), redirect};
    challenges_.append(challenge);
    // The code holds a slash, so it must be encoded: "4/0Ab-1" travels as "4%2F0Ab-1".
    back += "&code=" + QUrl::toPercentEncoding(code) +
            "&scope=" + QUrl::toPercentEncoding(value("scope"));
  }
  HttpReply reply = HttpReply::withStatus(302, "Found");
  reply.headers.append({"Location", redirect.toUtf8() + "/?" + back});
  return reply;
}

HttpReply FakeGoogleSignIn::exchange(const QUrlQuery& form) {
  const auto value = [&](const char* key) { return form.queryItemValue(key, QUrl::FullyDecoded); };
  const auto refuse = [](const QByteArray& why) {
    return HttpReply::withStatus(
        400, "Bad Request", R"({"error":"invalid_grant","error_description":")" + why + R"("})");
  };
  std::lock_guard lock(mu_);
  // A code is good for one exchange, whatever its outcome.
  const auto grant = grants_.take(value("code"));
  // An unknown or already used code makes take() return an empty grant, which the clientId test
  // catches.
  if (value("grant_type") != "authorization_code" || grant.clientId.isEmpty()) {
    return refuse("Bad Request");
  }
  // The code is bound to the client and redirect address that consent saw; both must be repeated
  // exactly.
  if (grant.clientId != value("client_id") || grant.redirect != value("redirect_uri")) {
    return refuse("Bad Request");
  }
  const QByteArray verifier = value("code_verifier").toUtf8();
  if (verifier.isEmpty()) {
    return refuse("Missing code verifier.");
  }
  // For S256 the challenge is the unpadded base64url form of the raw digest, so 32 bytes become 43
  // characters. For plain it is the verifier itself.
  const QByteArray expected =
      grant.method == "S256"
          ? QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
                .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
          : verifier;
  if (expected != grant.challenge.toUtf8()) {
    return refuse("Invalid code verifier.");
  }
  return HttpReply::ok(
      R"({"access_token":"ya29.access","refresh_token":"1//refresh","expires_in":3600})");
}

}  // namespace vantrel::testing
