#pragma once

// The ffmpeg options behind the progress reading, for the tests.

#include "tools/ffmpeg_progress.h"

namespace vantrel {

// The ffmpeg options that make it print its "-progress" key=value blocks to standard output.
std::vector<std::string> ffmpegProgressArgs();

}  // namespace vantrel
