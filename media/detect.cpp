#include "media/detect.h"
#include "media/detect_internal.h"

#include <QRegularExpression>
#include <QString>

#include <chrono>
#include <cmath>
#include <functional>
#include <utility>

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

namespace {

// The filters of a scan decoding every frame. The first showinfo names every sampled second, so
// the scan's progress moves although the select filter lets almost nothing through; the second
// prints the frames that pass.
std::string fullRateFilter(const Config& cfg) {
  return fmt::format("fps=1,scale=320:-1,showinfo@position,select='eq(n,0)+gt(scene,{})',showinfo",
                     decimalText(cfg.sceneThreshold));
}

// "-ss" past the start on the VOD's own clock, which the scan of the whole window reads from 0.
std::vector<std::string> seekArgs(double from) {
  if (from <= 0) {
    return {};
  }
  return {"-copyts", "-start_at_zero", "-ss", fmt::format("{:.6f}", from)};
}

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

}  // namespace

std::vector<std::string> sceneScanArgs(const Config& cfg, const fs::path& vodPath) {
  const auto window = cfg.scanWindowMinutes * 60;
  return {"-hide_banner",
          "-nostats",
          "-progress",
          "pipe:1",
          "-t",
          std::to_string(window + scanReadMargin),
          "-i",
          pathToUtf8(vodPath),
          "-t",
          std::to_string(window),
          "-an",
          "-vf",
          fullRateFilter(cfg),
          "-c:v",
          "mjpeg",
          "-f",
          "null",
          "-"};
}

std::vector<std::string> sceneScanArgs(const Config& cfg, const fs::path& vodPath, double from,
                                       double to) {
  return joined(joined({"-hide_banner", "-nostats", "-progress", "pipe:1"}, seekArgs(from)),
                {"-t", fmt::format("{:.6f}", to - from), "-i", pathToUtf8(vodPath), "-an", "-vf",
                 fullRateFilter(cfg), "-c:v", "mjpeg", "-f", "null", "-"});
}

