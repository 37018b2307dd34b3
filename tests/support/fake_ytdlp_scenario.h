#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include "tests/support/loopback_server.h"

namespace vantrel::testing {

// The yt-dlp test peer's program path.
QString fakeYtdlpProgram();
// The yt-dlp release as a loopback server answers it: the peer itself for any executable asked
// for, and "SHA2-256SUMS" listing it as "yt-dlp_linux".
HttpReply fakeYtdlpRelease(const ServerRequest& request);

struct FakeVod {
  QString id;
  QString date;  // YYYYMMDD
  QString title;
  bool live = false;
  QString media;             // what its download delivers; the scenario's `media` when empty
  double reportedBytes = 0;  // the size its progress lines claim; the media's size when 0
  // Refused as the real yt-dlp refuses a subscriber-only VOD: an error line, the other VODs
  // fetched, exit status 1.
  bool subscriberOnly = false;
  QString refusal = {};  // another reason yt-dlp gives for not fetching this one VOD
  qint64 timestamp = 0;  // the stream's start in seconds since 1970; 0: not known
  // Twitch's chapters, each {"start_time", "end_time", "title"} in seconds of the VOD; without
  // them Twitch may name the stream's one game. yt-dlp reports them as its "chapters".
  QJsonArray chapters = {};
  QString game = {};
  double duration = 0;  // the VOD's length as Twitch gives it; 0: not known
};

// How a copy that is no downloader answers every call: `out` ("%ARGS%" in it stands for the
// arguments), `err` and the exit status; --version gets `version` instead when it is set.
struct ToolAnswer {
  QString out;
  QString err = {};
  int status = 0;
  QString version = {};
};

// Writes the scenario the yt-dlp test peer follows and reads back how it was called.
class FakeYtdlpScenario {
 public:
  // `dir` holds the scenario, the peer's argument log and the media file it delivers.
  explicit FakeYtdlpScenario(QString dir, QString channel = QStringLiteral("mychannel"));

  QString channel;
  QList<FakeVod> vods;  // newest first
  QJsonObject extra;    // further scenario keys (spawnChild, hangAfterItems, ...)
  QString media;        // the file every download delivers

  // Ten VODs v1010 (2024-10-10) down to v1001 (2024-10-01).
  void tenVods();
  // Writes the scenario and points the peer at it.
  void write() const;
  // Every call's arguments, in order.
  QList<QStringList> calls() const;

  // Puts a copy of the peer at `path` that answers as Debian 12's own yt-dlp does: version
  // 2023.03.04, and "no such option" with exit status 2 for "--no-quiet" and "--progress-delta".
  // Its calls are kept apart; write() makes it known.
  bool placeOldCopy(const QString& path);
  // Puts a copy of the peer at `path` (or makes the one there known) that answers as `answer`
  // says. Its calls are kept apart; write() makes it known.
  bool placeAnsweringCopy(const QString& path, const ToolAnswer& answer);
  void answerAt(const QString& path, const ToolAnswer& answer);
  // The calls made to the copy at `path`, in order.
  QList<QStringList> callsOf(const QString& path) const;

 private:
  QString dir_;
  QJsonObject copies_;
};

}  // namespace vantrel::testing
