// Test peer that answers like the downloader program does, as far as the app relies on it.
// Everything it knows comes from the JSON file named by FAKE_YTDLP_SCENARIO.

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <thread>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <QTcpSocket>
#include <QUrl>

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

using Field = std::optional<QString>;
using Lookup = std::function<Field(const QString&)>;

// ---- output -------------------------------------------------------------------------------

bool quiet = false;

void writeLine(FILE* stream, const QString& line) {
  const QByteArray bytes = line.toUtf8() + '\n';
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  // The parent reads our lines while we are still running.
  std::fflush(stream);
}

void out(const QString& line) {
  writeLine(stdout, line);
}
void err(const QString& line) {
  writeLine(stderr, line);
}

// Status chatter; the real program hides it when --print makes it quiet.
void screen(const QString& line) {
  if (!quiet) {
    out(line);
  }
}

[[noreturn]] void fail(int code, const QString& line) {
  err(line);
  std::exit(code);
}

void sleepMs(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

[[noreturn]] void blockForever() {
  for (;;) {
    sleepMs(1000);
  }
}

void appendLine(const QString& path, const QString& line) {
  // Open-append-close each time so a killed run keeps what it already wrote.
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
    fail(1, "ERROR: unable to open " + path + " for writing: " + file.errorString());
  }
  file.write((line + '\n').toUtf8());
}

void writeWhole(const QString& path, const QByteArray& data) {
  // Write-then-rename so a polling test never reads a half-written file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
    fail(1, "ERROR: fake yt-dlp: unable to write " + path + ": " + file.errorString());
  }
}

// ---- scenario -----------------------------------------------------------------------------

struct Vod {
  QString id;
  Field uploadDate;
  Field title;
  bool live = false;
  // What the real program says when it may not fetch the VOD, such as a subscriber-only one;
  // it goes on with the others and exits 1 at the end. Empty when the VOD can be fetched.
  QString refusal;
  QString media;
  double reportedBytes = 0;  // what progress lines claim as the size; the media's own when 0
  Field timestamp;           // the stream's start, seconds since 1970
  // Twitch's chapters ("start_time", "end_time" and "title" each), or, without them, the one
  // game of the stream and the VOD's length: the extractor's raw material.
  QJsonArray moments;
  QString game;
  double duration = 0;
};

struct Scenario {
  QString channel;
  QString uploader;
  QList<Vod> vods;  // newest first
  QString argsLog;
  int chunkDelayMs = 0;
  int hangAfterItems = -1;
  bool spawnChild = false;
  QString childPidFile;
  int failAfterDownloads = -1;
  QString warning;
  // A loopback HLS playlist every VOD is fetched from, fragment by fragment over HTTP, as many
  // at once as -N asks; empty: the VOD's media is copied.
  QString hls;
  bool outdated = false;      // the copy is old: every call warns about it
  bool emptyListing = false;  // the channel's list comes back empty, as when Twitch refuses it
  QStringList extraOutput;
  int exitCode = -1;
  QStringList updateLines;
  int updateExit = 0;
  QString updateReplaceWith;
  QJsonObject copies;  // per program path: "version", "lacks", "argsLog", "answer"
  // A copy that is not the downloader at all: every call gets this "out", "err" and "exit",
  // --version too unless the copy has its own version.
  QJsonObject answer;
  bool versionApart = false;
  QString version;  // what --version answers
  // Options this copy does not know; the first one given is refused as an old copy refuses it.
  QStringList lacks;
};

Field optString(const QJsonObject& obj, const QString& key) {
  const QJsonValue value = obj.value(key);
  if (value.isString()) {
    return value.toString();
  }
  return std::nullopt;
}

QStringList stringList(const QJsonValue& value) {
  QStringList list;
  for (const auto& item : value.toArray()) {
    list << item.toString();
  }
  return list;
}

Scenario loadScenario() {
  const QString path = qEnvironmentVariable("FAKE_YTDLP_SCENARIO");
  QFile file(path);
  if (path.isEmpty() || !file.open(QIODevice::ReadOnly)) {
    fail(2, "ERROR: fake yt-dlp: no scenario");
  }
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
  if (parseError.error != QJsonParseError::NoError) {
    fail(2, "ERROR: fake yt-dlp: bad scenario: " + parseError.errorString());
  }
  if (!doc.isObject()) {
    fail(2, "ERROR: fake yt-dlp: bad scenario: not a JSON object");
  }
  const QJsonObject obj = doc.object();

  Scenario s;
  s.channel = obj.value("channel").toString();
  s.uploader = obj.value("uploader").toString(s.channel);
  for (const auto& value : obj.value("vods").toArray()) {
    const QJsonObject vo = value.toObject();
    Vod vod;
    vod.id = vo.value("id").toString();
    vod.uploadDate = optString(vo, "upload_date");
    vod.title = optString(vo, "title");
    vod.live = vo.value("live").toBool(false);
    vod.refusal = vo.value("subscriberOnly").toBool(false)
                      ? QStringLiteral(
                            "You must be logged into an account that has access to this "
                            "subscriber-only content")
                      : vo.value("refusal").toString();
    vod.media = vo.value("media").toString();
    vod.reportedBytes = vo.value("reportedBytes").toDouble(0);
    if (vo.value("timestamp").isDouble()) {
      vod.timestamp = QString::number(qint64(vo.value("timestamp").toDouble()));
    }
    vod.moments = vo.value("chapters").toArray();
    vod.game = vo.value("game").toString();
    vod.duration = vo.value("duration").toDouble(0);
    s.vods << vod;
  }
  s.argsLog = obj.value("argsLog").toString();
  s.chunkDelayMs = obj.value("chunkDelayMs").toInt(0);
  s.hangAfterItems = obj.value("hangAfterItems").toInt(-1);
  s.spawnChild = obj.value("spawnChild").toBool(false);
  s.childPidFile = obj.value("childPidFile").toString();
  s.failAfterDownloads = obj.value("failAfterDownloads").toInt(-1);
  s.warning = obj.value("warning").toString();
  s.hls = obj.value("hls").toString();
  s.outdated = obj.value("outdated").toBool(false);
  s.emptyListing = obj.value("emptyListing").toBool(false);
  s.extraOutput = stringList(obj.value("extraOutput"));
  s.exitCode = obj.value("exitCode").toInt(-1);
  const QJsonObject update = obj.value("update").toObject();
  s.updateLines = stringList(update.value("lines"));
  s.updateExit = update.value("exit").toInt(0);
  s.updateReplaceWith = update.value("replaceWith").toString();
  s.version = obj.value("version").toString("2025.06.30");
  s.copies = obj.value("copies").toObject();
  return s;
}

