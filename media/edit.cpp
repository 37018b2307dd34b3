#include "media/edit.h"
#include "media/edit_internal.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

#include "app/text.h"
#include "media/intro.h"
#include "media/media_files.h"
#include "tools/ffmpeg_progress.h"
#include "tools/tool_paths.h"

namespace vantrel {

namespace {

// Enough packets after the seek to hold the first of every stream.
constexpr int copyStartPackets = 200;

// The seek as the trim passes it to ffmpeg, so that both seek to the same place.
double trimSeek(double seek) {
  return parseNumber(fmt::format("{:.2f}", seek)).value_or(seek);
}

std::optional<double> jsonNumber(const nlohmann::json& obj, const char* key) {
  if (!obj.contains(key) || !obj.at(key).is_string()) {
    return std::nullopt;
  }
  return parseNumber(obj.at(key).get<std::string>());
}

// Where a copy from `cut` seeks, in ffmpeg's "-ss" seconds from the file's start. A remuxed
// download's video, keyframes and all, starts a little after the file (0.021 s after an HLS
// remux: the sound's encoder delay), while a cut counts the whole seconds that the scan samples.
// Seeking that much later starts the copy at the keyframe of the frame the cut names, not at the
// one before it; rounded up to the seek's hundredths, so that it never lands just short of it.
// Whole seconds of a later video are on the scan's clock already.
double copySeek(double cut, const MediaFacts& facts) {
  const double lead = std::fmod(std::max(0.0, facts.videoStart - facts.fileStart), 1.0);
  return trimSeek(trimSeek(cut) + std::ceil(lead * 100 - 1e-6) / 100);
}

}  // namespace

std::vector<std::string> trimArgs(const fs::path& vodPath, double seek, const fs::path& outPath) {
  return {"-hide_banner",
          "-nostats",
          "-y",
          "-progress",
          "pipe:1",
          "-ss",
          fmt::format("{:.2f}", seek),  // trimSeek reads the same text
          "-i",
          pathToUtf8(vodPath),
          "-c",
          "copy",
          "-avoid_negative_ts",
          "make_zero",
          pathToUtf8(outPath)};
}

Result<void> trimFrom(const Context& ctx, const Config& cfg, const fs::path& vodPath, double cut,
                      const fs::path& outPath) {
  if (vodPath.empty() || outPath.empty()) {
    return Unexpected(Error("trim paths missing"));
  }
  // A VOD that ffprobe cannot read fails in ffmpeg, which says why.
  return trimFrom(ctx, cfg, vodPath, probeFacts(ctx, cfg, vodPath).value_or(MediaFacts{}), cut,
                  outPath);
}

Result<void> trimFrom(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                      const MediaFacts& facts, double cut, const fs::path& outPath,
                      const OutputCheck& check) {
  if (vodPath.empty() || outPath.empty()) {
    return Unexpected(Error("trim paths missing"));
  }
  const double seek = copySeek(cut, facts);
  const LineHandler progress = ffmpegProgressHandler(
      ctx, "cutting " + pathToUtf8(vodPath.filename()), [&] { return facts.duration - cut; });
  return runFfmpegInto(
      ctx, cfg, "ffmpeg trim", [&](const fs::path& out) { return trimArgs(vodPath, seek, out); },
      progress, outPath, check);
}

std::string concatEntry(const fs::path& path) {
  std::string escaped;
  for (char c : pathToUtf8(path)) {
    if (c == '\'') {
      escaped += "'\\''";
    } else {
      escaped += c;
    }
  }
  return "file '" + escaped + "'\n";
}

fs::path concatListPath(const Config& cfg) {
  return pathFromUtf8(cfg.workDir) / "concat.txt";
}

std::vector<std::string> concatArgs(const fs::path& listPath, const fs::path& outPath) {
  return {"-hide_banner",
          "-nostats",
          "-y",
          "-progress",
          "pipe:1",
          "-f",
          "concat",
          "-safe",
          "0",
          "-i",
          pathToUtf8(listPath),
          "-c",
          "copy",
          pathToUtf8(outPath)};
}

Result<void> concatIntro(const Context& ctx, const Config& cfg, const fs::path& introPath,
                         const fs::path& trimmedPath, const fs::path& outPath) {
  if (introPath.empty() || trimmedPath.empty() || outPath.empty()) {
    return Unexpected(Error("concat paths missing"));
  }
  // Read only for a progress report. Either may be unreadable; the join itself says what is
  // wrong with its input.
  const auto length = [&](const fs::path& p) {
    return hasProgress(ctx) ? combinedDuration(ctx, cfg, {p}) : 0.0;
  };
  return concatIntro(ctx, cfg, introPath, length(introPath), trimmedPath, length(trimmedPath),
                     outPath);
}

Result<void> concatIntro(const Context& ctx, const Config& cfg, const fs::path& introPath,
                         double introDuration, const fs::path& trimmedPath, double trimmedDuration,
                         const fs::path& outPath, const OutputCheck& check) {
  if (introPath.empty() || trimmedPath.empty() || outPath.empty()) {
    return Unexpected(Error("concat paths missing"));
  }
  const fs::path list = concatListPath(cfg);
  if (auto written = writeFileAtomic(list, concatEntry(introPath) + concatEntry(trimmedPath),
                                     fs::perms::owner_read | fs::perms::owner_write);
      !written) {
    return written;
  }
  const LineHandler progress =
      ffmpegProgressHandler(ctx, "adding the intro to " + pathToUtf8(trimmedPath.filename()),
                            [&] { return introDuration + trimmedDuration; });
  return runFfmpegInto(
      ctx, cfg, "ffmpeg concat", [&](const fs::path& out) { return concatArgs(list, out); },
      progress, outPath, check);
}

namespace {

std::vector<std::string> copyStartArgs(const fs::path& vodPath, double at) {
  return {"-v",
          "error",
          "-read_intervals",
          fmt::format("{:.6f}%+#{}", at, copyStartPackets),
          "-show_entries",
          "stream=index,codec_type:format=start_time,duration:packet=stream_index,pts_time,flags",
          "-of",
          "json",
          pathToUtf8(vodPath)};
}

}  // namespace

Result<CopyStart> parseCopyStart(std::string_view json) {
  CopyStart start;
  try {
    const auto doc = nlohmann::json::parse(json);
    const auto format = doc.value("format", nlohmann::json::object());
    start.startTime = jsonNumber(format, "start_time").value_or(0);
    const auto duration = jsonNumber(format, "duration");
    if (!duration || !(*duration > 0)) {
      return Unexpected(Error("the VOD's length is unknown"));
    }
    start.duration = *duration;
    std::optional<int64_t> video;
    std::set<int64_t> media;  // data and subtitle tracks do not decide where the join goes
    for (const auto& s : doc.value("streams", nlohmann::json::array())) {
      const std::string type = s.value("codec_type", "");
      const auto index = s.at("index").get<int64_t>();
      if (type == "video" && !video) {
        video = index;
      }
      if (type == "video" || type == "audio") {
        media.insert(index);
      }
    }
    if (!video) {
      return Unexpected(Error("no video stream found"));
    }
    std::optional<double> keyframe;
    std::optional<double> earliest;
    for (const auto& p : doc.value("packets", nlohmann::json::array())) {
      const auto pts = jsonNumber(p, "pts_time");
      const auto stream = p.value("stream_index", int64_t{-1});
      if (!pts || !media.contains(stream)) {
        continue;
      }
      if (!keyframe && stream == *video) {
        if (p.value("flags", "").find('K') == std::string::npos) {
          return Unexpected(Error("no keyframe where the cut starts"));
        }
        keyframe = pts;
      }
      earliest = std::min(earliest.value_or(*pts), *pts);
    }
    if (!keyframe) {
      return Unexpected(Error("no video after the cut"));
    }
    start.keyframe = *keyframe;
    start.earliest = *earliest;
  } catch (const nlohmann::json::exception& e) {
    const Error why(jsonErrorText(e));
    return Unexpected(wrapf(why, "ffprobe output: {}", why));
  }
  return start;
}

Result<CopyStart> findCopyStart(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                                double cut) {
  if (vodPath.empty()) {
    return Unexpected(Error("vod path is empty"));
  }
  ASSIGN_OR_RETURN(auto facts, probeFacts(ctx, cfg, vodPath));
  return findCopyStart(ctx, cfg, vodPath, facts, cut);
}

Result<CopyStart> findCopyStart(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                                const MediaFacts& facts, double cut) {
  if (vodPath.empty()) {
    return Unexpected(Error("vod path is empty"));
  }
  // ffprobe seeks as ffmpeg's trim does, so the keyframe and the sound before it are where the
  // copy really starts; reckoning them from the index here could land one keyframe off.
  auto ask = [&](double at) -> Result<CopyStart> {
    const auto run = runOutput(newCommand(ctx, resolveFfprobe(cfg), copyStartArgs(vodPath, at)));
    if (!run) {
      return Unexpected(
          wrapf(run.error(), "ffprobe {}: {}", pathToUtf8(vodPath.filename()), run.error()));
    }
    return parseCopyStart(*run);
  };
  // ffmpeg's seek counts from the file's start time, ffprobe's from 0.
  return ask(copySeek(cut, facts) + facts.fileStart);
}

std::string joinList(const fs::path& introPath, double introDuration, const fs::path& vodPath,
                     const CopyStart& start) {
  // The VOD is read from the keyframe on, but the sound that starts before it must not be
  // squeezed into the intro's end: the intro is given the length that moves the VOD's earliest
  // packet to where the intro ends, as joining a trimmed copy does.
  return concatEntry(introPath) +
         fmt::format("duration {:.6f}\n", introDuration + start.keyframe - start.earliest) +
         concatEntry(vodPath) + fmt::format("inpoint {:.6f}\n", start.keyframe);
}

Result<void> joinIntroFrom(const Context& ctx, const Config& cfg, const fs::path& introPath,
                           double introDuration, const fs::path& vodPath, const CopyStart& start,
                           const fs::path& outPath, const OutputCheck& check) {
  if (introPath.empty() || vodPath.empty() || outPath.empty()) {
    return Unexpected(Error("concat paths missing"));
  }
  const fs::path list = concatListPath(cfg);
  if (auto written = writeFileAtomic(list, joinList(introPath, introDuration, vodPath, start),
                                     fs::perms::owner_read | fs::perms::owner_write);
      !written) {
    return written;
  }
  const LineHandler progress =
      ffmpegProgressHandler(ctx, "adding the intro to " + pathToUtf8(vodPath.filename()),
                            [&] { return introDuration + start.kept(); });
  return runFfmpegInto(
      ctx, cfg, "ffmpeg concat", [&](const fs::path& out) { return concatArgs(list, out); },
      progress, outPath, check);
}

}  // namespace vantrel
