#pragma once

// The reading of ffmpeg's error output, for the tests.

#include "tools/ffmpeg_errors.h"

namespace vantrel {

// The lines of ffmpeg's error output that say what went wrong: those after its last statistics
// block and those carrying "Error" or "Invalid", never the stream dump, statistics or filter
// output; the last of them, in order. Without such lines its other complaints, and without
// those its last line.
std::vector<std::string> ffmpegErrorLines(std::string_view errorOutput);

}  // namespace vantrel