// A copy of this program at a path of its own may be another version, with its own call log.
void applyCopy(Scenario& s, const QString& self) {
  const QJsonObject copy = s.copies.value(self).toObject();
  if (copy.isEmpty()) {
    return;
  }
  s.version = copy.value("version").toString(s.version);
  s.lacks = stringList(copy.value("lacks"));
  s.argsLog = copy.value("argsLog").toString(s.argsLog);
  s.answer = copy.value("answer").toObject();
  s.versionApart = copy.contains("version");
}

void writeRaw(FILE* stream, const QString& text) {
  const QByteArray bytes = text.toUtf8();
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

// "%ARGS%" in the output stands for the arguments, as a script's "$*" does.
int answerEveryCall(const QJsonObject& answer, const QStringList& args) {
  writeRaw(stdout, answer.value("out").toString().replace("%ARGS%", args.join(' ')));
  writeRaw(stderr, answer.value("err").toString());
  return answer.value("exit").toInt();
}

// ---- templates ----------------------------------------------------------------------------

QString sanitizeForPath(const QString& value) {
  QString result;
  for (const QChar c : value) {
    const char16_t u = c.unicode();
    if (u == u'/') {
      result += QChar(0x29F8);  // a field value must not create folders
    } else if (u >= 32 && u != 127) {
      result += c;
    }
  }
  return result;
}

// A number as the real program's template prints it: an integral float keeps its ".0".
QString pythonFloat(double value) {
  QString text = QString::number(value, 'g', 17);
  if (!text.contains(u'.') && !text.contains(u'e')) {
    text += ".0";
  }
  return text;
}

// A JSON string as Python's json.dumps writes it by default: all but ASCII escaped.
QString pythonJson(const QString& text) {
  QString out = "\"";
  for (const QChar c : text) {
    const char16_t u = c.unicode();
    if (u == u'"' || u == u'\\') {
      out += u'\\';
      out += c;
    } else if (u == u'\n') {
      out += "\\n";
    } else if (u == u'\t') {
      out += "\\t";
    } else if (u == u'\r') {
      out += "\\r";
    } else if (u == u'\b') {
      out += "\\b";
    } else if (u == u'\f') {
      out += "\\f";
    } else if (u < 0x20 || u > 0x7e) {
      out += QString::asprintf("\\u%04x", unsigned(u));
    } else {
      out += c;
    }
  }
  return out + u'"';
}

QString pythonNumber(const QJsonValue& value) {
  if (!value.isDouble()) {
    return "null";
  }
  const double number = value.toDouble();
  return number == double(qint64(number)) ? QString::number(qint64(number)) : pythonFloat(number);
}

// The chapters as the real program prints them: the extractor gives Twitch's moments, or
// without them a chapter that is only the game's title; then the program starts a chapter at
// 0 when the first begins later, fills the missing times from the neighbours and the length,
// and names an untitled one "<Untitled Chapter N>".
QString chaptersJson(const Vod& vod) {
  QStringList items;
  if (vod.moments.isEmpty() && !vod.game.isEmpty()) {
    const QJsonValue length = vod.duration > 0 ? QJsonValue(vod.duration) : QJsonValue();
    items << "{\"title\": " + pythonJson(vod.game) +
                 ", \"start_time\": 0, \"end_time\": " + pythonNumber(length) + "}";
  }
  QJsonArray moments = vod.moments;
  if (!moments.isEmpty() && moments.first().toObject().value("start_time").toDouble() > 0) {
    moments.prepend(QJsonObject{{"start_time", 0}});
  }
  for (qsizetype i = 0; i < moments.size(); ++i) {
    const QJsonObject m = moments[i].toObject();
    const QJsonValue end =
        m.contains("end_time") ? m.value("end_time")
        : i + 1 < moments.size()
            ? moments[i + 1].toObject().value("start_time")
            : QJsonValue(vod.duration > 0 ? QJsonValue(vod.duration) : QJsonValue());
    const QString title = m.value("title").toString();
    items << "{\"start_time\": " + pythonNumber(m.value("start_time")) +
                 ", \"end_time\": " + pythonNumber(end) + ", \"title\": " +
                 pythonJson(title.isEmpty() ? QString("<Untitled Chapter %1>").arg(i + 1) : title) +
                 "}";
  }
  return "[" + items.join(", ") + "]";
}

// %(a,b|default)s picks the first available field; unknown fields read "NA". %(x)j writes the
// field as JSON.
QString expand(const QString& tpl, const Lookup& lookup, bool forPath = false) {
  QString result;
  const qsizetype n = tpl.size();
  qsizetype i = 0;
  while (i < n) {
    const QChar c = tpl[i];
    if (c == u'%' && i + 1 < n && tpl[i + 1] == u'%') {
      result += u'%';
      i += 2;
      continue;
    }
    if (c == u'%' && i + 1 < n && tpl[i + 1] == u'(') {
      const qsizetype close = tpl.indexOf(u')', i + 2);
      if (close >= 0 && close + 1 < n && (tpl[close + 1] == u's' || tpl[close + 1] == u'j')) {
        const bool json = tpl[close + 1] == u'j';
        QString inner = tpl.mid(i + 2, close - i - 2);
        Field fallback;
        if (const qsizetype bar = inner.indexOf(u'|'); bar >= 0) {
          fallback = inner.mid(bar + 1);
          inner.truncate(bar);
        }
        Field value;
        QString from;
        for (const QString& name : inner.split(u',')) {
          from = name.trimmed();
          value = lookup(from);
          if (value) {
            break;
          }
        }
        if (json) {
          // A field that is JSON already comes as it is; any other is a JSON string.
          result += value && from == "chapters"
                        ? *value
                        : pythonJson(value.value_or(fallback.value_or("NA")));
        } else if (value) {
          result += forPath ? sanitizeForPath(*value) : *value;
        } else {
          result += fallback.value_or("NA");
        }
        i = close + 2;
        continue;
      }
    }
    result += c;
    ++i;
  }
  return result;
}

Lookup itemLookup(const Vod& vod, const Scenario& s) {
  return [&vod, &s](const QString& name) -> Field {
    if (name == "id") {
      return vod.id;
    }
    if (name == "upload_date") {
      return vod.uploadDate;
    }
    if (name == "title") {
      return vod.title;
    }
    if (name == "uploader") {
      return s.uploader;
    }
    if (name == "ext") {
      return QString("mp4");
    }
    if (name == "timestamp") {
      return vod.timestamp;
    }
    if (name == "chapters") {
      return chaptersJson(vod);
    }
    return std::nullopt;
  };
}

QString formatBytes(double bytes) {
  static const char* const suffixes[] = {"B", "KiB", "MiB", "GiB", "TiB"};
  int exp = 0;
  while (bytes >= 1024.0 && exp < 4) {
    bytes /= 1024.0;
    ++exp;
  }
  return QString::asprintf("%.2f%s", bytes, suffixes[exp]);
}

QString formatEta(qint64 secs) {
  if (secs >= 3600) {
    return QString::asprintf("%02lld:%02lld:%02lld", secs / 3600, secs / 60 % 60, secs % 60);
  }
  return QString::asprintf("%02lld:%02lld", secs / 60, secs % 60);
}

// One progress report of an HLS download, the only kind Twitch serves: fragment by fragment,
// with the total unknown until the end and an estimate from the fragments so far meanwhile.
struct Progress {
  qint64 done = 0;
  qint64 total = 0;  // what the whole download comes to
  int fragment = 0;  // fragments done
  int fragments = 0;
  bool finished = false;  // the closing report, the only one that knows the total
  double speed = 0;       // bytes per second
  double estimate = -1;   // the program's own estimate; when below 0, one from the fragments
};

// With -N the real program's threads share one count of bytes, each adding what its own fragment
// got since the last report of any thread, so the count steps back and forth; each reports the
// speed of its own connection, and the estimate is made from the fragments finished.
struct SharedCount {
  qint64 total = 0;
  int fragments = 0;
  qint64 done = 0;
  qint64 completed = 0;  // the count when a fragment last finished
  qint64 previous = 0;   // what the last report's fragment had got
  int finished = 0;

  Progress report(qint64 fragmentDone, qint64 fragmentSize, bool whole, double speed) {
    const double estimate = double(completed + fragmentSize) / (finished + 1) * fragments;
    if (whole) {
      ++finished;
      done += fragmentSize - previous;
      completed = done;
      previous = 0;
    } else {
      done += fragmentDone - previous;
      previous = fragmentDone;
    }
    return Progress{done, total, finished, fragments, false, speed, estimate};
  }
};

Field progressField(const QString& name, const Progress& p) {
  const double estimate = p.estimate >= 0  ? p.estimate
                          : p.fragment > 0 ? double(p.done) / p.fragment * p.fragments
                                           : 0;
  const double size = p.finished ? double(p.total) : estimate;
  const double percent = size > 0 ? 100.0 * double(p.done) / size : 0;
  const qint64 eta = p.speed > 0 ? qint64((size - double(p.done)) / p.speed) : 0;
  const auto padded = [](const QString& text) { return QString("%1").arg(text, 10); };
  if (name == "status") {
    return QString(p.finished ? "finished" : "downloading");
  }
  if (name == "_percent_str") {
    return QString::asprintf("%5.1f%%", percent);
  }
  if (name == "_total_bytes_str") {
    // Always there: "N/A" while the total is not known.
    return padded(p.finished ? formatBytes(double(p.total)) : QString("N/A"));
  }
  if (name == "_downloaded_bytes_str") {
    return padded(formatBytes(double(p.done)));
  }
  if (name == "_speed_str") {
    const QString speed = formatBytes(p.speed) + "/s";
    return p.finished ? speed : padded(speed);
  }
  if (name == "downloaded_bytes") {
    return QString::number(p.done);
  }
  if (name == "speed") {
    return pythonFloat(p.speed);
  }
  if (p.finished) {
    return name == "total_bytes" ? Field(QString::number(p.total)) : Field();
  }
  if (name == "_total_bytes_estimate_str") {
    return padded(formatBytes(estimate));
  }
  if (name == "_eta_str") {
    return formatEta(eta);
  }
  if (name == "total_bytes_estimate") {
    return pythonFloat(estimate);
  }
  if (name == "fragment_index") {
    return QString::number(p.fragment);
  }
  if (name == "fragment_count") {
    return QString::number(p.fragments);
  }
  if (name == "eta") {
    return QString::number(eta);
  }
  return std::nullopt;
}

// The line the real program prints without a progress template.
QString defaultProgressLine(const Progress& p) {
  const auto field = [&p](const QString& name) { return progressField(name, p).value_or("NA"); };
  if (p.finished) {
    return "[download] 100% of " + field("_total_bytes_str") + " at " + field("_speed_str");
  }
  return "[download] " + field("_percent_str") + " of ~" + field("_total_bytes_estimate_str") +
         " at " + field("_speed_str") + " ETA " + field("_eta_str") + " (frag " +
         field("fragment_index") + "/" + field("fragment_count") + ")";
}

// ---- options ------------------------------------------------------------------------------

enum class Stage { video, afterMove };

struct Printer {
  Stage stage = Stage::video;
  QString tpl;
  QString file;  // empty: stdout
};

struct Options {
  bool update = false;
  QString archive;
  std::optional<bool> simulate;
  bool forceArchive = false;
  QList<Printer> printers;
  QString playlistItems;
  bool liveFilter = false;
  int maxDownloads = -1;
  QString outTpl = "%(title)s [%(id)s].%(ext)s";
  Field progressTpl;
  bool noProgress = false;
  bool noQuiet = false;
  int connections = 1;  // fragments fetched at once
  QString url;
};

// A bare field name ("id") prints that field, as a template "%(id)s" would.
QString fieldOrTemplate(const QString& tpl) {
  static const QRegularExpression bareField(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.]*$"));
  return bareField.match(tpl).hasMatch() ? "%(" + tpl + ")s" : tpl;
}

Printer makePrinter(const QString& text, const QString& file) {
  // Templates start with "%(", so only these exact words count as a stage prefix.
  static const std::pair<const char*, Stage> stages[] = {{"video:", Stage::video},
                                                         {"after_move:", Stage::afterMove}};
  for (const auto& [prefix, stage] : stages) {
    const QString p = QString::fromLatin1(prefix);
    if (text.startsWith(p)) {
      return {stage, fieldOrTemplate(text.mid(p.size())), file};
    }
  }
  return {Stage::video, fieldOrTemplate(text), file};
}

// The option parser's refusal: usage, then the reason, on standard error with status 2.
[[noreturn]] void usageError(const QString& prog, const QString& reason) {
  err("\nUsage: " + prog + " [OPTIONS] URL [URL...]\n\n" + prog + ": error: " + reason);
  std::exit(2);
}

// What the real program takes for -N: a whole number above 0, or the run is refused.
int connectionCount(const QString& prog, const QString& option, const QString& text) {
  bool ok = false;
  const int n = text.trimmed().toInt(&ok);
  if (!ok) {
    usageError(prog, "option " + option + ": invalid integer value: '" + text + "'");
  }
  if (n < 1) {
    usageError(prog, "concurrent fragments \"" + QString::number(n) + "\" must be positive");
  }
  return n;
}

Options parseOptions(const QString& prog, const QStringList& args) {
  Options o;
  QStringList positional;
  for (qsizetype i = 0; i < args.size(); ++i) {
    QString arg = args[i];
    if (arg == "--") {
      positional += args.mid(i + 1);
      break;
    }
    Field inlineValue;
    if (const qsizetype eq = arg.indexOf(u'='); arg.startsWith("--") && eq > 2) {
      inlineValue = arg.mid(eq + 1);
      arg.truncate(eq);
    }
    const auto value = [&]() -> QString {
      if (inlineValue) {
        return *std::exchange(inlineValue, std::nullopt);
      }
      if (i + 1 >= args.size()) {
        fail(2, "ERROR: option " + arg + " requires an argument");
      }
      return args[++i];
    };
    const auto number = [&]() -> int {
      bool ok = false;
      const int n = value().toInt(&ok);
      if (!ok) {
        fail(2, "ERROR: option " + arg + " requires a number");
      }
      return n;
    };

    if (arg == "-U" || arg == "--update") {
      o.update = true;
    } else if (arg == "--download-archive") {
      o.archive = value();
    } else if (arg == "--simulate") {
      o.simulate = true;
    } else if (arg == "--no-simulate") {
      o.simulate = false;
    } else if (arg == "--force-write-download-archive") {
      o.forceArchive = true;
    } else if (arg == "--print") {
      o.printers << makePrinter(value(), QString());
    } else if (arg == "--print-to-file") {
      const QString text = value();
      o.printers << makePrinter(text, value());
    } else if (arg == "--playlist-items") {
      o.playlistItems = value();
    } else if (arg == "--match-filter") {
      if (value() != "!is_live") {
        fail(2, "ERROR: unsupported filter");
      }
      o.liveFilter = true;
    } else if (arg == "--max-downloads") {
      o.maxDownloads = number();
    } else if (arg == "-o" || arg == "--output") {
      o.outTpl = value();
    } else if (arg == "--progress-template") {
      const QString tpl = value();
      if (tpl.startsWith("download:")) {
        o.progressTpl = tpl.mid(9);
      } else if (!tpl.startsWith("download-title:") && !tpl.startsWith("postprocess:") &&
                 !tpl.startsWith("postprocess-title:")) {
        o.progressTpl = tpl;  // no type prefix means the download line
      }
    } else if (arg == "--no-progress") {
      o.noProgress = true;
    } else if (arg == "--no-quiet") {
      o.noQuiet = true;
    } else if (arg == "-N" || arg == "--concurrent-fragments") {
      o.connections = connectionCount(prog, arg, value());
    } else if (arg == "-S" || arg == "--remux-video" || arg == "--ffmpeg-location" ||
               arg == "--progress-delta") {
      value();
    } else if (arg == "--flat-playlist" || arg == "--newline") {
      // accepted, nothing to change
    } else if (arg.startsWith(u'-') && arg.size() > 1) {
      fail(2, "ERROR: unknown option " + arg);
    } else {
      positional << arg;
    }
    if (inlineValue) {
      fail(2, "ERROR: option " + arg + " takes no value");
    }
  }
  if (!positional.isEmpty()) {
    o.url = positional.last();
  }
  return o;
}

// 1-based, ascending, each position once; "N", "N-M", "N:M", "N:", ":M". `reachesEnd`: the
// selection asks for more than the list holds, so the whole list was read and its length is known.
QList<int> selectPositions(const QString& text, int count, bool* reachesEnd = nullptr) {
  if (reachesEnd != nullptr) {
    *reachesEnd = text.isEmpty();
  }
  QList<bool> chosen(count + 1, text.isEmpty());
  static const QRegularExpression partRe("^(\\d+)?(?:([-:])(\\d+)?)?$");
  for (const QString& raw : text.split(u',', Qt::SkipEmptyParts)) {
    const QRegularExpressionMatch m = partRe.match(raw.trimmed());
    if (!m.hasMatch() || (!m.hasCaptured(1) && !m.hasCaptured(2))) {
      fail(2, "ERROR: invalid playlist items: " + text);
    }
    const int first = m.hasCaptured(1) ? m.captured(1).toInt() : 1;
    const int last = m.hasCaptured(2) ? (m.hasCaptured(3) ? m.captured(3).toInt() : count) : first;
    if (reachesEnd != nullptr && (last > count || (m.hasCaptured(2) && !m.hasCaptured(3)))) {
      *reachesEnd = true;
    }
    for (int p = std::max(first, 1); p <= std::min(last, count); ++p) {
      chosen[p] = true;
    }
  }
  QList<int> positions;
  for (int p = 1; p <= count; ++p) {
    if (chosen[p]) {
      positions << p;
    }
  }
  return positions;
}

// What an old copy prints for an option it does not know, on standard error, as Python's
// option parser words it under the program's file name.
[[noreturn]] void refuseOption(const QString& prog, const QString& option) {
  usageError(prog, "no such option: " + option);
}

// ---- process-level behaviours -------------------------------------------------------------

// Set in the environment of the helper program that spawnSleeper starts.
constexpr char sleeperMode[] = "FAKE_YTDLP_SLEEPER";

// Plays a helper program the downloader starts; only a kill of the whole tree ends it early.
[[noreturn]] void sleepAsHelper() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(300);
  while (std::chrono::steady_clock::now() < end) {
    sleepMs(1000);
  }
  std::exit(0);
}

