#pragma once

// The ffmpeg arguments and output reading of the detection, for its tests.

#include "media/detect.h"

namespace vantrel {

// Every frame of the whole window, read from the start.
std::vector<std::string> sceneScanArgs(const Config& cfg, const fs::path& vodPath);
// Every frame from `from` to `to` seconds, on the clock the whole window is read on.
std::vector<std::string> sceneScanArgs(const Config& cfg, const fs::path& vodPath, double from,
                                       double to);
// The keyframes from `from` seconds to the end of the window, each with its scene score.
std::vector<std::string> keyframeScanArgs(const Config& cfg, const fs::path& vodPath, double from);

// A stretch of the VOD, in seconds, that the scan decoded every frame of.
struct Stretch {
  double from = 0;
  double to = 0;
};

// The change detectCut finds, before the backoff; none in the window. `decoded`, when given,
// is told each stretch decoded every frame of, in the order they were read.
Result<std::optional<double>> findSceneChange(const Context& ctx, const Config& cfg,
                                              const fs::path& vodPath,
                                              std::vector<Stretch>* decoded = nullptr);

// Reads the keyframe scan's output one line at a time, up to the first two keyframes whose
// mean difference, on the scene score's scale, passes `trigger`, or that lie more than `maxGap`
// seconds apart. The scan starts at a keyframe at `from`, or at the VOD's start.
class KeyframeScan {
 public:
  struct Candidate {
    double before = 0;
    double after = 0;
  };

  KeyframeScan(double from, double trigger, double maxGap)
      : from_(from), trigger_(trigger), maxGap_(maxGap) {}
  // True when this line gave the candidate.
  bool consume(std::string_view line);
  std::optional<Candidate> candidate() const { return candidate_; }
  // The last keyframe read before the candidate, if any.
  std::optional<double> last() const { return last_; }

 private:
  double from_;
  double trigger_;
  double maxGap_;
  std::optional<double> frame_;
  std::optional<double> last_;
  std::optional<Candidate> candidate_;
};

// The time of the first change after the opening frame in ffmpeg's error output.
std::optional<double> sceneChangeTime(std::string_view stderrText);

std::vector<std::string> previewArgs(const fs::path& vodPath, double at, const fs::path& outPath);

}  // namespace vantrel
