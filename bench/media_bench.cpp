// Trim plus join of a 10-minute 1280x720 30 fps VOD against a plain copy of the file, and the
// scene scan's seconds per minute of scanned video. Usage: media_bench [work folder]
#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "media/detect.h"
#include "media/edit.h"
#include "media/intro.h"
#include "media/media_files.h"

using namespace vantrel;

namespace {

// The flat picture comes first, so the one big scene change lies at 60 s of 600 s.
constexpr int stillSeconds = 60;
constexpr int movingSeconds = 540;
constexpr int rounds = 5;

// Waits without a time limit, since making the VOD can take long. A program that cannot start,
// crashes or exits with a code other than 0 gives false; its error output goes straight to the
// terminal.
bool run(const QString& program, const QStringList& args) {
  QProcess p;
  p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  p.start(program, args);
  return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The median of a few runs: writing hundreds of MiB is noisy.
template <class F>
double medianSeconds(F step) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = std::chrono::steady_clock::now();
    step();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    times.push_back(took.count());
  }
  std::sort(times.begin(), times.end());
  // With 5 rounds this is the third of the sorted times, so one very slow or very fast round does
  // not move the result.
  return times[times.size() / 2];
}

// Ends the whole benchmark on the first failure, as a time taken from a failed step would mean
// nothing.
void check(const Result<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().text().c_str());
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vantrel-bench";
  fs::create_directories(dir);
  const fs::path vod = dir / "vod.mp4";
  const fs::path intro = dir / "intro.mp4";
  const QString v = QString::fromStdString(vod.string());
  if (!fs::exists(vod)) {
    std::printf("generating a %d-second 1280x720 30 fps VOD (once)...\n",
                stillSeconds + movingSeconds);
    // The text would otherwise stay in the buffer while ffmpeg runs whenever stdout is not a
    // terminal.
    std::fflush(stdout);
    // Joins the flat colour and the moving test picture into one video stream and lays a single
    // tone under both. At 30 fps, "-g 60" allows at most 2 s between keyframes, which bounds how
    // far a cut by stream copy can miss its time.
    const bool made =
        run(QStringLiteral("ffmpeg"),
            {"-hide_banner",
             "-loglevel",
             "error",
             "-y",
             "-f",
             "lavfi",
             "-i",
             QStringLiteral("color=c=0x3050a0:s=1280x720:r=30:d=%1").arg(stillSeconds),
             "-f",
             "lavfi",
             "-i",
             QStringLiteral("testsrc2=s=1280x720:r=30:d=%1").arg(movingSeconds),
             "-f",
             "lavfi",
             "-i",
             QStringLiteral("sine=f=440:sample_rate=48000:d=%1").arg(stillSeconds + movingSeconds),
             "-filter_complex",
             "[0:v][1:v]concat=n=2:v=1:a=0[v]",
             "-map",
             "[v]",
             "-map",
             "2:a",
             "-c:v",
             "libx264",
             "-preset",
             "ultrafast",
             "-b:v",
             "4M",
             "-g",
             "60",
             "-pix_fmt",
             "yuv420p",
             "-c:a",
             "aac",
             "-ac",
             "2",
             v + ".tmp.mp4"});
    // The final name appears only once ffmpeg has succeeded. A half-written file under that name
    // would pass the exists() test of the next start and be measured as the VOD.
    if (!made || !run("mv", {v + ".tmp.mp4", v})) {
      std::fprintf(stderr, "could not generate the VOD\n");
      return 1;
    }
  }
  if (!fs::exists(intro)) {
    // The intro differs from the VOD on purpose-relevant points: 640x360 at 25 fps against
    // 1280x720 at 30 fps.
    run(QStringLiteral("ffmpeg"),
        {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         "testsrc2=s=640x360:r=25:d=5", "-f", "lavfi", "-i", "sine=d=5", "-c:v", "libx264", "-c:a",
         "aac", QString::fromStdString(intro.string())});
  }

  const Context ctx = Context::background();
  Config cfg = DefaultConfig();
  cfg.WorkDir = dir.string();
  cfg.IntroFile = intro.string();
  cfg.ScanWindowMinutes = 10;
  // Done before the clock starts, so the time of trim and join does not include preparing the
  // intro.
  check(prepareIntroFor(ctx, cfg, vod, [](const std::string&) {}), "intro preparation");

  const fs::path copy = dir / "copy.mp4";
  const double cp = medianSeconds([&] {
    fs::remove(copy);  // a new file each time, as ffmpeg writes one
    if (!run("cp", {v, QString::fromStdString(copy.string())})) {
      std::exit(1);
    }
  });
  // cp may copy inside the kernel; cat moves every byte through a process, as ffmpeg does.
  const double cat = medianSeconds([&] {
    fs::remove(copy);
    // The shell gets the paths as $0 and $1 instead of as part of the script, so spaces and quotes
    // in them need no escaping.
    if (!run("sh", {"-c", "cat \"$0\" > \"$1\"", v, QString::fromStdString(copy.string())})) {
      std::exit(1);
    }
  });
  const fs::path trimmed = dir / "trimmed.mp4";
  const fs::path out = dir / "out.mp4";
  const double edit = medianSeconds([&] {
    // Starts 5 s before the change, at 55 s, so about 545 of the 600 s go through both the trim
    // and the join.
    check(TrimFrom(ctx, cfg, vod, stillSeconds - 5, trimmed), "trim");
    check(ConcatIntro(ctx, cfg, introReadyPath(cfg), trimmed, out), "join");
  });
  double cut = 0;
  const double scan = medianSeconds([&] {
    auto r = DetectCut(ctx, cfg, vod);
    if (!r) {
      std::fprintf(stderr, "scan failed: %s\n", r.error().text().c_str());
      std::exit(1);
    }
    // Kept from the last round for the report; the time of the scan is the median of all rounds.
    cut = *r;
  });
  // Divides by 1048576 to get MiB; the cast comes first so that the fraction is not lost.
  const double size = static_cast<double>(fs::file_size(vod)) / (1 << 20);
  std::printf("VOD: %d s, 1280x720, 30 fps, %.0f MiB (median of %d runs)\n",
              stillSeconds + movingSeconds, size, rounds);
  std::printf("cp of the file:          %.3f s\n", cp);
  std::printf("cat of the file:         %.3f s\n", cat);
  std::printf(
      "trim + join:             %.3f s  (%.2fx cp, %.2fx cat; each writes the whole VOD once)\n",
      edit, edit / cp, edit / cat);
  // The divisor 10 repeats the scan window set above, which is as long as the VOD: a scan of 5 s
  // is reported as 0.5 s per minute. Change the window, the VOD's length and this number together.
  std::printf("scan of 10 minutes:      %.3f s  (%.3f s per scanned minute; cut at %.1f s)\n", scan,
              scan / 10, cut);
  return 0;
}
