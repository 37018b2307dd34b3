#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/config.h"
#include "app/context.h"
#include "app/error.h"
#include "tools/tool_paths.h"

namespace vantrel {

// The oldest yt-dlp release that knows every option Vantrel passes: "--progress-delta" is the
// newest of them. Older copies refuse the whole command with "no such option".
inline constexpr std::string_view ytdlpMinimumVersion = "2024.08.01";
// How long `yt-dlp --version` may take: a one-file build unpacks itself first.
inline constexpr std::chrono::seconds ytdlpVersionLimit{60};

// A yt-dlp release, "YYYY.MM.DD", or a build of that day, "YYYY.MM.DD.N" (nightly builds number
// theirs by the time of day).
struct YtdlpVersion {
  int year = 0;
  int month = 0;
  int day = 0;
  std::int64_t build = 0;
  friend auto operator<=>(const YtdlpVersion&, const YtdlpVersion&) = default;
};
std::optional<YtdlpVersion> parseYtdlpVersion(std::string_view text);

// The identity of "there is no yt-dlp Vantrel can use": none at all, or only copies too old or
// that do not tell their version. The text says which and what happens next.
extern const Error errNoUsableYtdlp;

// What `program --version` answers, trimmed. Asked once for each version of the file (its path,
// size and modification time); a failed run is not remembered.
// Threading: any thread.
Result<std::string> askYtdlpVersion(const Context& ctx, const fs::path& program);
// Succeeds when the copy at `program` is the minimum or newer; otherwise errNoUsableYtdlp with
// the reason, such as "yt-dlp 2023.03.04 at /usr/bin/yt-dlp is too old (...)".
Result<void> checkYtdlp(const Context& ctx, const fs::path& program);

// The yt-dlp to run: the configured one when it names the user's own, unchanged; otherwise the
// first of the copy beside the program, the managed copy and one on the PATH that is recent
// enough. errNoUsableYtdlp when none is, naming the first copy found and why it is not used.
Result<std::string> findYtdlp(const Context& ctx, const Config& cfg, const YtdlpPlaces& places);

}  // namespace vantrel
