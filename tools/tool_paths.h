#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/fs.h"

namespace vantrel {

// A tool's file name on this platform: ".exe" appended on Windows only.
std::string exeName(const std::string& name);

// The configured value when it names a tool of the user's own; otherwise the first candidate
// that is a file; otherwise the configured value (a bare name left to the PATH search).
std::string pickTool(const std::string& configured, const std::string& bareName,
                     const std::vector<fs::path>& candidates);
// The tool of that name beside the program.
fs::path bundledToolPath(const std::string& name);
// The yt-dlp release asset that runs here; empty when the project publishes none for this
// machine.
std::string ytdlpAsset();
// The asset for a Linux machine of that processor architecture, as Qt names it.
std::string linuxYtdlpAsset(std::string_view arch);
// yt-dlp in the managed bin folder `managedBin` (Folders::managedBin); empty when that folder
// is unknown or this machine has no managed yt-dlp.
fs::path managedYtdlpPath(const fs::path& managedBin);

std::string resolveFfmpeg(const Config& cfg);
std::string resolveFfprobe(const Config& cfg);
std::string resolveYtdlp(const Config& cfg, const fs::path& managedBin);

}  // namespace vantrel
