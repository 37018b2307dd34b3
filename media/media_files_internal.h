#pragma once

// The reading of ffprobe's answer, for the tests.

#include "media/media_files.h"

namespace vantrel {

Result<double> parseDurationOutput(std::string_view out);

// A hidden sibling of `out` with the same extension, for ffmpeg to write into (temporarySibling).
fs::path temporaryOutput(const fs::path& out);

}  // namespace vantrel
