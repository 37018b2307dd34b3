// The daily download of one VOD with 1, 2, 4, 8 and 16 connections, through Vantrel's own
// download and the real yt-dlp, from a loopback server that serves the VOD as a video CDN does:
// 2-second MPEG-TS segments from an m3u8 playlist, each connection held to a rate and all of
// them to a total. For each count it prints the time, the rate reached, that rate against the
// floor the limits allow (the smaller of N times one connection's rate and the total), and the
// speed-up against one connection; how far the reported time left was off; and whether a cancel
// midway closes every connection.
// Usage: download_bench [--ytdlp PATH] [--minutes M] [--connection MB/s] [--total MB/s]
//                       [--latency MS] [--counts 1,2,4] [--serve]
// --latency holds back each answer's first byte, as a distant server does.
// With --serve it only serves the VOD and prints its address, for a yt-dlp started by hand.
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include "app/config.h"
#include "app/folders.h"
#include "tests/support/hls_server.h"
#include "tests/support/media_fixtures.h"
#include "tools/ytdlp_version.h"
#include "vods/download.h"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr double mega = 1e6;
constexpr int clipSeconds = 20;

struct Options {
  QString ytdlp;
  int minutes = 10;
  double connection = 4 * mega;
  double total = 32 * mega;
  double latency = 0;  // seconds before each answer starts
  std::vector<int> counts = {1, 2, 4, 8, 16};
  bool serve = false;
};

[[noreturn]] void usage(const char* why) {
  std::fprintf(stderr,
               "download_bench: %s\nusage: download_bench [--ytdlp PATH] [--minutes M] "
               "[--connection MB/s] [--total MB/s] [--latency MS] [--counts 1,2,4] "
               "[--serve]\n",
               why);
  std::exit(2);
}

Options parseOptions(const QStringList& args) {
  Options o;
  for (qsizetype i = 1; i < args.size(); ++i) {
    const QString& arg = args[i];
    const auto value = [&] {
      if (i + 1 >= args.size()) {
        usage("an option lacks its value");
      }
      return args[++i];
    };
    bool ok = true;
    if (arg == "--ytdlp") {
      o.ytdlp = value();
    } else if (arg == "--minutes") {
      o.minutes = value().toInt(&ok);
      ok = ok && o.minutes > 0;
    } else if (arg == "--connection") {
      o.connection = value().toDouble(&ok) * mega;
      ok = ok && o.connection > 0;
    } else if (arg == "--total") {
      o.total = value().toDouble(&ok) * mega;
      ok = ok && o.total > 0;
    } else if (arg == "--latency") {
      o.latency = value().toDouble(&ok) / 1000;
      ok = ok && o.latency >= 0;
    } else if (arg == "--counts") {
      o.counts.clear();
      for (const QString& n : value().split(',')) {
        o.counts.push_back(n.toInt(&ok));
        ok = ok && o.counts.back() >= 1;
      }
    } else if (arg == "--serve") {
      o.serve = true;
    } else {
      usage("unknown option");
    }
    if (!ok) {
      usage("a value is not a number the option takes");
    }
  }
  return o;
}

QString q(const fs::path& p) {
  return QString::fromStdString(p.string());
}

// Twitch's VODs are H.264 at about 6 Mbit/s with a keyframe every 2 s and AAC sound. A 20-second
// clip is encoded once, with noise so it takes its bitrate, and looped without re-encoding.
bool makeVod(const fs::path& dir, int minutes) {
  fs::create_directories(dir / "vod");
  const QString clip = q(dir / "clip.ts");
  QString error;
  // The encoder's settings as one text: a 1080p30 stream of Twitch's kind.
  const QStringList encode =
      QStringLiteral(
          "-vf noise=alls=12:allf=t -c:v libx264 -preset ultrafast -b:v 6000k -maxrate 6000k "
          "-bufsize 12000k -g 60 -keyint_min 60 -sc_threshold 0 -pix_fmt yuv420p -c:a aac "
          "-b:a 160k -f mpegts")
          .split(' ');
  const bool made =
      testing::ffmpeg(
          QStringList{"-f", "lavfi", "-i",
                      QString("testsrc2=size=1920x1080:rate=30:duration=%1").arg(clipSeconds), "-f",
                      "lavfi", "-i", QString("sine=frequency=440:duration=%1").arg(clipSeconds)} +
              encode + QStringList{clip},
          &error) &&
      testing::ffmpeg(
          {"-stream_loop", QString::number(minutes * 60 / clipSeconds - 1), "-i", clip, "-c",
           "copy", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0", "-hls_playlist_type",
           "vod", "-hls_segment_filename", q(dir / "vod" / "%d.ts"), q(dir / "vod" / "index.m3u8")},
          &error);
  if (!made) {
    std::fprintf(stderr, "download_bench: ffmpeg could not make the VOD: %s\n", qPrintable(error));
  }
  return made;
}

