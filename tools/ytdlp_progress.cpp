#include "tools/ytdlp_progress.h"
#include "tools/ytdlp_progress_internal.h"

#include <QRegularExpression>
#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>

#include "app/text.h"
#include "tools/timestamps.h"

namespace vantrel {

namespace {

constexpr std::string_view progressMarker = "VANTREL-PROGRESS ";

}  // namespace

std::vector<std::string> ytdlpProgressArgs() {
  return {"--newline", "--progress-delta", "1", "--progress-template",
          "download:VANTREL-PROGRESS "
          "%(info.upload_date)s|%(info.id)s|%(progress._percent_str)s|%(progress._total_bytes_"
          "str,progress._total_bytes_estimate_str)s|%(progress._speed_str)s|%(progress._eta_"
          "str)s"};
}

std::optional<std::array<std::string_view, 6>> ytdlpProgressFields(std::string_view line) {
  line = trimSpace(line);
  if (!line.starts_with(progressMarker)) {
    return std::nullopt;
  }
  line.remove_prefix(progressMarker.size());
  const auto fields = splitOn(line, '|');
  if (fields.size() != 6) {
    return std::nullopt;
  }
  std::array<std::string_view, 6> out;
  std::transform(fields.begin(), fields.end(), out.begin(), trimSpace);
  return out;
}

std::optional<Progress> parseYtdlpProgress(std::string_view line) {
  const auto f = ytdlpProgressFields(line);
  if (!f) {
    return std::nullopt;
  }
  Progress out{fmt::format("downloading VOD {} (id {}): {} of {} at {}, {} left",
                           formatUploadDate((*f)[0]), (*f)[1], (*f)[2], (*f)[3], (*f)[4], (*f)[5]),
               std::nullopt, std::nullopt};
  if (const auto pct = (*f)[2]; pct.ends_with('%')) {
    if (auto n = parseNumber(pct.substr(0, pct.size() - 1)); n && *n >= 0) {
      out.percent = std::min(*n, 100.0);
    }
  }
  if (auto left = parseTimestamp((*f)[5])) {  // "NA" and "Unknown" while yt-dlp cannot tell
    out.secondsLeft = *left;
  }
  return out;
}

void handleYtdlpLine(const Context& ctx, const LogFunc& logf, const std::string& line) {
  if (auto progress = parseYtdlpProgress(line)) {
    reportProgress(ctx, *progress);
    return;
  }
  if (!trimSpace(line).empty() && logf) {
    logf("yt-dlp: " + line);
  }
}

std::optional<PlaylistItem> parsePlaylistItem(std::string_view line) {
  static const QRegularExpression playlistItemPattern(
      QStringLiteral("Downloading item (\\d+) of (\\d+)"));
  const auto m = playlistItemPattern.match(QString::fromUtf8(line.data(), qsizetype(line.size())));
  if (!m.hasMatch()) {
    return std::nullopt;
  }
  bool okItem = false;
  bool okCount = false;
  const qint64 item = m.captured(1).toLongLong(&okItem);
  const qint64 count = m.captured(2).toLongLong(&okCount);
  if (!okItem || !okCount) {
    return std::nullopt;
  }
  return PlaylistItem{item, count};
}

void handleCatalogLine(const Context& ctx, const LogFunc& logf, const std::string& channel,
                       const std::string& line) {
  if (auto item = parsePlaylistItem(line)) {
    reportProgress(ctx, fmt::format("cataloging {}: {} of {}", channel, item->item, item->count));
    return;
  }
  if (logf &&
      (line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos)) {
    logf("yt-dlp: " + line);
  }
}

}  // namespace vantrel
