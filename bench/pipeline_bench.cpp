// One 10-minute 1280x720 VOD through processOne (scan, preview, trim, intro join, checks,
// delivery) against the same ffmpeg and ffprobe commands run by hand from a shell script.
// Usage: pipeline_bench [folder holding vod.mp4 and intro.mp4 from media_bench]
#include <QCoreApplication>
#include <QProcess>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <vector>

#include "media/detect.h"
#include "media/edit.h"
#include "media/intro.h"
#include "pipeline/pipeline.h"
#include "vods/download.h"

using namespace vantrel;

namespace {

constexpr int rounds = 3;

std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  return out + "'";
}

std::string line(const std::string& tool, const std::vector<std::string>& args,
                 const std::string& redirect) {
  std::string out = tool;
  for (const auto& a : args) {
    out += ' ';
    out += shellQuote(a);
  }
  return out + redirect + "\n";
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const fs::path dir = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "vantrel-bench";
  const fs::path source = dir / "vod.mp4";
  if (!fs::exists(source) || !fs::exists(dir / "intro.mp4")) {
    std::fprintf(stderr, "run media_bench first: it makes %s\n", source.c_str());
    return 1;
  }
  Config cfg = DefaultConfig();
  cfg.WorkDir = (dir / "work").string();
  cfg.OutputDir = (dir / "out").string();
  cfg.IntroFile = (dir / "intro.mp4").string();
  cfg.ScanWindowMinutes = 10;
  (void)EnsureFolders(cfg);
  fs::create_directories(rawDir(cfg));
  const fs::path vod = rawDir(cfg) / "20260310-v1.mp4";

  auto store = std::make_shared<ConfigStore>();
  store->Set(cfg);
  Pipeline pipeline(store, NewLogger("").logger);
  const Context ctx = Context::background();

  // The same commands, written out for the shell.
  const fs::path work = pathFromUtf8(cfg.WorkDir);
  const fs::path out = outputPath(cfg, vod);
  std::string script = "set -e\n";
  script += line("ffmpeg", sceneScanArgs(cfg, vod), " >/dev/null 2>/dev/null");
  script += line("ffmpeg", previewArgs(vod, 55, work / "preview.jpg"), " >/dev/null 2>&1");
  script += line("ffmpeg", trimArgs(vod, 55, work / "trimmed.mp4"), " >/dev/null 2>&1");
  const std::vector<std::string> streams = {
      "-v",
      "error",
      "-show_entries",
      "stream=codec_type,codec_name,width,height,avg_frame_rate,time_base,sample_rate,channels",
      "-of",
      "json"};
  for (const fs::path& p : {work / "trimmed.mp4", introReadyPath(cfg)}) {
    auto args = streams;
    args.push_back(p.string());
    script += line("ffprobe", args, " >/dev/null");
  }
  script += "printf \"file '%s'\\nfile '%s'\\n\" " + shellQuote(introReadyPath(cfg).string()) +
            " " + shellQuote((work / "trimmed.mp4").string()) + " > " +
            shellQuote((work / "concat.txt").string()) + "\n";
  script += line("ffmpeg", concatArgs(work / "concat.txt", out), " >/dev/null 2>&1");
  for (const fs::path& p : {introReadyPath(cfg), work / "trimmed.mp4", out}) {
    script += line("ffprobe",
                   {"-v", "error", "-show_entries", "format=duration", "-of",
                    "default=noprint_wrappers=1:nokey=1", p.string()},
                   " >/dev/null");
  }
  script += "rm -f " + shellQuote(vod.string()) + " " +
            shellQuote((work / "trimmed.mp4").string()) + " " +
            shellQuote((work / "preview.jpg").string()) + " " +
            shellQuote((work / "concat.txt").string()) + "\n";
  const fs::path scriptPath = dir / "by_hand.sh";
  std::ofstream(scriptPath) << script;

  std::vector<double> program, byHand;
  for (int round = 0; round <= rounds; ++round) {
    fs::copy_file(source, vod, fs::copy_options::overwrite_existing);
    auto started = std::chrono::steady_clock::now();
    if (auto r = pipeline.processOne(ctx, cfg, vod); !r) {
      std::fprintf(stderr, "processOne failed: %s\n", r.error().text().c_str());
      return 1;
    }
    const double p = seconds(started);
    fs::copy_file(source, vod, fs::copy_options::overwrite_existing);
    started = std::chrono::steady_clock::now();
    QProcess sh;
    sh.start(QStringLiteral("sh"), {QString::fromStdString(scriptPath.string())});
    if (!sh.waitForFinished(-1) || sh.exitCode() != 0) {
      std::fprintf(stderr, "the script failed: %s\n", sh.readAllStandardError().constData());
      return 1;
    }
    const double h = seconds(started);
    if (round > 0) {  // the first round prepares the intro and warms the caches
      program.push_back(p);
      byHand.push_back(h);
    }
  }
  std::printf("VOD: %s (median of %d rounds)\n", source.c_str(), rounds);
  std::printf("processOne:          %.3f s\n", median(program));
  std::printf("same commands by sh: %.3f s\n", median(byHand));
  std::printf("overhead ratio:      %.3f\n", median(program) / median(byHand));
  return 0;
}
