#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace vantrel::test {

// The yt-dlp test peer's program path.
QString fakeYtdlpProgram();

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

 private:
  QString dir_;
};

}  // namespace vantrel::test
