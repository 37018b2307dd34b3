#include "media/detect.h"
#include "media/detect_internal.h"

#include <QRegularExpression>
#include <QString>

#include <chrono>

#include "app/text.h"
#include "media/media_files.h"
#include "tools/ffmpeg_errors.h"
#include "tools/ffmpeg_progress.h"
#include "tools/timestamps.h"
#include "tools/tool_paths.h"

namespace vantrel {

const Error errNoSceneChange("no scene change found");

namespace {

// Read past the window, so that a change at its very end is seen as before the reading was
// bounded; the output's own limit still decides what counts.
constexpr int scanReadMargin = 2;

// "key=value" lines of "-progress".
bool isProgressLine(std::string_view line) {
  const size_t eq = line.find('=');
  return eq != std::string_view::npos && eq > 0 &&
         std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(eq), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
         });
}

// The input's length from ffmpeg's description of it ("  Duration: 00:12:00.03, start: ...").
std::optional<double> inputDuration(const std::string& line) {
  static const QRegularExpression durationPattern(
      QStringLiteral("^\\s*Duration: ([0-9]+:[0-9]{2}:[0-9]{2}(?:\\.[0-9]+)?),"));
  const auto m = durationPattern.match(QString::fromStdString(line));
  if (!m.hasMatch()) {
    return std::nullopt;
  }
  const auto seconds = parseTimestamp(m.captured(1).toStdString());
  return seconds && *seconds > 0 ? std::optional<double>(*seconds) : std::nullopt;
}

std::optional<double> ptsTime(const std::string& line) {
  static const QRegularExpression ptsTimePattern(QStringLiteral("pts_time:([0-9]+(?:\\.[0-9]+)?)"));
  const auto m = ptsTimePattern.match(QString::fromStdString(line));
  if (!m.hasMatch()) {
    return std::nullopt;
  }
  return parseNumber(m.captured(1).toStdString());
}

}  // namespace

std::vector<std::string> sceneScanArgs(const Config& cfg, const fs::path& vodPath) {
  // The first showinfo names every sampled second, so the scan's progress moves although the
  // select filter lets almost nothing through; the second prints the frames that pass.
  const std::string filter =
      fmt::format("fps=1,scale=320:-1,showinfo@position,select='eq(n,0)+gt(scene,{})',showinfo",
                  decimalText(cfg.sceneThreshold));
  const auto window = cfg.scanWindowMinutes * 60;
  return {"-hide_banner", "-nostats",
          "-progress",    "pipe:1",
          "-t",           std::to_string(window + scanReadMargin),
          "-i",           pathToUtf8(vodPath),
          "-t",           std::to_string(window),
          "-an",          "-vf",
          filter,         "-c:v",
          "mjpeg",        "-f",
          "null",         "-"};
}

bool SceneScan::consume(std::string_view text) {
  if (change_) {
    return false;
  }
  const std::string line(text);
  if (line.find("showinfo@position") != std::string::npos) {
    if (const auto t = ptsTime(line)) {
      position_ = std::max(position_, *t);
    }
    return false;
  }
  if (line.find("Parsed_showinfo") == std::string::npos) {
    return false;
  }
  const auto t = ptsTime(line);
  if (!t) {
    return false;
  }
  position_ = std::max(position_, *t);
  if (!openingSeen_) {
    openingSeen_ = true;  // frame 0 always passes the filter; it is no change
    return false;
  }
  change_ = t;
  return true;
}

std::optional<double> sceneChangeTime(std::string_view stderrText) {
  SceneScan scan;
  size_t pos = 0;
  // A line too long to be ffmpeg's ends the reading, as if the text had ended there.
  auto reader = [&](char* buf, size_t cap) -> Result<size_t> {
    const size_t n = std::min(cap, stderrText.size() - pos);
    std::copy_n(stderrText.data() + pos, n, buf);
    pos += n;
    return scan.change() ? size_t{0} : n;
  };
  (void)streamLines(reader, [&](const std::string& line) { scan.consume(line); });
  return scan.change();
}

