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

// The template in ytdlpProgressArgs spells this text out again after "download:", which only
// selects the kind of line; the two must stay equal, the space at the end included, or no line is
// recognised.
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

// One for each field of the template. A new field needs this count, the template and the indexes
// in readYtdlpProgress changed together.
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
  // NaN compares false with both bounds, so only the isfinite test keeps it out.
  if (!n || !std::isfinite(*n) || *n < 0 || *n > largestCount) {
    return false;
  }
  // A fraction is cut off, so an estimate of 1234.7 becomes 1234. The bound above keeps the value
  // inside the 64-bit range, where this cast is defined.
  out = static_cast<std::uint64_t>(*n);
  return true;
}

}  // namespace

std::optional<std::uint64_t> YtdlpProgress::size() const {
  if (total && *total > 0) {
    return total;
  }
  // A total of 0 counts as unknown, which also keeps done() from dividing by zero.
  if (estimate && *estimate > 0) {
    return estimate;
  }
  return std::nullopt;
}

std::optional<double> YtdlpProgress::done() const {
  if (const auto whole = size(); whole && downloaded) {
    // Capped because the size may be an estimate that the download outgrows: 1200 bytes of an
    // estimated 1000 give 1.0, not 1.2.
    return std::min(static_cast<double>(*downloaded) / static_cast<double>(*whole), 1.0);
  }
  if (fragment && fragments && *fragments > 0) {
    return std::min(static_cast<double>(*fragment) / static_cast<double>(*fragments), 1.0);
  }
  return std::nullopt;
}

// The date, id, speed and time left in the result are views into the text of `line`, so that text
// must outlive the result.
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
  // One unreadable count refuses the whole line; "NA" does not, it only leaves that count empty.
  if (!readCount(f[2], p.downloaded) || !readCount(f[3], p.total) || !readCount(f[4], p.estimate) ||
      !readCount(f[5], p.fragment) || !readCount(f[6], p.fragments)) {
    return std::nullopt;
  }
  return p;
}

std::string formatBytes(double bytes) {
  static constexpr std::array<std::string_view, 6> units = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
  size_t unit = 0;
  // 1536 is divided once and gives "1.50KiB". The second test stops at the last unit, so larger
  // values stay in PiB with a number above 1024.
  while (bytes >= 1024 && unit + 1 < units.size()) {
    bytes /= 1024;
    ++unit;
  }
  return fmt::format("{:.2f}{}", bytes, units[unit]);
}