std::vector<std::string> keyframeScanArgs(const Config& cfg, const fs::path& vodPath, double from) {
  const double end = static_cast<double>(cfg.scanWindowMinutes * 60 + scanReadMargin);
  // Just before the keyframe, which its printed time may round past.
  const double seek = from > 0 ? from - 0.001 : 0;
  // Only keyframes are read (where the container allows) and decoded. Each one's mean
  // difference in luma from the one before, at the size the scene score is taken at, is the
  // scene score of the second of each keyframe shown twice: unlike the score of keyframes shown
  // once, it does not shrink when the keyframe before differed too, so a change spread over
  // two keyframe intervals still shows.
  return joined(joined({"-hide_banner", "-nostats", "-progress", "pipe:1"}, seekArgs(seek)),
                {"-t", fmt::format("{:.6f}", end - seek), "-discard", "nokey", "-skip_frame",
                 "nokey", "-i", pathToUtf8(vodPath), "-an", "-vf",
                 "scale=320:-1:flags=area,format=gray,split[a][b];[a][b]interleave,select='not("
                 "mod(n,2))*gte(scene,0)',metadata=print:key=lavfi.scene_score",
                 "-f", "null", "-"});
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
  if (!opening_) {
    opening_ = t;  // the first frame always passes the filter; it is no change
    return false;
  }
  if (*t < *opening_ + warmUp_ || *t > lastCounted_) {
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

bool KeyframeScan::consume(std::string_view text) {
  if (candidate_) {
    return false;
  }
  const std::string line(text);
  if (line.find("Parsed_metadata") == std::string::npos) {
    return false;
  }
  static const std::string differenceKey = "lavfi.scene_score=";
  const size_t key = line.find(differenceKey);
  if (key == std::string::npos) {
    frame_ = ptsTime(line);
    return false;
  }
  const auto difference =
      parseNumber(trimSpace(std::string_view(line).substr(key + differenceKey.size())));
  if (!frame_ || !difference) {
    return false;
  }
  const double t = *std::exchange(frame_, std::nullopt);
  if (last_ && t <= *last_) {
    return false;  // not a later keyframe: nothing to compare
  }
  // The first keyframe, scored 0, is only checked for how far it lies from the start.
  const double before = last_.value_or(std::min(from_, t));
  if (t - before > maxGap_ || *difference > trigger_) {
    candidate_ = Candidate{before, t};
    return true;
  }
  last_ = t;
  return false;
}

namespace {

Error noSceneChange(const Config& cfg) {
  return wrapf(errNoSceneChange, "{} above {:.2f} in the first {} minutes", errNoSceneChange,
               cfg.sceneThreshold, cfg.scanWindowMinutes);
}

// How far the runs of one scan have read, told to the context's progress reporter.
// Threading: used by the thread that runs the scan.
class ScanProgress {
 public:
  // `window`: the seconds the scan covers at most.
  ScanProgress(const Context& ctx, std::string label, double window)
      : ctx_(ctx), label_(std::move(label)), total_(window) {}

  // A VOD shorter than the window is read to its end.
  void lengthSeen(double length) { total_ = std::min(total_, length); }
  void readTo(double t) { position_ = std::max(position_, t); }
  void readAll() { position_ = total_; }

  // ffmpeg's own position and speed stand still while the filters let nothing through.
  void report() {
    if (!hasProgress(ctx_)) {
      return;
    }
    status_.outTime = std::min(position_, total_);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started_;
    status_.speed = took.count() > 0 ? fmt::format("{:.3g}x", status_.outTime / took.count()) : "";
    reportProgress(ctx_, status_.progress(label_, total_));
  }

 private:
  Context ctx_;
  std::string label_;
  double total_;
  double position_ = 0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  FfmpegStatus status_;
};

// Reads a frame line of one run; true when the run has told what it was run for.
using FrameReader = std::function<bool(const std::string&)>;

// Follows one ffmpeg run of a scan: its progress, its frame lines, and what ffmpeg says
// besides.
class ScanRun {
  static constexpr size_t saidBytes = 32 * 1024;

 public:
  // `last`: the run reads to the end of the window, so its end is the end of the scan.
  ScanRun(ScanProgress& progress, FrameReader frames, bool last)
      : progress_(progress), frames_(std::move(frames)), last_(last) {}

  // Runs ffmpeg with `args` until it ends or its reader has its answer.
  Result<void> run(const Context& ctx, const Config& cfg, std::vector<std::string> args) {
    auto [runCtx, stop] = Context::withCancel(ctx);
    const auto ran = runStreaming(newCommand(runCtx, resolveFfmpeg(cfg), std::move(args)),
                                  [&, stop = stop](const std::string& line) {
                                    if (take(line)) {
                                      stop();
                                    }
                                  });
    if (!ran && (!answered_ || ctx.done())) {
      return Unexpected(ffmpegFailure("ffmpeg scene scan", ran.error(), said_));
    }
    return {};
  }

 private:
  // True when this line gave the answer; later lines are what ffmpeg says while it stops.
  bool take(const std::string& line) {
    if (answered_) {
      return false;
    }
    if (const auto length = inputDuration(line)) {
      progress_.lengthSeen(*length);
    }
    if (isProgressLine(line)) {
      if (status_.consume(line)) {
        if (last_ && trimSpace(line) == "progress=end") {
          progress_.readAll();
        }
        progress_.report();
      }
      return false;
    }
    if (frames_(line)) {
      answered_ = true;
      progress_.report();
      return true;
    }
    if (line.find("showinfo") == std::string::npos &&
        line.find("Parsed_metadata") == std::string::npos) {
      keep(line);
    }
    return false;
  }

  void keep(const std::string& line) {
    said_ += line + "\n";
    if (said_.size() > 2 * saidBytes) {
      // A damaged VOD can complain once a frame; its last complaints say the most.
      const size_t cut = said_.find('\n', said_.size() - saidBytes);
      said_.erase(0, cut == std::string::npos ? said_.size() : cut + 1);
    }
  }

  ScanProgress& progress_;
  FrameReader frames_;
  bool last_;
  FfmpegStatus status_;
  bool answered_ = false;
  std::string said_;
};

// Seconds read before a stretch decoded at the full rate: the two sampled seconds whose scores
// lack the seconds before them, and a half second that the sampling rounds away.
constexpr double warmUpSeconds = 2.5;
// Seconds read past a stretch, so that its last counted second has the frames that decide it.
constexpr double stretchTail = 2;
// Keyframes further apart than this say too little of what lies between them.
constexpr double maxKeyframeGap = 5;
// Two sampled seconds lie within two keyframe intervals at most; a change between them that goes
// one way, as a cut or a fade does, differs across one of those intervals by half as much or
// more.
constexpr double keyframeTrigger = 0.5;
// After this many keyframe changes that no sampled second confirms, the rest of the window is
// decoded at the full rate, which then costs less than going on.
constexpr int unconfirmedLimit = 2;

class TwoStageScan {
 public:
  TwoStageScan(const Context& ctx, const Config& cfg, const fs::path& vod, ScanProgress& progress,
               std::vector<Stretch>* decoded)
      : ctx_(ctx),
        cfg_(cfg),
        vod_(vod),
        progress_(progress),
        decoded_(decoded),
        window_(static_cast<double>(cfg.scanWindowMinutes) * 60),
        end_(window_ + scanReadMargin) {}

  // The change, or none in the window.
  Result<std::optional<double>> wholeWindow() { return fullRate(0, end_); }

  Result<std::optional<double>> run() {
    double from = 0;
    for (int unconfirmed = 0;; ++unconfirmed) {
      auto keyframes = keyframeStage(from);
      if (!keyframes) {
        return Unexpected(keyframes.error());
      }
      if (!*keyframes) {
        return std::nullopt;  // keyframes past the window end, none changed
      }
      const auto [before, after] = **keyframes;
      const bool close = after - before <= maxKeyframeGap;
      if (!close || unconfirmed >= unconfirmedLimit) {
        return fullRate(before - warmUpSeconds, end_);
      }
      const double to = std::min(after + stretchTail, end_);
      auto found = fullRate(before - warmUpSeconds, to);
      if (!found || *found || to >= end_) {
        return found;
      }
      from = after;
    }
  }

 private:
  // The first pair of keyframes from `from` on that differ or lie too far apart; the last
  // keyframe and the end of the reading when none do but they end before the window does;
  // none when they reach past the window unchanged.
  Result<std::optional<KeyframeScan::Candidate>> keyframeStage(double from) {
    KeyframeScan keyframes(from, cfg_.sceneThreshold * keyframeTrigger, maxKeyframeGap);
    ScanRun run(
        progress_,
        [&](const std::string& line) {
          const bool found = keyframes.consume(line);
          if (!found && keyframes.last()) {
            progress_.readTo(*keyframes.last());
          }
          return found;
        },
        false);
    if (auto ran = run.run(ctx_, cfg_, keyframeScanArgs(cfg_, vod_, from)); !ran) {
      return Unexpected(ran.error());
    }
    // The last second sampled shows frames up to half a second after it.
    const auto candidate = keyframes.candidate().value_or(
        KeyframeScan::Candidate{keyframes.last().value_or(from), end_});
    if (candidate.before >= lastWindowSecond() + 0.5) {
      progress_.readAll();
      progress_.report();
      return std::nullopt;
    }
    return candidate;
  }

  // The first change decoding every frame from `from` to `to`.
  Result<std::optional<double>> fullRate(double from, double to) {
    from = std::max(0.0, from);
    const bool last = to >= end_;
    if (decoded_ != nullptr) {
      decoded_->push_back({from, to});
    }
    // Seconds are sampled whole; the last one counted has its frames before `to`.
    const double lastCounted = last ? lastWindowSecond() : std::floor(to) - 1;
    SceneScan scan(from > 0 ? 2 : 0, lastCounted);
    ScanRun run(
        progress_,
        [&](const std::string& line) {
          const bool found = scan.consume(line);
          progress_.readTo(found ? *scan.change() : scan.position());
          return found;
        },
        last);
    const auto args =
        from == 0 && last ? sceneScanArgs(cfg_, vod_) : sceneScanArgs(cfg_, vod_, from, to);
    if (auto ran = run.run(ctx_, cfg_, args); !ran) {
      return Unexpected(ran.error());
    }
    return scan.change();
  }

  // The scan of the whole window passes one sampled second past its end through its filters
  // before its output limit ends it, and has always counted it.
  double lastWindowSecond() const { return window_ + 1; }

  const Context& ctx_;
  const Config& cfg_;
  const fs::path& vod_;
  ScanProgress& progress_;
  std::vector<Stretch>* decoded_;
  double window_;
  double end_;
};

// Only a file can be read again from a keyframe.
bool seekable(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

}  // namespace

Result<std::optional<double>> findSceneChange(const Context& ctx, const Config& cfg,
                                              const fs::path& vodPath,
                                              std::vector<Stretch>* decoded) {
  ScanProgress progress(ctx, "scanning " + pathToUtf8(vodPath.filename()) + " for the stream start",
                        static_cast<double>(cfg.scanWindowMinutes) * 60);
  TwoStageScan scan(ctx, cfg, vodPath, progress, decoded);
  return seekable(vodPath) ? scan.run() : scan.wholeWindow();
}

Result<double> detectCut(const Context& ctx, const Config& cfg, const fs::path& vodPath) {
  if (vodPath.empty()) {
    return Unexpected(Error("vod path is empty"));
  }
  const auto change = findSceneChange(ctx, cfg, vodPath);
  if (!change) {
    return Unexpected(change.error());
  }
  if (!*change) {
    return Unexpected(noSceneChange(cfg));
  }
  const double cut = **change - static_cast<double>(cfg.cutBackoffSeconds);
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