std::int64_t folderBytes(const fs::path& dir, int* segments) {
  std::int64_t bytes = 0;
  *segments = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() == ".ts") {
      bytes += std::int64_t(entry.file_size());
      ++*segments;
    }
  }
  return bytes;
}

QString findYtdlpProgram(const Options& o) {
  if (!o.ytdlp.isEmpty()) {
    return QFileInfo(o.ytdlp).isExecutable() ? QFileInfo(o.ytdlp).absoluteFilePath() : QString();
  }
  return QStandardPaths::findExecutable(QStringLiteral("yt-dlp"));
}

// Whether this yt-dlp knows an option: without a URL it complains of that or of the option.
bool knows(const QString& ytdlp, const QStringList& option) {
  QProcess p;
  p.start(ytdlp, option);
  p.waitForFinished(60000);
  return !p.readAllStandardError().contains("no such option");
}

// A launcher named as yt-dlp in Vantrel's settings: it hands yt-dlp Vantrel's command as it is,
// with the loopback VOD in place of the Twitch channel, less only the options this copy of
// yt-dlp is too old to know (Vantrel itself refuses such a copy).
QString writeLauncher(const fs::path& dir, const QString& ytdlp, const QString& vodUrl,
                      QStringList* dropped) {
  const std::vector<QStringList> newer = {{"--no-quiet"}, {"--progress-delta", "1"}};
  QString cases;
  for (const QStringList& option : newer) {
    if (!knows(ytdlp, option)) {
      *dropped << option.first();
      cases += QString("    %1) skip=%2 ;;\n").arg(option.first()).arg(option.size() - 1);
    }
  }
  const QString script =
      "#!/bin/sh\n"
      "skip=0\n"
      "for a; do\n"
      "  shift\n"
      "  if [ \"$skip\" -gt 0 ]; then skip=$((skip - 1)); continue; fi\n"
      "  case \"$a\" in\n" +
      cases + "    https://www.twitch.tv/*) set -- \"$@\" '" + vodUrl + "' ;;\n" +
      "    *) set -- \"$@\" \"$a\" ;;\n"
      "  esac\n"
      "done\n"
      "exec '" +
      ytdlp + "' \"$@\"\n";
  QString path = q(dir / "yt-dlp-launcher");
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(script.toUtf8()) < 0) {
    return {};
  }
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return path;
}

struct Report {
  Clock::time_point at;
  std::optional<double> percent;
  std::optional<double> secondsLeft;
};

struct Round {
  int connections = 0;
  double seconds = 0;  // the transfer, as the server saw it
  double wall = 0;     // the whole download call, with yt-dlp's start and its remux
  double rate = 0;     // bytes per second
  int mostAtOnce = 0;
  int taken = 0;  // connections the server accepted in all
  // The reported time left against the time the transfer really took from then on, over the
  // middle of the download: the median of the differences, in seconds, and at the most.
  double leftOff = 0;
  double leftWorst = 0;
  bool percentBackwards = false;
  bool ok = false;
};

void judgeTimeLeft(const std::vector<Report>& reports, Clock::time_point end, Round& r) {
  std::vector<double> off;
  double last = 0;
  for (const Report& rep : reports) {
    if (rep.percent) {
      r.percentBackwards = r.percentBackwards || *rep.percent + 1e-9 < last;
      last = *rep.percent;
    }
    if (rep.percent && rep.secondsLeft && *rep.percent >= 10 && *rep.percent <= 90) {
      const double actual = std::chrono::duration<double>(end - rep.at).count();
      off.push_back(std::abs(*rep.secondsLeft - actual));
    }
  }
  if (off.empty()) {
    r.leftOff = r.leftWorst = NAN;
    return;
  }
  std::sort(off.begin(), off.end());
  r.leftOff = off[off.size() / 2];
  r.leftWorst = off.back();
}