QString ownExecutable(const char* argv0) {
#ifdef _WIN32
  (void)argv0;
  wchar_t buf[32768];
  const DWORD n = GetModuleFileNameW(nullptr, buf, DWORD(std::size(buf)));
  return QString::fromWCharArray(buf, int(n));
#else
  QString name = QFile::decodeName(argv0);
  if (name.contains(u'/')) {
    return name;
  }
  const QString found = QStandardPaths::findExecutable(name);
  return found.isEmpty() ? QFileInfo("/proc/self/exe").symLinkTarget() : found;
#endif
}

void spawnSleeper(const QString& pidFile, const char* argv0) {
  qint64 child = 0;
#ifdef _WIN32
  // A child stays in the parent's job, as a real helper program would.
  QProcess helper;
  helper.setProgram(ownExecutable(argv0));
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QString::fromLatin1(sleeperMode), QStringLiteral("1"));
  helper.setProcessEnvironment(env);
  if (!helper.startDetached(&child)) {
    fail(1, "ERROR: fake yt-dlp: cannot start a helper program");
  }
  const qint64 self = qint64(GetCurrentProcessId());
#else
  (void)argv0;
  child = ::fork();
  if (child < 0) {
    fail(1, "ERROR: fake yt-dlp: fork failed");
  }
  if (child == 0) {
    sleepAsHelper();
  }
  const qint64 self = ::getpid();
