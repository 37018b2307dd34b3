#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/fs.h"

namespace vantrel {

// The tool of that name beside the program.
fs::path bundledToolPath(const std::string& name);
// The yt-dlp release asset that runs here; empty when the project publishes none for this
// machine.
std::string ytdlpAsset();
// yt-dlp in the managed bin folder `managedBin` (Folders::managedBin); empty when that folder
// is unknown or this machine has no managed yt-dlp.
fs::path managedYtdlpPath(const fs::path& managedBin);

// Where yt-dlp is kept; tests point both at temporary folders.
struct YtdlpPlaces {
  fs::path bundled;  // beside the program
  fs::path managed;  // in the managed bin folder; empty when there is none for this machine
  // Beside the program, and in `managedBin` (Folders::managedBin).
  static YtdlpPlaces with(const fs::path& managedBin);
};

std::string resolveFfmpeg(const Config& cfg);
std::string resolveFfprobe(const Config& cfg);

}  // namespace vantrel
