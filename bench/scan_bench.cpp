// The scene scan against ffmpeg decoding every frame up to the change, side by side:
//   - on a 1080p60 VOD with a 15-minute still waiting screen and a keyframe every 2 s;
//   - on a VOD made like a Twitch VOD (12 minutes of 1280x720 at 30 fps, B-frames, a keyframe
//     every 2 s, remuxed from MPEG-TS, a 3-minute waiting screen).
// The VODs are made once and kept in the folder.
// Usage: scan_bench [folder for the VODs] [rounds]
#include <QCoreApplication>
#include <QFile>
#include <QProcess>

#include <cstdio>
#include <cstdlib>

#include "bench/bench_timing.h"
#include "media/detect.h"
#include "tests/support/media_fixtures.h"

using namespace vantrel;
using namespace vantrel::bench;

namespace {

QString q(const fs::path& p) {
  return QString::fromStdString(p.string());
}

void ok(bool done, const QString& what) {
  if (!done) {
    std::fprintf(stderr, "%s failed\n", qPrintable(what));
    std::exit(1);
  }
}

void made(const fs::path& path, const std::function<bool(QString*)>& make) {
  if (fs::exists(path)) {
    return;
  }
  std::printf("making %s (once)...\n", path.filename().string().c_str());
  std::fflush(stdout);
  QString err;
  ok(make(&err), "making " + q(path) + ": " + err);
}

// The still waiting screen is one 2-second GOP encoded once and repeated by the concat demuxer,
// so that 15 minutes of it cost seconds to make; the stream follows with the same encoder
// settings.
bool makeLongWait(const fs::path& path, int waitingSeconds, QString* err) {
  const testing::WaitingVodShape shape{
      .width = 1920, .height = 1080, .fps = 60, .gopSeconds = 2, .preset = "ultrafast"};
  auto still = shape;
  still.waitingSeconds = 2;
  still.streamSeconds = 0;
  auto stream = shape;
  stream.waitingSeconds = 0;
  stream.streamSeconds = 20;
  const fs::path stillPath = path.parent_path() / "still_gop.mp4";
  const fs::path streamPath = path.parent_path() / "stream.mp4";
  const fs::path list = path.parent_path() / "long_wait.txt";
  if (!testing::makeWaitingVod(q(stillPath), still, err) ||
      !testing::makeWaitingVod(q(streamPath), stream, err)) {
    return false;
  }
  QFile file(q(list));
  if (!file.open(QIODevice::WriteOnly)) {
    return false;
  }
  for (int i = 0; i < waitingSeconds / 2; ++i) {
    file.write("file 'still_gop.mp4'\n");
  }
  file.write("file 'stream.mp4'\n");
  file.close();
  const bool joined = testing::ffmpeg({"-f", "concat", "-safe", "0", "-i", q(list), "-c", "copy",
                                       "-movflags", "+faststart", q(path)},
                                      err);
  fs::remove(stillPath);
  fs::remove(streamPath);
  fs::remove(list);
  return joined;
}

// ffmpeg decoding every video frame up to the change, and nothing else.
void decodeTo(const fs::path& vod, double change) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start("ffmpeg", {"-hide_banner", "-loglevel", "error", "-t", QString::number(change), "-i",
                     q(vod), "-an", "-f", "null", "-"});
  ok(p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0,
     "decoding up to the change");
}

void compare(const char* what, const Config& cfg, const fs::path& vod, int rounds, double goal) {
  const Context ctx = withProgress(Context::background(), [](const std::string&) {});
  double change = 0;
  const auto scan = [&] {
    auto cut = detectCut(ctx, cfg, vod);
    if (!cut) {
      std::fprintf(stderr, "the scan failed: %s\n", cut.error().text().c_str());
      std::exit(1);
    }
    change = *cut + static_cast<double>(cfg.cutBackoffSeconds);
  };
  scan();
  const auto [floor, took] = byTurns(rounds, [&] { decodeTo(vod, change); }, scan);
  std::printf("%-34s change at %6.1f s  scan %7.3f s  floor %7.3f s  %6.3fx  goal %s\n", what,
              change, took, floor, took / floor,
              goal > 0 ? qPrintable(QString("%1x").arg(goal)) : "-");
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const fs::path dir =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vantrel-bench-scan";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fs::create_directories(dir);
  constexpr int waitingSeconds = 15 * 60;
  const fs::path longWait = dir / "wait_1080p60.mp4";
  const fs::path twitch = dir / "twitch_720p30.mp4";
  made(longWait, [&](QString* err) { return makeLongWait(longWait, waitingSeconds, err); });
  made(twitch, [&](QString* err) {
    const bool done = testing::makeTwitchVod(q(twitch),
                                             {.waitingSeconds = 180,
                                              .streamSeconds = 540,
                                              .beatSeconds = 5,
                                              .width = 1280,
                                              .height = 720},
                                             err);
    fs::remove(twitch.string() + ".ts");
    return done;
  });

  std::printf("medians of %d runs by turns; floor: ffmpeg decoding every frame up to the change\n",
              rounds);
  Config cfg = defaultConfig(dir);
  cfg.scanWindowMinutes = 20;
  compare("1080p60, 15-minute waiting screen", cfg, longWait, rounds, 0.1);
  cfg.scanWindowMinutes = 10;
  compare("Twitch-like 720p30, 3 minutes", cfg, twitch, rounds, 0);
  return 0;
}
