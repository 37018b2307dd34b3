#pragma once

#include <string>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"

namespace vantrel {

// Copies the VOD from `cut` seconds on into `outPath`, without re-encoding.
Result<void> TrimFrom(const Context& ctx, const Config& cfg, const fs::path& vodPath, double cut,
                      const fs::path& outPath);
std::vector<std::string> trimArgs(const fs::path& vodPath, double cut, const fs::path& outPath);

// Joins the intro and the trimmed VOD into `outPath`, without re-encoding.
Result<void> ConcatIntro(const Context& ctx, const Config& cfg, const fs::path& introPath,
                         const fs::path& trimmedPath, const fs::path& outPath);
std::vector<std::string> concatArgs(const fs::path& listPath, const fs::path& outPath);
// One line of ffmpeg's concat list naming `path`.
std::string concatEntry(const fs::path& path);
fs::path concatListPath(const Config& cfg);

}  // namespace vantrel