#endif
  if (!pidFile.isEmpty()) {
    // Parent file first: a test that sees the child file can read both.
    writeWhole(pidFile + ".parent", QByteArray::number(self) + '\n');
    writeWhole(pidFile, QByteArray::number(child) + '\n');
  }
}

// Puts the file at `from` in place of the running program, as the real one's update does.
bool replaceSelf(const QString& self, const QString& from) {
  const QString tmp = self + ".update-tmp";
  QFile::remove(tmp);
  if (!QFile::copy(from, tmp)) {
    return false;
  }
#ifdef _WIN32
  // A running program can be renamed but not replaced.
  const QString old = self + ".old";
  QFile::remove(old);
  const bool moved = QFile::rename(self, old) && QFile::rename(tmp, self);
#else
  // Rename over the path rather than write into it: a running binary cannot be rewritten.
  struct stat st{};
  const bool moved =
      ::stat(QFile::encodeName(self).constData(), &st) == 0 &&
      ::chmod(QFile::encodeName(tmp).constData(), st.st_mode & 07777) == 0 &&
      ::rename(QFile::encodeName(tmp).constData(), QFile::encodeName(self).constData()) == 0;
#endif
  if (!moved) {
    QFile::remove(tmp);
  }
  return moved;
}

int runUpdate(const Scenario& s, const char* argv0) {
  if (!s.updateReplaceWith.isEmpty()) {
    const QString self = ownExecutable(argv0);
    if (!QFileInfo::exists(self)) {
      fail(1, "ERROR: Unable to find own executable " + self);
    }
    if (!replaceSelf(self, s.updateReplaceWith)) {
      fail(1, "ERROR: Unable to write to " + self);
    }
  }
  for (const QString& line : s.updateLines) {
    out(line);
  }
  return s.updateExit;
}

