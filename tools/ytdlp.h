#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/error.h"
#include "tools/process.h"

namespace vantrel {

// How long yt-dlp may print nothing before it counts as hung. A download reports its progress
// every second, however slow, so only a yt-dlp that stopped working stays silent this long.
inline constexpr std::chrono::minutes ytdlpSilenceLimit{15};

// A yt-dlp command (resolveYtdlp, with the managed bin folder `managedBin`) that is ended with
// its children once it has printed nothing for the context's silence limit, ytdlpSilenceLimit
// when it sets none.
Command ytdlpCommand(const Context& ctx, const Config& cfg, const fs::path& managedBin,
                     std::vector<std::string> args);

// "yt-dlp stopped responding (no output for 15 minutes)" for a yt-dlp that was ended as hung,
// otherwise "<step>: <error>"; the error stays testable inside.
Error ytdlpFailure(std::string_view step, const Error& err);

}  // namespace vantrel
