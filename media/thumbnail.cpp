#include "media/thumbnail.h"

#include <algorithm>

#include "app/text.h"
#include "media/media_files.h"

namespace vantrel {

namespace {

const Error errTooLarge("ffmpeg thumbnail: the picture is larger than YouTube takes");

std::vector<std::string> thumbnailArgs(const fs::path& videoPath, double at, int quality,
                                       const fs::path& outPath) {
  return {"-hide_banner", "-nostats", "-y", "-ss", fmt::format("{:.2f}", at), "-i",
          pathToUtf8(videoPath), "-frames:v", "1", "-vf",
          // A turn by nothing onto a canvas of the size centres the picture on black: the
          // ffmpeg that ships with the Windows build has rotate, not pad.
          fmt::format("scale={0}:{1}:force_original_aspect_ratio=decrease,"
                      "rotate=0:ow={0}:oh={1}:c=black",
                      thumbnailWidth, thumbnailHeight),
          "-q:v", std::to_string(quality), "-f", "image2", pathToUtf8(outPath)};
}

Result<void> smallEnough(const fs::path& written) {
  std::error_code ec;
  const auto size = fs::file_size(written, ec);
  if (ec) {
    // A seek past the last frame writes nothing.
    return Unexpected(Error("ffmpeg thumbnail: no picture was written"));
  }
  if (size == 0) {
    return Unexpected(Error("ffmpeg thumbnail: the picture is empty"));
  }
  if (size > thumbnailMaxBytes) {
    return Unexpected(errTooLarge);
  }
  return {};
}

}  // namespace

Result<void> extractThumbnail(const Context& ctx, const Config& cfg, const fs::path& videoPath,
                              double at, const fs::path& outPath) {
  if (videoPath.empty() || outPath.empty()) {
    return Unexpected(Error("thumbnail paths missing"));
  }
  ASSIGN_OR_RETURN(const double duration, mediaDuration(ctx, cfg, videoPath));
  // The last second may hold no whole frame to seek to.
  const double from = std::clamp(at, 0.0, std::max(0.0, duration - 1));
  Result<void> made;
  // JPEG quality from good to plain: a busy picture may need the lower ones to fit.
  for (const int quality : {2, 5, 10, 20}) {
    made = runFfmpegInto(
        ctx, cfg, "ffmpeg thumbnail",
        [&](const fs::path& out) { return thumbnailArgs(videoPath, from, quality, out); }, nullptr,
        outPath, smallEnough);
    if (made || !is(made.error(), errTooLarge)) {
      break;
    }
  }
  return made;
}

}  // namespace vantrel