QSet<QString> loadArchive(const QString& path) {
  QSet<QString> ids;
  QFile file(path);
  if (!file.exists()) {
    return ids;
  }
  if (!file.open(QIODevice::ReadOnly)) {
    fail(1, "ERROR: unable to read " + path + ": " + file.errorString());
  }
  static const QRegularExpression space("\\s+");
  while (!file.atEnd()) {
    const QStringList fields = QString::fromUtf8(file.readLine()).split(space, Qt::SkipEmptyParts);
    if (!fields.isEmpty()) {
      ids.insert(fields.last());
    }
  }
  return ids;
}

// The channel's archive listing, or one video as a list of one.
struct Listing {
  QList<const Vod*> items;
  QString title;  // a playlist's; empty for one video
};

Listing resolveUrl(const QString& url, const Scenario& s) {
  static const QRegularExpression channelRe(
      "^https://www\\.twitch\\.tv/([^/?#]+)/videos\\?([^#]*)$");
  static const QRegularExpression videoRe("^https://www\\.twitch\\.tv/videos/(\\d+)(?:[?#].*)?$");
  Listing listing;
  if (const auto m = channelRe.match(url);
      m.hasMatch() && m.captured(2).split(u'&').contains("filter=archives")) {
    const QString name = m.captured(1);
    if (s.channel.isEmpty() || name.compare(s.channel, Qt::CaseInsensitive) != 0) {
      fail(1, "ERROR: [twitch:videos] " + name + ": Unable to find channel " + name);
    }
    listing.title = name + " - Past Broadcasts sorted by Date";
    if (!s.emptyListing) {
      for (const Vod& vod : s.vods) {
        listing.items << &vod;
      }
    }
    return listing;
  }
  if (const auto m = videoRe.match(url); m.hasMatch()) {
    const QString digits = m.captured(1);
    for (const Vod& vod : s.vods) {
      if (vod.id == "v" + digits) {
        return {{&vod}, QString()};
      }
    }
    fail(1, "ERROR: [twitch:vod] " + digits + ": Video does not exist");
  }
  fail(1, "ERROR: Unsupported URL: " + url);
}

