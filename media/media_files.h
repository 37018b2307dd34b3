#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"
#include "tools/process.h"

namespace vantrel {

// How much of a tool's error output goes into a message.
inline constexpr size_t tailBytes = 300;

// `text` itself, or "..." and its last `n` bytes.
std::string tail(std::string_view text, size_t n);

// The container's duration in seconds (greater than 0), measured by ffprobe.
Result<double> mediaDuration(const Context& ctx, const Config& cfg, const fs::path& path);
// The sum of the durations that can be read; 0 when none can.
double combinedDuration(const Context& ctx, const Config& cfg, const std::vector<fs::path>& paths);
// Fails when the output's length differs from intro plus trimmed by more than `tolerance`.
Result<void> verifyDuration(double introDur, double trimmedDur, double outDur, double tolerance);

// Runs ffmpeg into a temporary sibling of `out` and renames it to `out` only when ffmpeg
// succeeded, so a failed or cancelled run never leaves a partial file under `out` nor spoils an
// earlier one. `args` builds the argument list for the given output path. Failures come back as
// "<step>: <error>: <ffmpeg's error lines>" (ffmpegFailure). When given, `check` looks at the
// written file before it takes the final name; its error keeps the file from it.
Result<void> runFfmpegInto(const Context& ctx, const Config& cfg, std::string_view step,
                           const std::function<std::vector<std::string>(const fs::path&)>& args,
                           const LineHandler& progress, const fs::path& out,
                           const std::function<Result<void>(const fs::path&)>& check = nullptr);

}  // namespace vantrel
