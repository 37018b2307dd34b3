#include "media/detect.h"

#include <QRegularExpression>
#include <QString>

#include "app/text.h"
#include "media/media_files.h"
#include "tools/ffmpeg_errors.h"
#include "tools/progress.h"
#include "tools/tool_paths.h"

namespace vantrel {

const Error errNoSceneChange("no scene change found");

std::vector<std::string> sceneScanArgs(const Config& cfg, const fs::path& vodPath) {
  const std::string filter = fmt::format(
      "fps=1,scale=320:-1,select='eq(n,0)+gt(scene,{})',showinfo", decimalText(cfg.SceneThreshold));
  return {"-hide_banner", "-nostats",
          "-progress",    "pipe:1",
          "-i",           pathToUtf8(vodPath),
          "-t",           std::to_string(cfg.ScanWindowMinutes * 60),
          "-an",          "-vf",
          filter,         "-c:v",
          "mjpeg",        "-f",
          "null",         "-"};
}

double scanTotal(const Context& ctx, const Config& cfg, const fs::path& vodPath) {
  const double window = static_cast<double>(cfg.ScanWindowMinutes) * 60;
  const auto d = MediaDuration(ctx, cfg, vodPath);
  return d && *d < window ? *d : window;
}

std::optional<double> sceneChangeTime(std::string_view stderrText) {
  static const QRegularExpression ptsTimePattern(QStringLiteral("pts_time:([0-9]+(?:\\.[0-9]+)?)"));
  bool openingSeen = false;
  std::optional<double> change;
  size_t pos = 0;
  // A line too long to be ffmpeg's ends the reading, as if the text had ended there.
  auto reader = [&](char* buf, size_t cap) -> Result<size_t> {
    const size_t n = std::min(cap, stderrText.size() - pos);
    std::copy_n(stderrText.data() + pos, n, buf);
    pos += n;
    return change ? size_t{0} : n;
  };
  (void)streamLines(reader, [&](const std::string& line) {
    if (change || line.find("Parsed_showinfo") == std::string::npos) {
      return;
    }
    const auto m = ptsTimePattern.match(QString::fromStdString(line));
    if (!m.hasMatch()) {
      return;
    }
    const auto t = parseNumber(m.captured(1).toStdString());
    if (!t) {
      return;
    }
    if (!openingSeen) {
      openingSeen = true;  // frame 0 always passes the filter; it is no change
      return;
    }
    change = *t;
  });
  return change;
}

Error noSceneChange(const Config& cfg) {
  return wrapf(errNoSceneChange, "{} above {:.2f} in the first {} minutes", errNoSceneChange,
               cfg.SceneThreshold, cfg.ScanWindowMinutes);
}

Result<double> DetectCut(const Context& ctx, const Config& cfg, const fs::path& vodPath) {
  if (vodPath.empty()) {
    return Unexpected(Error("vod path is empty"));
  }
  const Command cmd = newCommand(ctx, resolveFfmpeg(cfg), sceneScanArgs(cfg, vodPath));
  const LineHandler progress = ffmpegProgressHandler(
      ctx, "scanning " + pathToUtf8(vodPath.filename()) + " for the stream start",
      [&] { return scanTotal(ctx, cfg, vodPath); });
  const RunOutput run = runCapturingStderr(cmd, progress);
  if (run.err) {
    return Unexpected(ffmpegFailure("ffmpeg scene scan", *run.err, run.output));
  }
  const auto change = sceneChangeTime(run.output);
  if (!change) {
    return Unexpected(noSceneChange(cfg));
  }
  const double cut = *change - static_cast<double>(cfg.CutBackoffSeconds);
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

Result<void> ExtractPreview(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                            double at, const fs::path& outPath) {
  if (vodPath.empty() || outPath.empty()) {
    return Unexpected(Error("preview paths missing"));
  }
  return runFfmpegInto(
      ctx, cfg, "ffmpeg preview",
      [&](const fs::path& out) { return previewArgs(vodPath, at, out); }, nullptr, outPath);
}

}  // namespace vantrel