namespace {

// The report of one progress line, with the part done, the speed and the time left given.
Progress describe(const YtdlpProgress& p, std::optional<double> done, std::string_view speed,
                  std::string_view eta, std::optional<double> secondsLeft) {
  std::string howFar;
  if (const auto size = p.size()) {
    howFar = fmt::format("{} of {}{}", done ? fmt::format("{:.1f}%", *done * 100) : "N/A",
                         p.total && *p.total > 0 ? "" : "~", formatBytes(double(*size)));
  } else if (p.fragment && p.fragments && *p.fragments > 0) {
    howFar = fmt::format("fragment {} of {}", *p.fragment, *p.fragments);
  } else if (p.downloaded) {
    howFar = formatBytes(double(*p.downloaded)) + " so far";
  } else {
    howFar = "N/A";
  }
  Progress out{fmt::format("downloading VOD {} (id {}): {} at {}, {} left",
                           formatUploadDate(p.uploadDate), p.id, howFar, speed, eta),
               std::nullopt, secondsLeft};
  out.item = std::string(p.id);
  if (done) {
    out.percent = *done * 100;
  }
  return out;
}

// A time left as yt-dlp writes it: "05:12", or "1:02:03" past an hour.
std::string etaText(double seconds) {
  const auto whole = static_cast<std::int64_t>(std::llround(seconds));
  if (whole >= 3600) {
    return fmt::format("{:02}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
  }
  return fmt::format("{:02}:{:02}", whole / 60, whole % 60);
}

// What the pace is measured over, and the least span that counts as a measure.
constexpr auto paceWindow = std::chrono::seconds(20);
constexpr auto paceSpan = std::chrono::seconds(2);

}  // namespace

std::optional<Progress> parseYtdlpProgress(std::string_view line) {
  const auto p = readYtdlpProgress(line);
  if (!p) {
    return std::nullopt;
  }
  std::optional<double> left;
  if (auto eta = parseTimestamp(p->eta)) {  // "NA" and "Unknown" while yt-dlp cannot tell
    left = *eta;
  }
  return describe(*p, p->done(), p->speed, p->eta, left);
}

std::optional<Progress> YtdlpProgressReader::read(std::string_view line) {
  const auto p = readYtdlpProgress(line);
  if (!p) {
    return std::nullopt;
  }
  if (p->id != id_) {
    id_ = std::string(p->id);
    done_.reset();
    samples_.clear();
  }
  if (const auto done = p->done()) {
    done_ = std::max(done_.value_or(0), *done);
  }
  const auto now = now_();
  // Until a first fragment is in, the shared count has yet to fall behind the fragments under
  // way by what it lags from then on; measured from earlier, the pace comes out low.
  const bool settled = !p->fragments || p->fragment.value_or(0) > 0;
  if (done_ && settled) {
    samples_.push_back({now, *done_});
    while (samples_.size() > 2 && now - samples_[1].at >= paceWindow) {
      samples_.pop_front();
    }
  }
  const auto rate = pace();
  if (!rate) {
    return describe(*p, done_, "Unknown B/s", "Unknown", std::nullopt);
  }
  const auto left = secondsLeft(*done_, 1, *rate);
  const auto size = p->size();
  const std::string speed =
      size ? formatBytes(*rate * double(*size)) + "/s" : fmt::format("{:.2f}%/s", *rate * 100);
  return describe(*p, done_, speed, left ? etaText(*left) : "Unknown", left);
}

std::optional<double> YtdlpProgressReader::pace() const {
  if (samples_.size() < 2 || samples_.back().at - samples_.front().at < paceSpan) {
    return std::nullopt;
  }
  // The slope of a straight line through all of them: the count jumps by fragments, which a
  // line through the first and the last sample alone would take for a change of pace.
  const auto start = samples_.front().at;
  double n = 0;
  double sumT = 0;
  double sumD = 0;
  double sumTT = 0;
  double sumTD = 0;
  for (const Sample& sample : samples_) {
    const double t = std::chrono::duration<double>(sample.at - start).count();
    n += 1;
    sumT += t;
    sumD += sample.done;
    sumTT += t * t;
    sumTD += t * sample.done;
  }
  const double spread = n * sumTT - sumT * sumT;
  const double rate = spread > 0 ? (n * sumTD - sumT * sumD) / spread : 0;
  return rate > 0 ? std::optional<double>(rate) : std::nullopt;
}

void YtdlpProgressReader::handle(const Context& ctx, const LogFunc& logf, const std::string& line) {
  if (auto progress = read(line)) {
    reportProgress(ctx, *progress);
    return;
  }
  if (line.find("The download speed shown is only of one thread") != std::string::npos) {
    return;
  }
  handleYtdlpLine(ctx, logf, line);
}

void handleYtdlpLine(const Context& ctx, const LogFunc& logf, const std::string& line) {
  // A marked line that cannot be read gives no progress either, so it ends up in the log instead
  // of being lost.
  if (auto progress = parseYtdlpProgress(line)) {
    reportProgress(ctx, *progress);
    return;
  }
  if (!trimSpace(line).empty() && logf) {
    logf("yt-dlp: " + line);
  }
}

std::optional<PlaylistItem> parsePlaylistItem(std::string_view line) {
  // Built once and not anchored, so text before or after the phrase does not matter.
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
  // The pattern accepts digits without limit; a number too long for 64 bits fails the conversion
  // and refuses the line.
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
  // Without a log function an error line counts as not handled, and the result is false.
  if (logf &&
      (line.find("ERROR") != std::string::npos || line.find("WARNING") != std::string::npos)) {
    logf("yt-dlp: " + line);
    return true;
  }
  return false;
}

}  // namespace vantrel