// ---- downloading --------------------------------------------------------------------------

// What the real program says as its threads start on a VOD's fragments.
void warnOfOneThreadSpeed() {
  err("WARNING: The download speed shown is only of one thread. This is a known issue");
}

// The chunks taken `threads` at a time, as the real program's threads take fragments, each
// reported in four steps; it takes as long as one at a time would.
void downloadInParallel(int threads, int chunks, qint64 total, double speed, int delayMs,
                        const std::function<void(int)>& writeChunk,
                        const std::function<void(const Progress&)>& print) {
  warnOfOneThreadSpeed();
  SharedCount count{total, chunks};
  for (int first = 0; first < chunks; first += threads) {
    const int wave = std::min(threads, chunks - first);
    for (int step = 1; step <= 4; ++step) {
      if ((first > 0 || step > 1) && delayMs > 0) {
        sleepMs(delayMs * wave / 4);
      }
      for (int k = first; k < first + wave && print; ++k) {
        const qint64 size = total * (k + 1) / chunks - total * k / chunks;
        print(count.report(size * step / 4, size, step == 4, speed / wave));
      }
    }
    for (int k = first; k < first + wave; ++k) {
      writeChunk(k);
    }
  }
}

// ---- fetching over HTTP ------------------------------------------------------------------

// GETs every URL, `parallel` at a time, one connection each, as the real program's threads do;
// `got` has each body as it comes. An answer that is not 200 ends the run.
void fetchAll(const QList<QUrl>& urls, int parallel,
              const std::function<void(int, QByteArray)>& got) {
  static int argc = 1;
  static char name[] = "yt-dlp";
  static char* argv[] = {name, nullptr};
  static QCoreApplication app(argc, argv);
  QEventLoop loop;
  qsizetype next = 0;
  int running = 0;
  std::function<void()> start = [&] {
    if (next == urls.size()) {
      if (running == 0) {
        loop.quit();
      }
      return;
    }
    const int index = int(next++);
    const QUrl& url = urls[index];
    auto* socket = new QTcpSocket(&loop);
    auto* body = new QByteArray();
    ++running;
    QObject::connect(socket, &QTcpSocket::connected, socket, [socket, url] {
      socket->write("GET " + url.path(QUrl::FullyEncoded).toLatin1() + " HTTP/1.1\r\nHost: " +
                    url.authority().toLatin1() + "\r\nConnection: close\r\n\r\n");
    });
    QObject::connect(socket, &QTcpSocket::readyRead, socket,
                     [socket, body] { *body += socket->readAll(); });
    QObject::connect(socket, &QTcpSocket::disconnected, socket, [&, socket, body, index, url] {
      *body += socket->readAll();
      const qsizetype head = body->indexOf("\r\n\r\n");
      if (!body->startsWith("HTTP/1.1 200 ") || head < 0) {
        fail(1, "ERROR: unable to download " + url.toString() + ": HTTP Error " +
                    QString::fromLatin1(body->mid(9, 3)));
      }
      got(index, body->mid(head + 4));
      delete body;
      socket->deleteLater();
      --running;
      start();
    });
    QObject::connect(socket, &QTcpSocket::errorOccurred, socket, [socket, url] {
      if (socket->error() != QAbstractSocket::RemoteHostClosedError) {
        fail(1, "ERROR: unable to download " + url.toString() + ": " + socket->errorString());
      }
    });
    socket->connectToHost(url.host(), quint16(url.port(80)));
  };
  for (int k = 0; k < parallel; ++k) {
    start();
  }
  if (running > 0) {
    loop.exec();
  }
}

QByteArray fetchOne(const QUrl& url) {
  QByteArray out;
  fetchAll({url}, 1, [&](int, QByteArray body) { out = std::move(body); });
  return out;
}

// The media playlist's fragments, through the master playlist's first variant if it is one.
QList<QUrl> fragmentsOf(QUrl playlist) {
  for (int depth = 0; depth < 2; ++depth) {
    const QStringList lines = QString::fromUtf8(fetchOne(playlist)).split(u'\n');
    const bool master = lines.filter("#EXT-X-STREAM-INF").size() > 0;
    QList<QUrl> uris;
    for (const QString& line : lines) {
      if (!line.trimmed().isEmpty() && !line.startsWith(u'#')) {
        uris << playlist.resolved(QUrl(line.trimmed()));
      }
    }
    if (!master) {
      return uris;
    }
    if (uris.isEmpty()) {
      break;
    }
    playlist = uris.first();
  }
  fail(1, "ERROR: fake yt-dlp: no fragments in " + playlist.toString());
}

