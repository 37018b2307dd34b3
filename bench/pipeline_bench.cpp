// Processing one VOD made like a Twitch VOD (12 minutes of 1280x720 at 30 fps, H.264 with
// B-frames and a keyframe every 2 s, written as MPEG-TS and remuxed to MP4, a 3-minute waiting
// screen) against what ffmpeg needs at the least, side by side:
//   - the scene scan against ffmpeg decoding only up to the change;
//   - cut and join against one "-c copy" remux of the VOD;
//   - the whole processOne against those two floors together with the one probe its check of the
//     finished video needs (ffprobe reading the written file's length);
// and, for comparison, cut and join with the VOD's header read too, the join's ffmpeg alone, the
// scan over the whole window and the trim followed by a join.
// Usage: pipeline_bench [folder for the VOD and the work files] [rounds]
#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/text.h"
#include "bench/bench_timing.h"
#include "media/detect.h"
#include "media/edit.h"
#include "media/intro.h"
#include "media/media_files.h"
#include "pipeline/pipeline.h"
#include "tests/support/media_fixtures.h"
#include "vods/download.h"

using namespace vantrel;
using vantrel::bench::byTurns;
using vantrel::bench::median;
using vantrel::bench::seconds;

namespace {

constexpr int waitingSeconds = 180;
constexpr int streamSeconds = 540;

bool run(const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-y"} + args);
  return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

QString q(const fs::path& p) {
  return QString::fromStdString(p.string());
}

template <class T>
T check(Result<T> r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().text().c_str());
    std::exit(1);
  }
  if constexpr (std::is_void_v<T>) {
    return;
  } else {
    return *r;
  }
}

void ok(bool done, const char* what) {
  if (!done) {
    std::fprintf(stderr, "%s failed\n", what);
    std::exit(1);
  }
}

// The check of a written output as processOne makes it: one ffprobe reading its length.
OutputCheck lengthCheck(const Context& ctx, const Config& cfg, double first, double second) {
  return [&ctx, &cfg, first, second](const fs::path& written) -> Result<void> {
    auto length = mediaDuration(ctx, cfg, written);
    if (!length) {
      return Unexpected(length.error());
    }
    return verifyDuration(first, second, *length, 3);
  };
}

// Cut and join as processOne does it: find the keyframe, join in one pass, check the length.
// processOne reads the VOD's header once, for the intro's match and the keyframe lookup, and
// the prepared intro's facts once, when it is made.
Result<void> cutAndJoin(const Context& ctx, const Config& cfg, const fs::path& intro,
                        double introLength, const fs::path& vod, const MediaFacts& facts,
                        double cut, const fs::path& out) {
  auto start = findCopyStart(ctx, cfg, vod, facts, cut);
  if (!start) {
    return Unexpected(start.error());
  }
  return joinIntroFrom(ctx, cfg, intro, introLength, vod, *start, out,
                       lengthCheck(ctx, cfg, introLength, start->kept()));
}

// The trim into a copy and the join of that copy, as processOne falls back to it: the copy's
// header is read for the intro's match and its length, and the output's length is checked.
Result<void> trimThenJoin(const Context& ctx, const Config& cfg, const fs::path& intro,
                          double introLength, const fs::path& vod, const MediaFacts& facts,
                          double cut, const fs::path& out) {
  const fs::path trimmed = pathFromUtf8(cfg.workDir) / "trimmed.mp4";
  if (auto r = trimFrom(ctx, cfg, vod, facts, cut, trimmed); !r) {
    return r;
  }
  auto copy = probeFacts(ctx, cfg, trimmed);
  if (!copy) {
    return Unexpected(copy.error());
  }
  return concatIntro(ctx, cfg, intro, introLength, trimmed, copy->duration, out,
                     lengthCheck(ctx, cfg, introLength, copy->duration));
}

