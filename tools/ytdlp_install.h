#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"
#include "app/logger.h"

namespace vantrel {

inline constexpr uint64_t maxChecksumListBytes = uint64_t{1} << 20;
inline constexpr uint64_t maxYtdlpBytes = uint64_t{200} << 20;
inline constexpr std::chrono::minutes ytdlpSetupDeadline{10};

// Where the latest yt-dlp comes from; tests point it at a loopback server.
struct YtdlpRelease {
  std::string exeURL;   // the executable of this platform
  std::string sumsURL;  // "SHA2-256SUMS" of the same release
  std::string asset;    // the executable's name in that list; empty: none for this machine
  std::chrono::milliseconds deadline = ytdlpSetupDeadline;

  static YtdlpRelease latest();
};

// Where yt-dlp is kept; tests point both at temporary folders.
struct YtdlpPlaces {
  fs::path bundled;  // beside the program
  fs::path managed;  // in the managed bin folder; empty when there is none for this machine
  // Beside the program, and in `managedBin` (Folders::managedBin).
  static YtdlpPlaces with(const fs::path& managedBin);
};

// Installs yt-dlp when there is none, or lets the existing copy update itself. Never fails:
// problems are logged and the program carries on with whatever yt-dlp it finds. On Linux a copy
// beside the program belongs to the system and is left to it.
void ensureYtdlp(const Context& ctx, const Config& cfg, const LogFunc& logf,
                 const YtdlpRelease& release, const YtdlpPlaces& places);
// Logs the last ten non-empty lines of a tool's output as "name: line".
void logTail(const LogFunc& logf, std::string_view name, std::string_view output);

}  // namespace vantrel
