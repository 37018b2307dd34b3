#pragma once

// The ffmpeg arguments and output reading of the detection, for its tests.

#include "media/detect.h"

namespace vantrel {

std::vector<std::string> sceneScanArgs(const Config& cfg, const fs::path& vodPath);

// The time of the first change after the opening frame in ffmpeg's error output.
std::optional<double> sceneChangeTime(std::string_view stderrText);

std::vector<std::string> previewArgs(const fs::path& vodPath, double at, const fs::path& outPath);

}  // namespace vantrel
