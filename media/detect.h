#pragma once

#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"

namespace vantrel {

// No picture change above the threshold in the scanned window; tested by identity.
extern const Error errNoSceneChange;

// Where the stream starts: the first scene change in the scan window, moved earlier by the
// backoff, never below 0. The change is the first second sampled once a second whose scene
// score passes the threshold. In a file, keyframes alone are read first; only around two
// keyframes that differ, at the end of what keyframes cover, or where keyframes are too far
// apart, is every frame decoded, so a still waiting screen costs its keyframes only. A pipe is
// read once, every frame. Each ffmpeg is stopped as soon as its part of the answer is known;
// without a change the whole window is read. Progress reports show how far the scan has read
// of the window, or of the VOD when it is shorter.
Result<double> detectCut(const Context& ctx, const Config& cfg, const fs::path& vodPath);

// Reads the output of a scan decoding every frame, one line at a time: how far ffmpeg has read,
// and the first change after the opening frame. A scan that starts past the VOD's start counts
// no change among its first `warmUp` seconds after the opening, whose scores lack the seconds
// before them, nor after `lastCounted`.
class SceneScan {
 public:
  SceneScan() = default;
  SceneScan(double warmUp, double lastCounted) : warmUp_(warmUp), lastCounted_(lastCounted) {}

  // True when this line reported the change.
  bool consume(std::string_view line);
  std::optional<double> change() const { return change_; }
  // Seconds of the VOD read so far.
  double position() const { return position_; }

 private:
  double warmUp_ = 0;
  double lastCounted_ = std::numeric_limits<double>::infinity();
  std::optional<double> opening_;
  std::optional<double> change_;
  double position_ = 0;
};

// One still frame of the VOD at `at` seconds into `outPath`.
Result<void> extractPreview(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                            double at, const fs::path& outPath);

}  // namespace vantrel
