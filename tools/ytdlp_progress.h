#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/context.h"
#include "app/error.h"
#include "app/logger.h"

namespace vantrel {

// The yt-dlp options that make it print one progress line a second in the form read below.
std::vector<std::string> ytdlpProgressArgs();
// The six fields of a progress line, trimmed: upload date, id, percent, size, speed, time left.
std::optional<std::array<std::string_view, 6>> ytdlpProgressFields(std::string_view line);
// Progress lines are reported, every other non-blank line logged.
void handleYtdlpLine(const Context& ctx, const LogFunc& logf, const std::string& line);

// Playlist-item lines are reported; lines with ERROR or WARNING logged; the rest dropped.
void handleCatalogLine(const Context& ctx, const LogFunc& logf, const std::string& channel,
                       const std::string& line);

}  // namespace vantrel
