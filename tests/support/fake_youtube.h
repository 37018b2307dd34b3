#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrlQuery>

#include <functional>
#include <memory>
#include <mutex>

#include "tests/support/loopback_server.h"

class QThread;

namespace vantrel::testing {

// Whether the description's chapter lines break the form YouTube shows: "m:ss Title", or
// "h:mm:ss Title" from an hour on, the first at 0:00, at least three, each 10 s or more after
// the one before. A description without such lines passes.
bool badChapterLines(const QString& description);

// Google's token endpoint and YouTube's resumable upload endpoint on 127.0.0.1 and a free port,
// on a thread of its own. It opens sessions, takes each body at the offset its Content-Range
// names, answers status queries as YouTube does (308 with or without Range, 201 with the video
// when complete, 404 for a session it does not know), and misbehaves once per scripted fault.
// Like YouTube, it refuses to open an upload whose metadata breaks the rules for a title (1 to
// 100 characters) or a description (at most 5000 bytes), or holds "<" or ">": 400. So it does
// for a category YouTube does not assign, an audience that is no boolean, a publish time that
// has passed or comes with another privacy than private, and tags over 500 characters in all.
// It sets thumbnails of finished videos: a JPEG of at most 2 MB (else 400), for a video it
// knows (else 404); an account that is not verified gets YouTube's 403.
// Chapter lines that YouTube would not show as chapters are refused too (badChapterLines).
class FakeYouTube {
 public:
  enum class Kind { open, query, send, token, thumbnail };

  // What the next request of a kind meets instead of the usual answer.
  struct Fault {
    int status = 0;  // answer this once the body has arrived; 0 for the usual answer
    QByteArray body = {};
    qint64 hangUpAfter = -1;  // hang up after this many body bytes
    qint64 stallAfter = -1;   // stop reading after this many body bytes and never answer
    bool keep = true;         // a send keeps what arrived before it failed
  };

  struct Request {
    Kind kind = Kind::open;
    QByteArray method;
    QByteArray target;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;       // kept for all but sends
    qint64 bodyBytes = 0;  // how much of the body arrived
    QByteArray header(const QByteArray& name) const;
  };

  // `keepBytes` off: sessions count what they receive but keep none of it (for huge files).
  explicit FakeYouTube(bool keepBytes = true);
  ~FakeYouTube();

  QString url(const QString& path) const;
  QString uploadUrl() const { return url(QStringLiteral("/upload/youtube/v3/videos")); }
  QString tokenUrl() const { return url(QStringLiteral("/token")); }
  QString thumbnailUrl() const { return url(QStringLiteral("/upload/youtube/v3/thumbnails/set")); }

  // Faults of a kind are met in the order they were added, one per request.
  void fail(Kind kind, const Fault& fault);
  // Faults not met yet are dropped.
  void clearFaults();
  // Every session opened so far answers 404 from now on.
  void forgetSessions();
  // Off: the account may not set custom thumbnails, as one that is not verified.
  void setVerified(bool verified);
  // Called on the server's thread when a request's head has arrived, before its body.
  void onRequest(std::function<void(const Request&)> hook);

  QList<Request> requests() const;
  QList<Kind> kinds() const;
  // The finished videos, in the order they were finished: id and content.
  QList<QPair<QByteArray, QByteArray>> videos() const;
  // The metadata the finished video `videoId` was opened with; empty when there is none.
  QByteArray metadataOf(const QByteArray& videoId) const;
  // The thumbnail set for `videoId`; empty when none was.
  QByteArray thumbnailOf(const QByteArray& videoId) const;
  // Bytes held by the session named in `sessionUrl`; -1 when there is no such session.
  qint64 received(const QString& sessionUrl) const;

 private:
  class Server;
  struct Session {
    qint64 total = 0;
    qint64 received = 0;
    QByteArray data;
    QByteArray videoId;  // set once complete
    QByteArray metadata;
    bool gone = false;
  };
  friend class Server;

  std::unique_ptr<QThread> thread_;
  Server* server_ = nullptr;
  quint16 port_ = 0;
  const bool keepBytes_;
  mutable std::mutex mu_;
  QMap<Kind, QList<Fault>> faults_;
  QList<Request> requests_;
  QMap<QByteArray, Session> sessions_;
  QList<QPair<QByteArray, QByteArray>> videos_;
  std::function<void(const Request&)> hook_;
  int tokens_ = 0;
  bool verified_ = true;
  QMap<QByteArray, QByteArray> thumbnails_;  // by video id
};

// Google's consent page and token endpoint of a loopback sign-in, as the handler of a
// LoopbackServer. The consent page plays a user who agrees: it redirects the browser to the
// redirect address with a fresh code and the state, and keeps the code's PKCE challenge. As
// Google does, the token endpoint answers 400 "invalid_grant" to a code it did not issue, has
// already exchanged, or that comes without the verifier of its challenge, from another client or
// for another redirect address. It insists on PKCE: a consent without a challenge comes back
// with "error=invalid_request".
class FakeGoogleSignIn {
 public:
  FakeGoogleSignIn(QString consentPath, QString tokenPath);

  LoopbackServer::Handler handler();
  // The challenges of the consents so far, in order.
  QStringList challenges() const;

 private:
  struct Grant {
    QString challenge;
    QString method;
    QString clientId;
    QString redirect;
  };
  HttpReply consent(const QUrlQuery& query);
  HttpReply exchange(const QUrlQuery& form);

  const QString consentPath_;
  const QString tokenPath_;
  mutable std::mutex mu_;
  QMap<QString, Grant> grants_;  // by code, until exchanged
  QStringList challenges_;
  int issued_ = 0;
};

}  // namespace vantrel::testing
