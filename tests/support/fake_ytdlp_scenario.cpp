#include "tests/support/fake_ytdlp_scenario.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace vantrel::testing {

QString fakeYtdlpProgram() {
  return QStringLiteral(FAKE_YTDLP_PATH);
}

// The digest is taken from the same bytes the other branch serves, so a download checked against
// the list matches it. The line has the form of sha256sum: digest, two spaces, name. When the peer
// cannot be read, the body is empty and the digest is that of no bytes.
HttpReply fakeYtdlpRelease(const ServerRequest& request) {
  QFile file(fakeYtdlpProgram());
  const QByteArray peer = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  if (request.path.endsWith(QStringLiteral("/SHA2-256SUMS"))) {
    return HttpReply::ok(QCryptographicHash::hash(peer, QCryptographicHash::Sha256).toHex() +
                         "  yt-dlp_linux\n");
  }
  return HttpReply::ok(peer);
}

// The folder must exist already, since opening a file for writing creates no folders; without it
// the media file is simply not written. The media is 50000 equal bytes, enough for size checks but
// no playable video.
FakeYtdlpScenario::FakeYtdlpScenario(QString dir, QString channelName)
    : channel(std::move(channelName)), dir_(std::move(dir)) {
  media = dir_ + QStringLiteral("/delivered.mp4");
  QFile file(media);
  if (file.open(QIODevice::WriteOnly)) {
    file.write(QByteArray(50000, 'v'));
  }
}

// Replaces whatever the list held. Counting down keeps the newest first, and the padding to two
// digits keeps ids and dates equally long: day 10 gives v1010 and 20241010, day 1 gives v1001 and
// 20241001.
void FakeYtdlpScenario::tenVods() {
  vods.clear();
  for (int day = 10; day >= 1; --day) {
    vods.append({QStringLiteral("v10%1").arg(day, 2, 10, QLatin1Char('0')),
                 QStringLiteral("202410%1").arg(day, 2, 10, QLatin1Char('0')),
                 QStringLiteral("Stream of day %1").arg(day), false, QString()});
  }
}

void FakeYtdlpScenario::write() const {
  QJsonArray list;
  for (const auto& v : vods) {
    QJsonObject vod{{QStringLiteral("id"), v.id},
                    {QStringLiteral("upload_date"), v.date},
                    {QStringLiteral("title"), v.title},
                    {QStringLiteral("live"), v.live},
                    {QStringLiteral("media"), v.media.isEmpty() ? media : v.media},
                    {QStringLiteral("reportedBytes"), v.reportedBytes},
                    {QStringLiteral("subscriberOnly"), v.subscriberOnly},
                    {QStringLiteral("refusal"), v.refusal},
                    {QStringLiteral("chapters"), v.chapters},
                    {QStringLiteral("game"), v.game},
                    {QStringLiteral("duration"), v.duration}};
    // The key is left out for an unknown start, so that 0 is not taken for a time in 1970.
    if (v.timestamp != 0) {
      vod.insert(QStringLiteral("timestamp"), double(v.timestamp));
    }
    list.append(vod);
  }
  // The extra keys go in first, so the ones inserted below win: a "vods" or "channel" in extra is
  // overwritten.
  QJsonObject s = extra;
  s.insert(QStringLiteral("copies"), copies_);
  s.insert(QStringLiteral("channel"), channel);
  s.insert(QStringLiteral("vods"), list);
  s.insert(QStringLiteral("argsLog"), dir_ + QStringLiteral("/args.jsonl"));
  const QString path = dir_ + QStringLiteral("/scenario.json");
  QFile file(path);
  if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    file.write(QJsonDocument(s).toJson());
  }
  // Set in this process, so programs started later with its environment inherit it. The scenario
  // written last is in force, whichever object wrote it.
  qputenv("FAKE_YTDLP_SCENARIO", QFile::encodeName(path));
#ifdef _WIN32
  // A copy of the peer in another folder finds its libraries beside the peer itself.
  const QString folder = QDir::toNativeSeparators(QFileInfo(fakeYtdlpProgram()).absolutePath());
  const QString search = qEnvironmentVariable("PATH");
  // Added only once, so that repeated writes do not lengthen PATH.
  if (!search.split(QLatin1Char(';')).contains(folder, Qt::CaseInsensitive)) {
    qputenv("PATH", (folder + QLatin1Char(';') + search).toUtf8());
  }
#endif
}

namespace {

// Each line is one call, a JSON array of its arguments. A log that cannot be opened gives an empty
// list, just as if no call had been made. The empty piece after the last line break is skipped and
// not counted as a call.
QList<QStringList> readCalls(const QString& log) {
  QList<QStringList> out;
  QFile file(log);
  if (!file.open(QIODevice::ReadOnly)) {
    return out;
  }
  for (const QByteArray& line : file.readAll().split('\n')) {
    if (line.isEmpty()) {
      continue;
    }
    QStringList args;
    for (const auto& a : QJsonDocument::fromJson(line).array()) {
      args << a.toString();
    }
    out << args;
  }
  return out;
}

}  // namespace

QList<QStringList> FakeYtdlpScenario::calls() const {
  return readCalls(dir_ + QStringLiteral("/args.jsonl"));
}

// Fails when a file is already at the path, because QFile::copy does not overwrite.
bool FakeYtdlpScenario::placeOldCopy(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  if (!QDir().mkpath(QFileInfo(absolute).absolutePath()) ||
      !QFile::copy(fakeYtdlpProgram(), absolute) ||
      !QFile::setPermissions(absolute, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
    return false;
  }
  // Recorded only once the file is in place, and under its absolute path, so that a relative path
  // given later still finds the same copy.
  copies_.insert(
      absolute,
      QJsonObject{{QStringLiteral("version"), QStringLiteral("2023.03.04")},
                  {QStringLiteral("lacks"),
                   QJsonArray{QStringLiteral("--no-quiet"), QStringLiteral("--progress-delta")}},
                  {QStringLiteral("argsLog"), absolute + QStringLiteral(".calls")}});
  return true;
}

bool FakeYtdlpScenario::placeAnsweringCopy(const QString& path, const ToolAnswer& answer) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  // QFile::copy does not overwrite, so an earlier file has to go first. The result does not
  // matter, as there may be none.
  QFile::remove(absolute);
  if (!QDir().mkpath(QFileInfo(absolute).absolutePath()) ||
      !QFile::copy(fakeYtdlpProgram(), absolute) ||
      !QFile::setPermissions(absolute, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
    return false;
  }
  answerAt(absolute, answer);
  return true;
}

// Touches no file, only the entry for the path, which it replaces whole: a "lacks" list from
// placeOldCopy() is gone afterwards.
void FakeYtdlpScenario::answerAt(const QString& path, const ToolAnswer& answer) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  QJsonObject copy{
      {QStringLiteral("argsLog"), absolute + QStringLiteral(".calls")},
      {QStringLiteral("answer"), QJsonObject{{QStringLiteral("out"), answer.out},
                                             {QStringLiteral("err"), answer.err},
                                             {QStringLiteral("exit"), answer.status}}}};
  if (!answer.version.isEmpty()) {
    copy.insert(QStringLiteral("version"), answer.version);
  }
  copies_.insert(absolute, copy);
}

// The log's name is derived as it was when the copy was recorded: calls of /x/tool are in
// /x/tool.calls.
QList<QStringList> FakeYtdlpScenario::callsOf(const QString& path) const {
  return readCalls(QFileInfo(path).absoluteFilePath() + QStringLiteral(".calls"));
}

}  // namespace vantrel::testing
