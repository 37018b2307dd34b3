#pragma once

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
// backoff, never below 0. ffmpeg is stopped as soon as it reports that change; without one it
// reads the whole window. Progress reports show how far the scan has read of the window, or of
// the VOD when it is shorter.
Result<double> detectCut(const Context& ctx, const Config& cfg, const fs::path& vodPath);

// Reads the scan's output one line at a time: how far ffmpeg has read, and the first change
// after the opening frame.
class SceneScan {
 public:
  // True when this line reported the change.
  bool consume(std::string_view line);
  std::optional<double> change() const { return change_; }
  // Seconds of the VOD read so far.
  double position() const { return position_; }

 private:
  bool openingSeen_ = false;
  std::optional<double> change_;
  double position_ = 0;
};

// One still frame of the VOD at `at` seconds into `outPath`.
Result<void> extractPreview(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                            double at, const fs::path& outPath);

}  // namespace vantrel
