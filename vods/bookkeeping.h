#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/fs.h"
#include "app/upload_template.h"
#include "tools/timestamps.h"

namespace vantrel {

// One handled VOD.
struct ProcessedVod {
  std::string id;
  std::string date;  // YYYYMMDD as yt-dlp gave it, or empty
  std::string title;
  // Why yt-dlp would not fetch it, in its words; empty for a VOD that was handled.
  std::string skipped = {};
  // Only marked as handled when the channel was cataloged: never downloaded.
  bool cataloged = false;

  std::string label() const;
  friend bool operator==(const ProcessedVod&, const ProcessedVod&) = default;
};

// What yt-dlp told of a downloaded VOD's stream.
struct VodStream {
  std::optional<std::int64_t> start;  // seconds since 1970; none when not known
  std::vector<VodChapter> chapters;   // in order; none when Twitch has none
  friend bool operator==(const VodStream&, const VodStream&) = default;
};

// What yt-dlp writes to "chapters.txt" for each VOD it downloads: its id, the stream's start and
// its chapters as JSON, on one line, since JSON escapes line breaks and TABs.
inline constexpr std::string_view streamTemplate =
    "%(id)s\t%(release_timestamp,timestamp)s\t%(chapters)j";

// The files that remember what was handled, in the configuration folder it is made with.
//
// Threading: it holds only the folder, so any thread may call it; the callers keep a rewrite
// (forgetVod, resetArchive) from racing a yt-dlp that appends to the same files.
class Bookkeeping {
 public:
  explicit Bookkeeping(fs::path configDir);

  fs::path scannedChannelsPath() const;  // "scanned.txt": channels already cataloged
  fs::path vodNamesPath() const;         // "vods.txt": id, date and title per VOD, by yt-dlp
  fs::path archivePath() const;          // "archive.txt": yt-dlp's download archive
  // "skipped.txt": id and yt-dlp's reason per VOD it would not fetch. Such a VOD is in the
  // archive too, so that yt-dlp does not ask for it every day; an older Vantrel sees it there
  // as handled.
  fs::path skippedPath() const;
  // "cataloged.txt": the ids the catalog marked as handled without downloading them, by yt-dlp.
  // Missing for a catalog of an older Vantrel, whose VODs all read as handled.
  fs::path catalogedPath() const;
  // "chapters.txt": the stream's start and chapters of each downloaded VOD, by yt-dlp. A file of
  // its own, as older readers of "vods.txt" take all after the date for the title.
  fs::path chaptersPath() const;

  bool isChannelScanned(const std::string& channel) const;
  // Refuses a name that is not a Twitch login.
  Result<void> markChannelScanned(const std::string& channel) const;
  // Every VOD named in "vods.txt" by id; the last line of an id wins. Empty when unreadable.
  std::map<std::string, ProcessedVod> readVodNames() const;
  // Every VOD named in "chapters.txt" by id; the last line of an id wins. Empty when unreadable.
  std::map<std::string, VodStream> readStreams() const;
  // The ids of "archive.txt" in file order; none when the file is missing.
  Result<std::vector<std::string>> archivedIds() const;
  // The archived VODs with their names, newest first; a skipped one says why.
  Result<std::vector<ProcessedVod>> processedVods() const;
  // Records that yt-dlp would not fetch the VOD `id` ("v" and digits), and why, so that no run
  // asks for it again until it is forgotten.
  Result<void> rememberSkipped(const std::string& id, const std::string& reason) const;
  // Removes a VOD from the archive, the names file, the chapters, the skipped and the cataloged
  // ones, so that it is downloaded again.
  Result<void> forgetVod(const std::string& id) const;
  // The VOD `id` was downloaded after all: it is no longer one the catalog only marked.
  Result<void> markDownloaded(const std::string& id) const;
  // Deletes the files, so that the next run catalogs the channel again.
  Result<void> resetArchive() const;
  bool isArchived(const std::string& id) const;

 private:
  fs::path dir_;
};

// Whether `a` is newer than `b`: by upload date (YYYYMMDD; any other date is older than all),
// then by id, a longer one first.
bool newerVod(const ProcessedVod& a, const ProcessedVod& b);

}  // namespace vantrel
