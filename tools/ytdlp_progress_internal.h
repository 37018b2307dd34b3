#pragma once

// The line readings behind the yt-dlp handlers, for the tests and the fuzz target.

#include "tools/ytdlp_progress.h"

namespace vantrel {

// "downloading VOD ... left" for a progress line, with the percentage and time left where
// yt-dlp knows them; nothing for any other line.
std::optional<Progress> parseYtdlpProgress(std::string_view line);

// The place a playlist-item line gives: item `item` of `count`.
struct PlaylistItem {
  int64_t item = 0;
  int64_t count = 0;
};
std::optional<PlaylistItem> parsePlaylistItem(std::string_view line);

}  // namespace vantrel