// The VOD from the scenario's HLS server, a progress report for each fragment that comes.
QByteArray fetchHls(const QString& playlist, int connections,
                    const std::function<void(const Progress&)>& print) {
  const QList<QUrl> fragments = fragmentsOf(QUrl(playlist));
  screen("[hlsnative] Total fragments: " + QString::number(fragments.size()));
  if (connections > 1) {
    warnOfOneThreadSpeed();
  }
  QList<QByteArray> bodies(fragments.size());
  qint64 done = 0;
  int finished = 0;
  fetchAll(fragments, connections, [&](int index, QByteArray body) {
    done += body.size();
    ++finished;
    bodies[index] = std::move(body);
    if (print) {
      const double estimate = double(done) / finished * double(fragments.size());
      print(Progress{done, 0, finished, int(fragments.size()), false, 0, estimate});
    }
  });
  return bodies.join();
}

void download(const Vod& vod, const QString& path, const Lookup& item, const Options& o,
              const Scenario& s) {
  screen("[info] " + vod.id + ": Downloading 1 format(s): 1080p60");
  screen("[download] Destination: " + path);
  const bool showProgress = !o.noProgress && !quiet;
  const auto printProgress = [&](const Progress& p) {
    if (!o.progressTpl) {
      out(defaultProgressLine(p));
      return;
    }
    out(expand(*o.progressTpl, [&](const QString& name) -> Field {
      if (name.startsWith("info.")) {
        return item(name.mid(5));
      }
      if (name.startsWith("progress.")) {
        return progressField(name.mid(9), p);
      }
      return std::nullopt;
    }));
  };

  QByteArray data(64 * 1024, '\0');
  if (!s.hls.isEmpty()) {
    data = fetchHls(s.hls, o.connections,
                    showProgress ? printProgress : std::function<void(const Progress&)>());
  } else if (!vod.media.isEmpty()) {
    QFile media(vod.media);
    if (!media.open(QIODevice::ReadOnly)) {
      fail(1, "ERROR: fake yt-dlp: cannot read media " + vod.media + ": " + media.errorString());
    }
    data = media.readAll();
  }

  const QFileInfo target(path);
  if (!QDir().mkpath(target.absolutePath())) {
    fail(1, "ERROR: unable to create directory " + target.absolutePath());
  }
  const QString partPath = path + ".part";
  QFile part(partPath);
  if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    fail(1, "ERROR: unable to open for writing: " + part.errorString());
  }

  constexpr int chunks = 8;
  // Progress may claim another size, as the real program's estimates do.
  const double claimed = vod.reportedBytes > 0 ? vod.reportedBytes : double(data.size());
  const qint64 total = qint64(claimed);
  const double speed =
      s.chunkDelayMs > 0 ? double(total) / chunks * 1000.0 / s.chunkDelayMs : 2.0 * 1024 * 1024;
  const auto writeChunk = [&](int k) {
    const qint64 begin = data.size() * k / chunks;
    const qint64 end = data.size() * (k + 1) / chunks;
    if (part.write(data.constData() + begin, end - begin) != end - begin || !part.flush()) {
      fail(1, "ERROR: unable to write data: " + part.errorString());
    }
  };
  // Fetched from the server, the VOD has been reported already.
  const bool chunkProgress = showProgress && s.hls.isEmpty();
  if (o.connections > 1) {
    downloadInParallel(o.connections, chunks, total, speed, s.chunkDelayMs, writeChunk,
                       chunkProgress ? printProgress : std::function<void(const Progress&)>());
  } else {
    for (int k = 0; k < chunks; ++k) {
      if (k > 0 && s.chunkDelayMs > 0) {
        sleepMs(s.chunkDelayMs);
      }
      writeChunk(k);
      if (!chunkProgress) {
        continue;
      }
      printProgress(Progress{total * (k + 1) / chunks, total, k + 1, chunks, false, speed});
    }
  }
  part.close();

  QFile::remove(path);
  if (!QFile::rename(partPath, path)) {
    fail(1, "ERROR: Unable to rename file: " + partPath);
  }
  if (showProgress) {
    printProgress(Progress{total, total, chunks, chunks, true, speed});
  }
}

void runPrinters(const QList<Printer>& printers, Stage stage, const Lookup& item) {
  for (const Printer& pr : printers) {
    if (pr.stage != stage) {
      continue;
    }
    const QString text = expand(pr.tpl, item);
    if (pr.file.isEmpty()) {
      out(text);
    } else {
      appendLine(pr.file, text);
    }
  }
}

[[noreturn]] void stopAtMaxDownloads() {
  screen("[download] Maximum number of downloads reached, stopping due to --max-downloads");
  std::exit(101);
}

