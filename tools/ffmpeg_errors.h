#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"

namespace vantrel {

// At most this many of ffmpeg's error lines go into a message, each cut at this many bytes.
inline constexpr size_t maxFfmpegErrorLines = 5;
inline constexpr size_t maxFfmpegErrorLineBytes = 300;

// "<step>: <run error>: <error lines>", wrapping the run's error and carrying the whole error
// output (as the run kept it), one "ffmpeg: " line each, for the failure's Details.
Error ffmpegFailure(std::string_view step, const Error& runErr, std::string_view errorOutput);

}  // namespace vantrel
