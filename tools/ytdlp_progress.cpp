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
  // Numbers, not yt-dlp's size texts: its "_total_bytes_str" is there even when the total is
  // not, as "N/A", so no alternative after it would ever be taken.
  return {"--newline", "--progress-delta", "1", "--progress-template",
          "download:VANTREL-PROGRESS "
          "%(info.upload_date)s|%(info.id)s|%(progress.downloaded_bytes)s|%(progress.total_bytes)"
          "s|%(progress.total_bytes_estimate)s|%(progress.fragment_index)s|%(progress.fragment_"
          "count)s|%(progress._speed_str)s|%(progress._eta_str)s"};
}

namespace {

constexpr size_t progressFields = 9;
// Far beyond any download; keeps the conversions below exact and finite.
constexpr double largestCount = 0x1p62;

// A count yt-dlp printed: "NA" (it does not know) gives none; anything but a number that is not
// negative spoils the line.
bool readCount(std::string_view text, std::optional<std::uint64_t>& out) {
  if (text == "NA") {
    out.reset();
    return true;
  }
  const auto n = parseNumber(text);
  if (!n || !std::isfinite(*n) || *n < 0 || *n > largestCount) {
    return false;
  }
  out = static_cast<std::uint64_t>(*n);
  return true;
}

}  // namespace

std::optional<std::uint64_t> YtdlpProgress::size() const {
  if (total && *total > 0) {
    return total;
  }
  if (estimate && *estimate > 0) {
    return estimate;
  }
  return std::nullopt;
}

std::optional<double> YtdlpProgress::done() const {
  if (const auto whole = size(); whole && downloaded) {
    return std::min(static_cast<double>(*downloaded) / static_cast<double>(*whole), 1.0);
  }
  if (fragment && fragments && *fragments > 0) {
    return std::min(static_cast<double>(*fragment) / static_cast<double>(*fragments), 1.0);
  }
  return std::nullopt;
}

std::optional<YtdlpProgress> readYtdlpProgress(std::string_view line) {
  line = trimSpace(line);
  if (!line.starts_with(progressMarker)) {
    return std::nullopt;
  }
  line.remove_prefix(progressMarker.size());
  auto f = splitOn(line, '|');
  if (f.size() != progressFields) {
    return std::nullopt;
  }
  std::transform(f.begin(), f.end(), f.begin(), trimSpace);
  YtdlpProgress p;
  p.uploadDate = f[0];
  p.id = f[1];
  p.speed = f[7];
  p.eta = f[8];
  if (!readCount(f[2], p.downloaded) || !readCount(f[3], p.total) || !readCount(f[4], p.estimate) ||
      !readCount(f[5], p.fragment) || !readCount(f[6], p.fragments)) {
    return std::nullopt;
  }
  return p;
}

std::string formatBytes(double bytes) {
  static constexpr std::array<std::string_view, 6> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  size_t unit = 0;
  while (bytes >= 1024 && unit + 1 < units.size()) {
    bytes /= 1024;
    ++unit;
  }
  return fmt::format("{:.2f}{}", bytes, units[unit]);
}

std::optional<Progress> parseYtdlpProgress(std::string_view line) {
  const auto p = readYtdlpProgress(line);
  if (!p) {
    return std::nullopt;
  }
  const auto done = p->done();
  std::string howFar;
  if (const auto size = p->size()) {
    howFar = fmt::format("{} of {}{}", done ? fmt::format("{:.1f}%", *done * 100) : "N/A",
                         p->total && *p->total > 0 ? "" : "~", formatBytes(double(*size)));
  } else if (p->fragment && p->fragments && *p->fragments > 0) {
    howFar = fmt::format("fragment {} of {}", *p->fragment, *p->fragments);
  } else if (p->downloaded) {
    howFar = formatBytes(double(*p->downloaded)) + " so far";
  } else {
    howFar = "N/A";
  }
  Progress out{fmt::format("downloading VOD {} (id {}): {} at {}, {} left",
                           formatUploadDate(p->uploadDate), p->id, howFar, p->speed, p->eta),
               std::nullopt, std::nullopt};
  out.item = std::string(p->id);
  if (done) {
    out.percent = *done * 100;
  }
  if (auto left = parseTimestamp(p->eta)) {  // "NA" and "Unknown" while yt-dlp cannot tell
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

bool handleCatalogLine(const Context& ctx, const LogFunc& logf, const std::string& channel,
                       const std::string& line) {
  if (auto item = parsePlaylistItem(line)) {
    reportProgress(ctx, fmt::format("cataloging {}: {} of {}", channel, item->item, item->count));
    return true;
  }
  if (logf &&
      (line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos)) {
    logf("yt-dlp: " + line);
    return true;
  }
  return false;
}

}  // namespace vantrel
