#include "media/edit.h"

#include "media/media_files.h"
#include "tools/progress.h"

namespace vantrel {

std::vector<std::string> trimArgs(const fs::path& vodPath, double cut, const fs::path& outPath) {
  return {"-hide_banner",
          "-nostats",
          "-y",
          "-progress",
          "pipe:1",
          "-ss",
          fmt::format("{:.2f}", cut),
          "-i",
          pathToUtf8(vodPath),
          "-c",
          "copy",
          "-avoid_negative_ts",
          "make_zero",
          pathToUtf8(outPath)};
}

Result<void> TrimFrom(const Context& ctx, const Config& cfg, const fs::path& vodPath, double cut,
                      const fs::path& outPath) {
  if (vodPath.empty() || outPath.empty()) {
    return Unexpected(Error("trim paths missing"));
  }
  const LineHandler progress =
      ffmpegProgressHandler(ctx, "cutting " + pathToUtf8(vodPath.filename()),
                            [&] { return combinedDuration(ctx, cfg, {vodPath}) - cut; });
  return runFfmpegInto(
      ctx, cfg, "ffmpeg trim", [&](const fs::path& out) { return trimArgs(vodPath, cut, out); },
      progress, outPath);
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
  return pathFromUtf8(cfg.WorkDir) / "concat.txt";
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

Result<void> ConcatIntro(const Context& ctx, const Config& cfg, const fs::path& introPath,
                         const fs::path& trimmedPath, const fs::path& outPath) {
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
      ffmpegProgressHandler(ctx, "adding the intro to " + pathToUtf8(trimmedPath.filename()), [&] {
        return combinedDuration(ctx, cfg, {introPath, trimmedPath});
      });
  return runFfmpegInto(
      ctx, cfg, "ffmpeg concat", [&](const fs::path& out) { return concatArgs(list, out); },
      progress, outPath);
}

}  // namespace vantrel
