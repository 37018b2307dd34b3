/*
 * Decides which executable to run for each tool and where the program's own yt-dlp belongs. A
 * configured path wins; a bare or empty setting gives way to a copy beside the program if that
 * file exists. For yt-dlp, the platform's release asset decides whether there is a managed path at
 * all.
 */
#include "tools/tool_paths.h"
#include "tools/tool_paths_internal.h"

#include <QString>
#include <QSysInfo>

#include "app/folders.h"

namespace vantrel {

namespace {

// A tool's file name on this platform: ".exe" appended on Windows only.
std::string exeName(const std::string& name) {
#ifdef _WIN32
  return name + ".exe";
#else
  return name;
#endif
}

}  // namespace

std::string pickTool(const std::string& configured, const std::string& bareName,
                     const std::vector<fs::path>& candidates) {
  if (!configured.empty() && configured != bareName) {
    return configured;
  }
  // Order is priority. Empty paths are skipped, since a place that does not exist on this machine
  // is given as an empty path.
  for (const auto& c : candidates) {
    if (!c.empty() && fileExists(c)) {
      return pathToUtf8(c);
    }
  }
  return configured;
}

fs::path bundledToolPath(const std::string& name) {
  return executableDir() / pathFromUtf8(exeName(name));
}

std::string ytdlpAsset() {
#if defined(_WIN32)
  return "yt-dlp.exe";
#elif defined(__APPLE__)
  return "yt-dlp_macos";
#else
  // The architecture this program was built for, chosen at run time; the other platforms are
  // settled at compile time.
  return linuxYtdlpAsset(QSysInfo::buildCpuArchitecture().toStdString());
#endif
}

std::string linuxYtdlpAsset(std::string_view arch) {
  if (arch == "x86_64") {
    return "yt-dlp_linux";
  }
  if (arch == "arm64") {
    return "yt-dlp_linux_aarch64";
  }
  return {};  // an x86_64 binary would not run here
}

fs::path managedYtdlpPath(const fs::path& managedBin) {
  if (managedBin.empty() || ytdlpAsset().empty()) {
    return {};
  }
  // Stored under the plain tool name, whatever the asset is called: "yt-dlp_linux" is kept as
  // "yt-dlp".
  return managedBin / pathFromUtf8(exeName("yt-dlp"));
}

YtdlpPlaces YtdlpPlaces::with(const fs::path& managedBin) {
  return {bundledToolPath("yt-dlp"), managedYtdlpPath(managedBin)};
}

std::string resolveFfmpeg(const Config& cfg) {
  return pickTool(cfg.ffmpegPath, "ffmpeg", {bundledToolPath("ffmpeg")});
}

std::string resolveFfprobe(const Config& cfg) {
  return pickTool(cfg.ffprobePath, "ffprobe", {bundledToolPath("ffprobe")});
}

}  // namespace vantrel