void row(const char* what, double took, double floor, const char* target, const char* note) {
  std::printf("%-28s %8.3f %8.3f %7.2fx %7s   %s\n", what, took, floor, took / floor, target, note);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const fs::path dir =
      argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vantrel-bench-twitch";
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  fs::create_directories(dir);
  const fs::path source = dir / "vod.mp4";
  const fs::path introSource = dir / "intro.mp4";
  if (!fs::exists(source)) {
    std::printf("generating a %d-second 1280x720 VOD with a %d-second waiting screen (once)...\n",
                waitingSeconds + streamSeconds, waitingSeconds);
    std::fflush(stdout);
    QString err;
    ok(testing::makeTwitchVod(q(source),
                              {.waitingSeconds = waitingSeconds,
                               .streamSeconds = streamSeconds,
                               .beatSeconds = 5,
                               .width = 1280,
                               .height = 720},
                              &err),
       qPrintable("making the VOD: " + err));
    fs::remove(source.string() + ".ts");
  }
  if (!fs::exists(introSource)) {
    ok(run({"-f", "lavfi", "-i", "testsrc2=s=640x360:r=25:d=5", "-f", "lavfi", "-i", "sine=d=5",
            "-c:v", "libx264", "-c:a", "aac", q(introSource)}),
       "making the intro");
  }

  Config cfg = defaultConfig(dir);
  cfg.workDir = (dir / "work").string();
  cfg.outputDir = (dir / "out").string();
  cfg.introFile = introSource.string();
  cfg.scanWindowMinutes = 10;
  cfg.cutEnabled = true;
  cfg.introEnabled = true;
  check(ensureFolders(cfg), "making the folders");
  fs::create_directories(dir / "config");
  fs::create_directories(rawDir(cfg));
  // The program always has somebody to report progress to, and pays for the totals.
  const Context ctx = withProgress(Context::background(), [](const std::string&) {});
  check(prepareIntroFor(ctx, cfg, source, [](const std::string&) {}), "preparing the intro");
  const fs::path intro = introReadyPath(cfg);
  const double introLength = check(preparedIntroFacts(ctx, cfg), "the intro's facts").duration;
  const MediaFacts facts = check(probeFacts(ctx, cfg, source), "reading the VOD's header");
  const double cut = check(detectCut(ctx, cfg, source), "the scan");
  const double change = cut + static_cast<double>(cfg.cutBackoffSeconds);
  const fs::path out = dir / "out.mp4";
  const fs::path copy = dir / "copy.mp4";
  const QString vod = q(source);
  const QString filter = QStringLiteral("fps=1,scale=320:-1,select='eq(n,0)+gt(scene,%1)',showinfo")
                             .arg(QString::fromStdString(decimalText(cfg.sceneThreshold)));

  std::printf(
      "VOD: %d s 1280x720 30 fps, %d-second waiting screen, %.0f MiB, change at %.0f s; "
      "medians of %d runs\n",
      waitingSeconds + streamSeconds, waitingSeconds,
      static_cast<double>(fs::file_size(source)) / (1 << 20), change, rounds);
  std::printf("%-28s %8s %8s %8s %7s\n", "", "seconds", "floor", "ratio", "target");
  std::fflush(stdout);

  const auto decodeToChange = [&] {
    ok(run({"-t", QString::number(change), "-i", vod, "-an", "-vf", filter, "-c:v", "mjpeg", "-f",
            "null", "-"}),
       "decoding up to the change");
  };
  const auto remux = [&] { ok(run({"-i", vod, "-c", "copy", q(copy)}), "the remux"); };
  const auto [scanFloor, scan] =
      byTurns(rounds, decodeToChange, [&] { check(detectCut(ctx, cfg, source), "the scan"); });
  row("scan", scan, scanFloor, "1.2x", "floor: ffmpeg decoding up to the change");
  const auto [remuxFloor, join] = byTurns(rounds, remux, [&] {
    check(cutAndJoin(ctx, cfg, intro, introLength, source, facts, cut, out), "cut and join");
  });
  row("cut and join", join, remuxFloor, "1.5x", "floor: one -c copy remux of the VOD");
  const auto [remuxFloorAgain, joinReading] = byTurns(rounds, remux, [&] {
    const auto read = check(probeFacts(ctx, cfg, source), "reading the VOD's header");
    check(cutAndJoin(ctx, cfg, intro, introLength, source, read, cut, out), "cut and join");
  });
  row("cut and join, header read", joinReading, remuxFloorAgain, "",
      "with the header read it shares with the intro's match");
  const CopyStart start = check(findCopyStart(ctx, cfg, source, facts, cut), "the keyframe lookup");
  const auto [remuxFloorThird, joinAlone] = byTurns(rounds, remux, [&] {
    check(joinIntroFrom(ctx, cfg, intro, introLength, source, start, out), "the join");
  });
  row("the join alone", joinAlone, remuxFloorThird, "", "ffmpeg's concat, nothing around it");

  auto store = std::make_shared<ConfigStore>();
  store->set(cfg);
  Pipeline pipeline(store, std::make_shared<Logger>(),
                    {dir / "config", dir, dir / "bin", {}, dir / "config", {}});
  const fs::path raw = rawDir(cfg) / "20260310-v1.mp4";
  // The check of the finished video reads the written file; a probe of the same kind.
  const auto verifyProbe = [&] {
    check(mediaDuration(ctx, cfg, copy), "reading the remuxed copy's length");
  };
  std::vector<double> floors, whole;
  for (int i = 0; i < rounds; ++i) {
    floors.push_back(seconds(decodeToChange) + seconds(remux) + seconds(verifyProbe));
    fs::copy_file(source, raw, fs::copy_options::overwrite_existing);
    whole.push_back(seconds([&] { check(pipeline.processOne(ctx, cfg, raw), "processOne"); }));
  }
  row("processOne", median(whole), median(floors), "1.1x",
      "floor: the two floors and the check's probe");

  const auto [scanFloorAgain, fullScan] = byTurns(rounds, decodeToChange, [&] {
    ok(run({"-i", vod, "-t", QString::number(cfg.scanWindowMinutes * 60), "-an", "-vf", filter,
            "-c:v", "mjpeg", "-f", "null", "-"}),
       "the scan of the whole window");
  });
  row("scan of the whole window", fullScan, scanFloorAgain, "", "as the scan ran before");
  const auto [remuxAgain, twoPasses] = byTurns(rounds, remux, [&] {
    check(trimThenJoin(ctx, cfg, intro, introLength, source, facts, cut, out), "trim and join");
  });
  row("trim, then join", twoPasses, remuxAgain, "", "two passes, as cut and join ran before");
  fs::remove(out);
  fs::remove(copy);
  return 0;
}
