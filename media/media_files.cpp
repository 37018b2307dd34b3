/*
 * Measures media lengths with ffprobe and runs ffmpeg so that its output appears under the final
 * name only when complete. mediaDuration hands ffprobe's text to parseDurationOutput, and
 * combinedDuration adds up such lengths. runFfmpegInto writes to a temporary file, lets the
 * caller's check look at it and renames it last.
 */
#include "media/media_files.h"
#include "media/media_files_internal.h"

#include <cmath>

#include "app/text.h"
#include "tools/ffmpeg_errors.h"
#include "tools/tool_paths.h"

namespace vantrel {

// Counts bytes, not characters, and the dots come on top: tail("abcdef", 4) gives "...cdef".
std::string tail(std::string_view text, size_t n) {
  if (text.size() <= n) {
    return std::string(text);
  }
  return "..." + std::string(text.substr(text.size() - n));
}

Result<double> parseDurationOutput(std::string_view out) {
  const std::string_view text = trimSpace(out);
  const auto value = parseNumber(text);
  // An infinite or undefined length is no duration either.
  if (!value || !std::isfinite(*value)) {
    const Error why("invalid syntax");
    return Unexpected(wrapf(why, "bad duration {}: {}", quoted(text), why));
  }
  if (*value <= 0) {
    return Unexpected(errorf("non-positive duration {}", quoted(text)));
  }
  return *value;
}

Result<double> mediaDuration(const Context& ctx, const Config& cfg, const fs::path& path) {
  if (path.empty()) {
    return Unexpected(Error("media path is empty"));
  }
  const auto run = runOutput(newCommand(ctx, resolveFfprobe(cfg),
                                        {"-v", "error", "-show_entries", "format=duration", "-of",
                                         "default=noprint_wrappers=1:nokey=1", pathToUtf8(path)}));
  if (!run) {
    return Unexpected(
        wrapf(run.error(), "ffprobe {}: {}", pathToUtf8(path.filename()), run.error()));
  }
  return parseDurationOutput(*run);
}

double combinedDuration(const Context& ctx, const Config& cfg, const std::vector<fs::path>& paths) {
  double total = 0;
  for (const auto& p : paths) {
    // A file that cannot be measured adds nothing, so the sum may be too short but the call never
    // fails.
    if (auto d = mediaDuration(ctx, cfg, p)) {
      total += *d;
    }
  }
  return total;
}

Result<void> verifyDuration(double introDur, double trimmedDur, double outDur, double tolerance) {
  // Written as !(x > 0) so that NaN is refused too; x <= 0 would let it through.
  if (!(introDur > 0) || !(trimmedDur > 0) || !(outDur > 0)) {
    return Unexpected(Error("durations must be positive"));
  }
  const double want = introDur + trimmedDur;
  const double diff = std::fabs(outDur - want);
  // With an intro of 10 s, a VOD of 3600 s and an output of 3608.5 s the difference is 1.5 s,
  // which passes a tolerance of 2.
  if (diff > tolerance) {
    return Unexpected(
        errorf("output is {:.1f}s, expected {:.1f}s (difference {:.1f}s)", outDur, want, diff));
  }
  return {};
}

fs::path temporaryOutput(const fs::path& out) {
  return temporarySibling(out);  // keeps the extension, from which ffmpeg picks the format
}

Result<void> runFfmpegInto(const Context& ctx, const Config& cfg, std::string_view step,
                           const std::function<std::vector<std::string>(const fs::path&)>& args,
                           const LineHandler& progress, const fs::path& out,
                           const std::function<Result<void>(const fs::path&)>& check) {
  const fs::path tmp = temporaryOutput(out);
  std::string errorOutput;
  const auto run =
      runCapturingStderr(newCommand(ctx, resolveFfmpeg(cfg), args(tmp)), progress, errorOutput);
  std::error_code ec;
  if (!run) {
    // The result of this removal is ignored, as ffmpeg's failure is the error worth reporting.
    fs::remove(tmp, ec);
    return Unexpected(ffmpegFailure(step, run.error(), errorOutput));
  }
  if (check) {
    if (auto checked = check(tmp); !checked) {
      fs::remove(tmp, ec);
      return checked;
    }
  }
  fs::rename(tmp, out, ec);
  if (ec) {
    // Built before the removal, which overwrites ec.
    const Error err = osError("rename", tmp, ec);
    fs::remove(tmp, ec);
    return Unexpected(wrapf(err, "{}: {}", step, err));
  }
  return {};
}

}  // namespace vantrel
