/*
 * Keeps the history of handled VODs in six small text files under one folder, with one record per
 * line. Nothing is cached: each question reads its file again, and the bytes go through free parse
 * functions that need no disk. The archive decides which VODs count as handled; the names, skip
 * reasons and catalog marks are only joined to its ids by processedVods. Additions are appended,
 * while removals go through dropLines, which rewrites a whole file. Most reads treat an unreadable
 * file as empty, but archivedIds and dropLines report the failure.
 */
#include "vods/bookkeeping.h"
#include "vods/bookkeeping_internal.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

#include "app/config.h"
#include "app/json.h"
#include "app/text.h"

namespace vantrel {

namespace {

// Read and write for the owner alone, passed on each append and rewrite here.
constexpr auto fileMode = fs::perms::owner_read | fs::perms::owner_write;
// yt-dlp's key for a Twitch VOD in its archive, before the id: with it yt-dlp passes over the
// VOD as one it fetched.
constexpr std::string_view twitchVodArchiveKey = "twitchvod";
// What "skipped.txt" holds for a VOD yt-dlp gave no reason for.
constexpr std::string_view noReason = "no reason given";
// Bookkeeping files are small; anything larger is not one of ours.
constexpr std::uintmax_t maxFileBytes = std::uintmax_t{256} << 20;

// The contents, or nothing when the file cannot be read.
std::optional<std::string> readQuietly(const fs::path& path) {
  // The error is dropped on purpose, so callers cannot tell a missing file from an unreadable or
  // oversized one. Where that difference matters, readFile is called directly.
  auto data = readFile(path, maxFileBytes);
  return data ? std::optional<std::string>(std::move(*data)) : std::nullopt;
}

// Looks at the path itself without following a link, so a link whose target is gone still counts
// as present and the caller goes on to read it.
bool isMissing(const fs::path& path) {
  std::error_code ec;
  return !fs::exists(fs::symlink_status(path, ec));
}

// The id an archive line names: its last field.
std::optional<std::string_view> archiveId(std::string_view line) {
  const auto fields = splitFields(line);
  if (fields.empty()) {
    return std::nullopt;
  }
  return fields.back();
}

// The id a names or skipped line starts with.
std::string_view leadingId(std::string_view line) {
  // Without a TAB, find gives npos and substr takes the whole line, so a bare "v12" yields "v12",
  // as "v12\tprivate" does.
  return trimSpace(line.substr(0, line.find('\t')));
}

// Appends one line, starting a new one when the file does not end with a line feed.
Result<void> appendLine(const fs::path& path, const std::string& line) {
  // Without this check a new record would fuse with an unfinished last line: after "a", appending
  // "b" writes "\nb\n". A file that is missing, empty or unreadable gets no leading line feed.
  const auto data = readQuietly(path);
  const bool open = data && !data->empty() && !data->ends_with('\n');
  return appendFile(path, (open ? "\n" : "") + line + "\n", fileMode);
}

// Accepts "v" and 1 to 19 digits. The search starts at index 1 to step over the "v"; a bare "v"
// fails on size and "v12a" on its last character.
bool isTwitchVodId(std::string_view id) {
  return id.size() > 1 && id.size() <= 20 && id.front() == 'v' &&
         id.find_first_not_of("0123456789", 1) == std::string_view::npos;
}

// The text on one line: control characters, TAB and line breaks among them, become blanks.
std::string oneLine(std::string_view text) {
  // Trimmed first, so only control characters inside the text turn into blanks, one for one:
  // "a\tb" becomes "a b". The cast below matters where char is signed: UTF-8 bytes from 0x80 up
  // would be negative, pass for control characters and be blanked.
  std::string out(trimSpace(text));
  std::replace_if(
      out.begin(), out.end(),
      [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, ' ');
  return out;
}

}  // namespace

Bookkeeping::Bookkeeping(fs::path configDir) : dir_(std::move(configDir)) {}

fs::path Bookkeeping::scannedChannelsPath() const {
  return dir_ / "scanned.txt";
}
fs::path Bookkeeping::vodNamesPath() const {
  return dir_ / "vods.txt";
}
fs::path Bookkeeping::archivePath() const {
  return dir_ / "archive.txt";
}
fs::path Bookkeeping::skippedPath() const {
  return dir_ / "skipped.txt";
}

fs::path Bookkeeping::catalogedPath() const {
  return dir_ / "cataloged.txt";
}

fs::path Bookkeeping::chaptersPath() const {
  return dir_ / "chapters.txt";
}

bool Bookkeeping::isChannelScanned(const std::string& channel) const {
  if (channel.empty()) {
    return false;
  }
  const auto data = readQuietly(scannedChannelsPath());
  return data && listsChannel(*data, channel);
}

bool listsChannel(std::string_view scanned, const std::string& channel) {
  if (channel.empty()) {
    return false;
  }
  const QString name = QString::fromStdString(channel);
  for (const auto line : splitOn(scanned, '\n')) {
    // Trimming also takes off a carriage return, so a file with Windows line ends still matches.
    const QString piece = QString::fromUtf8(line.data(), qsizetype(line.size())).trimmed();
    if (piece.compare(name, Qt::CaseInsensitive) == 0) {
      return true;
    }
  }
  return false;
}

Result<void> Bookkeeping::markChannelScanned(const std::string& channel) const {
  if (channel.empty()) {
    return Unexpected(Error("channel is empty"));
  }
  // One name per line: a name with a line feed would write two.
  if (auto login = requireTwitchLogin(channel); !login) {
    return login;
  }
  // The lookup ignores letter case, so marking "Foo" when "foo" is listed adds no second line.
  if (isChannelScanned(channel)) {
    return {};
  }
  return appendFile(scannedChannelsPath(), channel + "\n", fileMode);
}

std::string ProcessedVod::label() const {
  // A date that is not eight characters long is left out of the label rather than shown raw. With
  // neither date nor title, "v12" reads "id v12".
  const std::string shown = date.size() == 8 ? formatUploadDate(date) : std::string();
  if (!title.empty()) {
    return shown.empty() ? title : shown + "  " + title;
  }
  return shown.empty() ? "id " + id : shown + "  (id " + id + ")";
}

std::map<std::string, ProcessedVod> Bookkeeping::readVodNames() const {
  const auto data = readQuietly(vodNamesPath());
  return data ? parseVodNames(*data) : std::map<std::string, ProcessedVod>{};
}

std::map<std::string, ProcessedVod> parseVodNames(std::string_view data) {
  std::map<std::string, ProcessedVod> names;
  for (const auto line : splitOn(data, '\n')) {
    // At most three parts: a TAB inside the title belongs to the title.
    const size_t tab1 = line.find('\t');
    const size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
    ProcessedVod vod;
    vod.id = std::string(trimSpace(line.substr(0, tab1)));
    if (vod.id.empty()) {
      continue;
    }
    if (tab1 != std::string_view::npos) {
      // With no second TAB, tab2 is npos, the length comes out huge and substr cuts it to the rest
      // of the line: "v1\t20240102" still gives the date "20240102".
      vod.date = std::string(trimSpace(line.substr(tab1 + 1, tab2 - tab1 - 1)));
    }
    if (tab2 != std::string_view::npos) {
      vod.title = std::string(trimSpace(line.substr(tab2 + 1)));
    }
    // Replaces the whole record: a later line for the same id that lacks a title also clears the
    // earlier title.
    names[vod.id] = std::move(vod);
  }
  return names;
}

std::map<std::string, VodStream> Bookkeeping::readStreams() const {
  const auto data = readQuietly(chaptersPath());
  return data ? parseStreams(*data) : std::map<std::string, VodStream>{};
}

namespace {

// A null or a string under the key counts as missing, just as an absent key does.
std::optional<double> chapterTime(const nlohmann::ordered_json& chapter, const char* key) {
  const auto it = chapter.find(key);
  return it != chapter.end() && it->is_number() ? std::optional(it->get<double>()) : std::nullopt;
}

// yt-dlp's "chapters" as JSON; none for anything else, such as its "NA" for a VOD without.
std::vector<VodChapter> parseChapters(std::string_view json) {
  auto doc = parseJson(json);
  if (!doc || !doc->is_array()) {
    return {};
  }
  std::vector<VodChapter> chapters;
  // Runs parallel to `chapters` and marks the ends that were not given, so that the second pass
  // fills in only those and leaves given ends alone.
  std::vector<bool> openEnd;
  for (const auto& item : *doc) {
    if (!item.is_object()) {
      // One item that is no object voids the whole list, since gaps are filled from neighbours and
      // a dropped item would give them wrong times.
      return {};
    }
    const auto title = item.find("title");
    const auto start = chapterTime(item, "start_time");
    const auto end = chapterTime(item, "end_time");
    // A missing start needs the chapter before, which is already stored; a missing end needs the
    // one after, so it holds infinity until the loop below.
    chapters.push_back(
        {start.value_or(chapters.empty() ? 0 : chapters.back().end),
         end.value_or(std::numeric_limits<double>::infinity()),
         title != item.end() && title->is_string() ? title->get<std::string>() : ""});
    openEnd.push_back(!end);
  }
  // With starts 0 and 600 and no ends, the first chapter ends at 600 and the last keeps infinity.
  // Writing the bound as i + 1 keeps an empty list from wrapping below zero.
  for (size_t i = 0; i + 1 < chapters.size(); ++i) {
    if (openEnd[i]) {
      chapters[i].end = chapters[i + 1].start;
    }
  }
  return chapters;
}

}  // namespace

std::map<std::string, VodStream> parseStreams(std::string_view data) {
  std::map<std::string, VodStream> streams;
  for (const auto line : splitOn(data, '\n')) {
    const auto fields = splitOn(line, '\t');
    // Read before the number of fields is checked, so this relies on splitOn giving at least one
    // piece even for an empty line.
    const std::string id(trimSpace(fields.front()));
    if (id.empty() || fields.size() < 3) {
      continue;
    }
    VodStream stream;
    const auto start = parseNumber(trimSpace(fields[1]));
    // The limit keeps the cast within 64 bits and also turns away infinity, which equals its own
    // floor. A start such as 1700000000.5 stays unset, but the line's chapters are still read.
    if (start && *start == std::floor(*start) && std::abs(*start) < 1e15) {
      stream.start = static_cast<std::int64_t>(*start);
    }
    // Cut from the line rather than taken from fields[2], so that a TAB in the last part cannot
    // shorten it. For "v1\t17\t[]" the offset is 2 + 2 + 2 = 6, where "[]" begins.
    stream.chapters =
        parseChapters(trimSpace(line.substr(fields[0].size() + fields[1].size() + 2)));
    streams[id] = std::move(stream);
  }
  return streams;
}

Result<std::vector<std::string>> Bookkeeping::archivedIds() const {
  const fs::path path = archivePath();
  // A missing archive is a fresh start, while one that exists but cannot be read is an error, so
  // that it does not pass for an empty history.
  if (isMissing(path)) {
    return std::vector<std::string>{};
  }
  ASSIGN_OR_RETURN(auto data, readFile(path, maxFileBytes));
  return parseArchiveIds(data);
}

std::vector<std::string> parseArchiveIds(std::string_view data) {
  std::vector<std::string> ids;
  for (const auto line : splitOn(data, '\n')) {
    if (auto id = archiveId(line)) {
      ids.emplace_back(*id);
    }
  }
  return ids;
}

std::map<std::string, std::string> parseSkipped(std::string_view data) {
  std::map<std::string, std::string> skipped;
  for (const auto line : splitOn(data, '\n')) {
    const std::string id(leadingId(line));
    if (id.empty()) {
      continue;
    }
    const size_t tab = line.find('\t');
    const std::string reason(tab == std::string_view::npos ? "" : trimSpace(line.substr(tab + 1)));
    // The stored reason is never empty, because an empty `skipped` in ProcessedVod means the VOD
    // was handled.
    skipped[id] = reason.empty() ? std::string(noReason) : reason;
  }
  return skipped;
}

namespace {

// Checks only the length. Eight-digit dates sort as text just as they do by time, and the empty
// key sorts below them.
std::string_view dateKey(std::string_view date) {
  return date.size() == 8 ? date : "";
}

}  // namespace

bool newerVod(const ProcessedVod& a, const ProcessedVod& b) {
  const auto ka = dateKey(a.date);
  const auto kb = dateKey(b.date);
  if (ka != kb) {
    return ka > kb;
  }
  // Comparing lengths first orders ids by number: "v1000" comes before "v999", which plain text
  // order would reverse. Equal VODs give false both ways, as the sort requires.
  if (a.id.size() != b.id.size()) {
    return a.id.size() > b.id.size();
  }
  return a.id > b.id;
}

Result<std::vector<ProcessedVod>> Bookkeeping::processedVods() const {
  ASSIGN_OR_RETURN(auto ids, archivedIds());
  const auto names = readVodNames();
  const auto skippedData = readQuietly(skippedPath());
  const auto skipped = parseSkipped(skippedData.value_or(""));
  std::set<std::string, std::less<>> cataloged;
  // Held in a named variable because the loop walks over views into this text.
  const std::string catalogedData = readQuietly(catalogedPath()).value_or("");
  for (const auto line : splitOn(catalogedData, '\n')) {
    if (const auto id = trimSpace(line); !id.empty()) {
      cataloged.emplace(id);
    }
  }
  std::vector<ProcessedVod> vods;
  vods.reserve(ids.size());
  // The archive drives the join: a name or a skip reason without an archive line does not show up,
  // and an id archived twice is listed twice.
  for (const auto& id : ids) {
    if (const auto it = names.find(id); it != names.end()) {
      vods.push_back(it->second);
      vods.back().cataloged = cataloged.contains(id);
      continue;
    }
    // Only yt-dlp writes names, once it has the VOD: a name outweighs an old skip.
    const auto why = skipped.find(id);
    vods.push_back(ProcessedVod{id, {}, {}, why != skipped.end() ? why->second : ""});
  }
  std::stable_sort(vods.begin(), vods.end(), newerVod);
  return vods;
}

Result<void> dropLines(const fs::path& path, const std::function<bool(std::string_view)>& drop) {
  // Calling an empty std::function would throw, so it is turned into an error here.
  if (path.empty() || !drop) {
    return Unexpected(Error("missing path or selector"));
  }
  if (isMissing(path)) {
    return {};
  }
  ASSIGN_OR_RETURN(auto data, readFile(path, maxFileBytes));
  std::string kept;
  kept.reserve(data.size());
  const std::string_view all = data;
  for (size_t start = 0; start < all.size();) {
    const size_t nl = all.find('\n', start);
    // The piece keeps its line feed and a last line without one runs to the end of the data:
    // "a\nb" gives "a\n" and "b". `drop` sees the line without its ending, while `kept` gets the
    // piece with it.
    const size_t end = nl == std::string_view::npos ? all.size() : nl + 1;
    const std::string_view piece = all.substr(start, end - start);
    std::string_view line = piece;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
      line.remove_suffix(1);
    }
    if (!drop(line)) {
      kept.append(piece);
    }
    start = end;
  }
  // Through a temporary file: a crash half-way never leaves a truncated archive.
  return writeFileAtomic(path, kept, fileMode);
}

Result<void> Bookkeeping::forgetVod(const std::string& id) const {
  if (id.empty()) {
    return Unexpected(Error("vod id is empty"));
  }
  // The archive is matched on its last field, as its lines begin with a key ("twitchvod v12"); the
  // other files begin with the id.
  auto archived = dropLines(archivePath(), [&](std::string_view line) {
    const auto last = archiveId(line);
    return last && *last == id;
  });
  // Stops before the other files are touched, so a VOD that is still archived keeps its name and
  // details. If a later step fails, the call can be repeated: lines already gone are no error.
  if (!archived) {
    return archived;
  }
  const auto named = [&](std::string_view line) { return leadingId(line) == id; };
  RETURN_IF_ERROR(dropLines(vodNamesPath(), named));
  RETURN_IF_ERROR(dropLines(chaptersPath(), named));
  RETURN_IF_ERROR(dropLines(skippedPath(), named));
  return markDownloaded(id);
}

Result<void> Bookkeeping::markDownloaded(const std::string& id) const {
  return dropLines(catalogedPath(), [&](std::string_view line) { return trimSpace(line) == id; });
}

Result<void> Bookkeeping::rememberSkipped(const std::string& id, const std::string& reason) const {
  // Both files are read line by line: only a Twitch VOD id goes in.
  if (!isTwitchVodId(id)) {
    return Unexpected(errorf("not a Twitch VOD id: {}", quoted(id)));
  }
  const std::string why = oneLine(reason);
  // The reason first: without an archive line it means nothing, while an archive line without
  // it would pass for a VOD that was handled.
  RETURN_IF_ERROR(
      appendLine(skippedPath(), id + "\t" + (why.empty() ? std::string(noReason) : why)));
  // Only the archive line is held back for a known id. The reason above is appended each time, and
  // the newest one counts when the file is read.
  if (isArchived(id)) {
    return {};
  }
  return appendLine(archivePath(), fmt::format("{} {}", twitchVodArchiveKey, id));
}

Result<void> Bookkeeping::resetArchive() const {
  for (const fs::path& path : {archivePath(), scannedChannelsPath(), vodNamesPath(), skippedPath(),
                               catalogedPath(), chaptersPath()}) {
    std::error_code ec;
    // Removing a file that does not exist sets no error, so a partly filled folder resets too. The
    // first real failure ends the loop and leaves the remaining files in place.
    fs::remove(path, ec);
    if (ec) {
      return Unexpected(osError("remove", path, ec));
    }
  }
  return {};
}

bool Bookkeeping::isArchived(const std::string& id) const {
  if (id.empty()) {
    return false;
  }
  // Read afresh on each call, so lines appended by yt-dlp meanwhile are seen, at the cost of one
  // full read per id asked. An unreadable archive answers false.
  const auto data = readQuietly(archivePath());
  if (!data) {
    return false;
  }
  const auto ids = parseArchiveIds(*data);
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

}  // namespace vantrel