int run(const Scenario& s, const Options& o) {
  const Listing listing = resolveUrl(o.url, s);
  const QList<const Vod*>& playlist = listing.items;
  bool wholeListRead = false;
  const QList<int> positions =
      selectPositions(o.playlistItems, int(playlist.size()), &wholeListRead);

  bool printsToStdout = false;
  bool laterStage = false;
  for (const Printer& pr : o.printers) {
    printsToStdout = printsToStdout || pr.file.isEmpty();
    laterStage = laterStage || (pr.file.isEmpty() && pr.stage != Stage::video);
  }
  // As with the real program: --print implies quiet and, for the video stage, simulate.
  quiet = printsToStdout && !o.noQuiet;
  const bool simulate = o.simulate.value_or(printsToStdout && !laterStage);

  if (!listing.title.isEmpty()) {
    screen("[download] Downloading playlist: " + listing.title);
    // The length is told when the whole list was read; an empty list gives no length.
    const QString of =
        wholeListRead && !playlist.isEmpty() ? QString(" of %1").arg(playlist.size()) : QString();
    screen(QString("[twitch:videos:archives] Playlist %1: Downloading %2 items%3")
               .arg(listing.title)
               .arg(positions.size())
               .arg(of));
  }

  QSet<QString> archived;
  if (!o.archive.isEmpty()) {
    archived = loadArchive(o.archive);
  }
  const auto record = [&](const Vod& vod) {
    if (!o.archive.isEmpty()) {
      // The extractor's key, then the id, as the real program writes them.
      appendLine(o.archive, "twitchvod " + vod.id);
      archived.insert(vod.id);
    }
  };

  // Hanging before the first item holds even a listing that selects none.
  if (s.hangAfterItems == 0) {
    blockForever();
  }
  int announced = 0;
  int downloads = 0;
  bool refusedAny = false;
  for (const int position : positions) {
    if (s.hangAfterItems >= 0 && announced == s.hangAfterItems) {
      blockForever();
    }
    ++announced;
    // Counted among the selected items, as the real program does.
    screen(QString("[download] Downloading item %1 of %2").arg(announced).arg(positions.size()));

    const Vod& vod = *playlist[position - 1];
    const Lookup item = itemLookup(vod, s);
    const QString title = vod.title.value_or("NA");
    if (o.liveFilter && vod.live) {
      screen("[download] " + title + " does not pass filter (!is_live), skipping ..");
      continue;
    }
    if (archived.contains(vod.id)) {
      screen("[download] " + vod.id + ": " + title + " has already been recorded in the archive");
      continue;
    }
    if (!vod.refusal.isEmpty()) {
      // Refused while reading the VOD's details, in a simulation too; the id without its "v".
      screen("[twitch:vod] Extracting URL: https://www.twitch.tv/videos/" + vod.id.mid(1));
      err("ERROR: [twitch:vod] " + vod.id.mid(1) + ": " + vod.refusal);
      refusedAny = true;
      continue;
    }
    runPrinters(o.printers, Stage::video, item);

    if (simulate) {
      if (o.forceArchive) {
        record(vod);
      }
      // A simulated video counts toward --max-downloads as a downloaded one does.
      ++downloads;
      if (o.maxDownloads >= 0 && downloads >= o.maxDownloads) {
        stopAtMaxDownloads();
      }
      continue;
    }

    if (s.failAfterDownloads >= 0 && downloads >= s.failAfterDownloads) {
      fail(1, "ERROR: fake failure");
    }
    if (o.maxDownloads >= 0 && downloads >= o.maxDownloads) {
      stopAtMaxDownloads();
    }
    download(vod, expand(o.outTpl, item, true), item, o, s);
    runPrinters(o.printers, Stage::afterMove, item);
    record(vod);
    ++downloads;
    if (s.failAfterDownloads >= 0 && downloads >= s.failAfterDownloads) {
      fail(1, "ERROR: fake failure");
    }
    if (o.maxDownloads >= 0 && downloads >= o.maxDownloads) {
      stopAtMaxDownloads();
    }
  }
  if (!listing.title.isEmpty()) {
    screen("[download] Finished downloading playlist: " + listing.title);
  }
  return refusedAny ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet(sleeperMode)) {
    sleepAsHelper();
  }
  QStringList args;
#ifdef _WIN32
  // As Python does: from the wide command line, which keeps letters the code page lacks.
  (void)argc;
  int count = 0;
  if (wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 1; i < count; ++i) {
      args << QString::fromWCharArray(wide[i]);
    }
    LocalFree(wide);
  }
#else
  for (int i = 1; i < argc; ++i) {
    args << QString::fromLocal8Bit(argv[i]);
  }
#endif

  Scenario s = loadScenario();
  applyCopy(s, QFileInfo(ownExecutable(argv[0])).absoluteFilePath());
  if (!s.argsLog.isEmpty()) {
    appendLine(s.argsLog,
               QString::fromUtf8(
                   QJsonDocument(QJsonArray::fromStringList(args)).toJson(QJsonDocument::Compact)));
  }
  if (!s.answer.isEmpty() && !(s.versionApart && args.contains("--version"))) {
    return answerEveryCall(s.answer, args);
  }
  // Options are read before anything else happens, in the order given.
  for (const QString& arg : args) {
    if (arg == "--") {
      break;
    }
    if (s.lacks.contains(arg)) {
      refuseOption(QFileInfo(QFile::decodeName(argv[0])).fileName(), arg);
    }
    if (arg == "--version") {
      out(s.version);
      return 0;
    }
  }
  if (s.spawnChild) {
    spawnSleeper(s.childPidFile, argv[0]);
  }
  if (s.outdated) {
    // One warning of four lines, written at once.
    err("WARNING: You are using an outdated version of yt-dlp (2025.06.30), older than 90 days.\n"
        "         It is strongly recommended to always use the latest version.\n"
        "         Run \"yt-dlp --update\" or \"yt-dlp -U\" to update.\n"
        "         To suppress this warning, add --no-update to your command/config.");
  }
  if (!s.warning.isEmpty()) {
    err("WARNING: " + s.warning);
  }
  for (const QString& line : s.extraOutput) {
    out(line);
  }
  if (s.exitCode >= 0) {
    return s.exitCode;
  }

  const Options o = parseOptions(QFileInfo(QFile::decodeName(argv[0])).fileName(), args);
  if (o.update) {
    const int code = runUpdate(s, argv[0]);
    if (o.url.isEmpty() || code != 0) {
      return code;
    }
  }
  if (o.url.isEmpty()) {
    fail(2, "ERROR: You must provide at least one URL.");
  }
  return run(s, o);
}