// A home of its own for each download: settings, work folder and bookkeeping.
struct Setup {
  Folders folders;
  Config cfg;
};

Setup prepare(const fs::path& home, const QString& launcher, int connections) {
  fs::remove_all(home);
  fs::create_directories(home / "config");
  fs::create_directories(home / "work");
  Setup s;
  s.folders.config = home / "config";
  s.folders.data = home;
  s.folders.managedBin = home / "bin";
  s.cfg = defaultConfig(home);
  s.cfg.channel = "benchchannel";
  s.cfg.workDir = pathToUtf8(home / "work");
  s.cfg.ytdlpPath = launcher.toStdString();
  s.cfg.downloadConnections = connections;
  return s;
}

// Polls a figure of the server, as a benchmark may: true once `pred` holds.
template <class Pred>
bool waitFor(Pred pred, std::chrono::seconds limit) {
  const auto end = Clock::now() + limit;
  while (!pred()) {
    if (Clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Cancels a download with `connections` connections once a tenth of it is in, and says how
// many connections were open then, when the download call returned and after how long the
// server saw the last one closed.
bool cancelMidway(const fs::path& dir, const QString& launcher, testing::HlsServer& server,
                  int connections, int segments) {
  const fs::path home = dir / "cancel";
  Setup s = prepare(home, launcher, connections);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  server.resetFigures();
  Result<Downloads> got = Downloads{};
  std::thread run(
      [&, ctx = ctx] { got = downloadNew(ctx, s.cfg, s.folders, [](const std::string&) {}); });
  const bool midway = waitFor([&] { return server.figures().segments >= segments / 10; },
                              std::chrono::seconds(300));
  const int before = server.figures().open;
  const auto cancelled = Clock::now();
  cancel();
  run.join();
  const double returned = std::chrono::duration<double>(Clock::now() - cancelled).count();
  const int after = server.figures().open;
  const bool closed = waitFor([&] { return server.figures().open == 0; }, std::chrono::seconds(10));
  const double allClosed = std::chrono::duration<double>(Clock::now() - cancelled).count();
  const bool ok = midway && !got && is(got.error(), errCanceled) && closed;
  std::printf(
      "cancel with %d connections a tenth in: %d open; the download returned %s after "
      "%.2f s with %d still open; %s after %.2f s\n",
      connections, before, got ? "a result" : got.error().text().c_str(), returned, after,
      closed ? "all closed" : "NOT all closed", allClosed);
  fs::remove_all(home);
  return ok;
}

Round downloadOnce(const fs::path& dir, const QString& launcher, testing::HlsServer& server,
                   int connections) {
  const fs::path home = dir / ("run-" + std::to_string(connections));
  const Setup s = prepare(home, launcher, connections);
  const Config& cfg = s.cfg;
  const Folders& folders = s.folders;

  std::mutex mu;
  std::vector<Report> reports;
  const Context ctx = withProgress(Context::background(), [&](const Progress& p) {
    std::lock_guard lock(mu);
    reports.push_back({Clock::now(), p.percent, p.secondsLeft});
  });
  std::vector<std::string> log;
  server.resetFigures();
  const auto start = Clock::now();
  auto got = downloadNew(ctx, cfg, folders, [&](const std::string& line) { log.push_back(line); });
  Round r;
  r.connections = connections;
  r.wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto f = server.figures();
  r.seconds = f.transfer.count();
  r.rate = r.seconds > 0 ? double(f.segmentBytes) / r.seconds : 0;
  r.mostAtOnce = f.mostAtOnce;
  r.taken = f.accepted;
  r.ok = got && got->files.size() == 1 && !got->refused;
  if (!r.ok) {
    std::fprintf(stderr, "download_bench: the download with %d connection(s) failed: %s\n",
                 connections,
                 got ? (got->refused ? got->refused->text().c_str() : "no file")
                     : got.error().text().c_str());
    for (const auto& line : log) {
      std::fprintf(stderr, "  %s\n", line.c_str());
    }
  }
  // The last report is yt-dlp's own at the end of the transfer, before its remux.
  judgeTimeLeft(reports, reports.empty() ? Clock::now() : reports.back().at, r);
  fs::remove_all(home);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const Options o = parseOptions(app.arguments());
  const QString ytdlp = findYtdlpProgram(o);
  if (ytdlp.isEmpty() && !o.serve) {
    std::fprintf(stderr,
                 "download_bench: no yt-dlp: there is none on PATH%s; install one (on Debian: "
                 "apt-get install yt-dlp) or name it with --ytdlp PATH\n",
                 o.ytdlp.isEmpty() ? "" : " and the one named is not a program");
    return 2;
  }
  QTemporaryDir tmp(QDir::tempPath() + "/download_bench-XXXXXX");
  const fs::path dir = tmp.path().toStdString();
  std::printf("making a %d-minute 1080p VOD...\n", o.minutes);
  std::fflush(stdout);
  if (!makeVod(dir, o.minutes)) {
    return 1;
  }
  int segments = 0;
  const std::int64_t bytes = folderBytes(dir / "vod", &segments);
  std::printf(
      "VOD: %d segments of 2 s, %.1f MB, %.2f Mbit/s; limits %.1f MB/s a connection, "
      "%.1f MB/s in all; each answer's first byte after %.0f ms\n",
      segments, double(bytes) / mega, double(bytes) * 8 / (o.minutes * 60.0) / mega,
      o.connection / mega, o.total / mega, o.latency * 1000);
  testing::HlsServer server(dir / "vod", {o.connection, o.total, o.latency});
  if (server.masterUrl().isEmpty()) {
    std::fprintf(stderr, "download_bench: the server could not listen on 127.0.0.1\n");
    return 1;
  }
  if (o.serve) {
    std::printf("serving %s until stopped\n", qPrintable(server.masterUrl()));
    std::fflush(stdout);
    return app.exec();
  }
  QProcess version;
  version.start(ytdlp, {"--version"});
  version.waitForFinished(60000);
  QStringList dropped;
  const QString launcher = writeLauncher(dir, ytdlp, server.masterUrl(), &dropped);
  if (launcher.isEmpty()) {
    std::fprintf(stderr, "download_bench: cannot write the launcher in %s\n", dir.c_str());
    return 1;
  }
  std::printf("yt-dlp %s at %s", qPrintable(QString(version.readAllStandardOutput()).trimmed()),
              qPrintable(ytdlp));
  if (!dropped.isEmpty()) {
    std::printf(" (too old for %s, left out of Vantrel's command)", qPrintable(dropped.join(", ")));
  }
  std::printf("\n\n%5s %8s %8s %10s %8s %7s %8s %5s %6s %11s\n", "conns", "time s", "all s",
              "rate MB/s", "floor", "ratio", "speedup", "most", "taken", "left off s");
  double single = 0;
  bool allOk = true;
  for (const int n : o.counts) {
    const Round r = downloadOnce(dir, launcher, server, n);
    allOk = allOk && r.ok;
    const double floor = std::min(n * o.connection, o.total);
    if (n == 1) {
      single = r.rate;
    }
    std::printf("%5d %8.1f %8.1f %10.2f %8.2f %6.2fx %7.2fx %5d %6d %5.1f (%.1f)%s\n", n, r.seconds,
                r.wall, r.rate / mega, floor / mega, r.rate / floor,
                single > 0 ? r.rate / single : NAN, r.mostAtOnce, r.taken, r.leftOff, r.leftWorst,
                r.percentBackwards ? " percent went back" : "");
    std::fflush(stdout);
  }
  std::printf("\n");
  allOk = cancelMidway(dir, launcher, server, 4, segments) && allOk;
  std::printf(
      "\ntime: first segment asked for to last segment byte sent; all: the whole download call,\n"
      "with yt-dlp's start and its remux to MP4; floor: min(N x per connection, total);\n"
      "most: connections open at once; taken: connections made in all; left off: the reported\n"
      "time left against the real one between 10%% and 90%%, median (worst)\n");
  return allOk ? 0 : 1;
}