namespace {

Error noSceneChange(const Config& cfg) {
  return wrapf(errNoSceneChange, "{} above {:.2f} in the first {} minutes", errNoSceneChange,
               cfg.sceneThreshold, cfg.scanWindowMinutes);
}

// Follows one scan's output: its progress, the change, and what ffmpeg says besides.
class ScanOutput {
  static constexpr size_t saidBytes = 32 * 1024;

 public:
  // `window`: the seconds the scan covers at most.
  ScanOutput(const Context& ctx, std::string label, double window)
      : ctx_(ctx), label_(std::move(label)), total_(window) {}

  // True when this line reported the change; later lines are what ffmpeg says while it stops.
  bool take(const std::string& line) {
    if (scan_.change()) {
      return false;
    }
    if (const auto length = inputDuration(line)) {
      total_ = std::min(total_, *length);  // a VOD shorter than the window is read to its end
    }
    if (isProgressLine(line)) {
      if (status_.consume(line)) {
        readAll_ = trimSpace(line) == "progress=end";
        report();
      }
      return false;
    }
    if (scan_.consume(line)) {
      report();
      return true;
    }
    if (line.find("showinfo") == std::string::npos) {
      said_ += line + "\n";
      if (said_.size() > 2 * saidBytes) {
        // A damaged VOD can complain once a frame; its last complaints say the most.
        const size_t cut = said_.find('\n', said_.size() - saidBytes);
        said_.erase(0, cut == std::string::npos ? said_.size() : cut + 1);
      }
    }
    return false;
  }

  std::optional<double> change() const { return scan_.change(); }
  // ffmpeg's error output without the frame lines, its last lines when it was long.
  const std::string& said() const { return said_; }

 private:
  // ffmpeg's own position and speed stand still while the filter lets nothing through.
  void report() {
    if (!hasProgress(ctx_)) {
      return;
    }
    // Sampling once a second names the last second read, not the end of what was read.
    status_.outTime = readAll_ ? total_ : std::min(scan_.position(), total_);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_;
    status_.speed = took.count() > 0 ? fmt::format("{:.3g}x", status_.outTime / took.count()) : "";
    reportProgress(ctx_, status_.progress(label_, total_));
  }

  Context ctx_;
  std::string label_;
  double total_;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  SceneScan scan_;
  FfmpegStatus status_;
  bool readAll_ = false;
  std::string said_;
};

}  // namespace

Result<double> detectCut(const Context& ctx, const Config& cfg, const fs::path& vodPath) {
  if (vodPath.empty()) {
    return Unexpected(Error("vod path is empty"));
  }
  ScanOutput output(ctx, "scanning " + pathToUtf8(vodPath.filename()) + " for the stream start",
                    static_cast<double>(cfg.scanWindowMinutes) * 60);
  // Ended from the line handler once the change is known: the rest of the window cannot
  // change the answer.
  auto [scanCtx, stop] = Context::withCancel(ctx);
  const auto run =
      runStreaming(newCommand(scanCtx, resolveFfmpeg(cfg), sceneScanArgs(cfg, vodPath)),
                   [&, stop = stop](const std::string& line) {
                     if (output.take(line)) {
                       stop();
                     }
                   });
  if (!run && (!output.change() || ctx.done())) {
    return Unexpected(ffmpegFailure("ffmpeg scene scan", run.error(), output.said()));
  }
  if (!output.change()) {
    return Unexpected(noSceneChange(cfg));
  }
  const double cut = *output.change() - static_cast<double>(cfg.cutBackoffSeconds);
  return cut > 0 ? cut : 0.0;
}

std::vector<std::string> previewArgs(const fs::path& vodPath, double at, const fs::path& outPath) {
  return {"-hide_banner",
          "-nostats",
          "-y",
          "-ss",
          fmt::format("{:.2f}", at),
          "-i",
          pathToUtf8(vodPath),
          "-frames:v",
          "1",
          "-q:v",
          "3",
          pathToUtf8(outPath)};
}

Result<void> extractPreview(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                            double at, const fs::path& outPath) {
  if (vodPath.empty() || outPath.empty()) {
    return Unexpected(Error("preview paths missing"));
  }
  return runFfmpegInto(
      ctx, cfg, "ffmpeg preview",
      [&](const fs::path& out) { return previewArgs(vodPath, at, out); }, nullptr, outPath);
}

}  // namespace vantrel
