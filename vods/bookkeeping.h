#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/fs.h"
#include "tools/progress.h"

namespace vantrel {

// The three files that remember what was handled, in the configuration folder.
fs::path scannedChannelsPath();  // "scanned.txt": channels already cataloged
fs::path vodNamesPath();         // "vods.txt": id, date and title per VOD, written by yt-dlp
fs::path archivePath();          // "archive.txt": yt-dlp's download archive

bool isChannelScanned(const std::string& channel);
// Whether the bytes of a "scanned.txt" list the channel: a line equal to it, blanks around the
// line and letter case aside.
bool listsChannel(std::string_view scanned, const std::string& channel);
// Refuses a name that is not a Twitch login.
Result<void> markChannelScanned(const std::string& channel);

// One handled VOD.
struct ProcessedVOD {
  std::string id;
  std::string date;  // YYYYMMDD as yt-dlp gave it, or empty
  std::string title;

  std::string label() const;
  friend bool operator==(const ProcessedVOD&, const ProcessedVOD&) = default;
};

// Every VOD named in "vods.txt" by id; the last line of an id wins. Empty when unreadable.
std::map<std::string, ProcessedVOD> readVODNames();
// The same from the bytes of a "vods.txt": ids, dates and titles trimmed, ids never empty.
std::map<std::string, ProcessedVOD> parseVODNames(std::string_view data);
// The ids of "archive.txt" in file order; none when the file is missing.
Result<std::vector<std::string>> archivedIDs();
// The same from the bytes of an archive: the last field of every line that has one.
std::vector<std::string> parseArchiveIDs(std::string_view data);
// The archived VODs with their names, newest first.
Result<std::vector<ProcessedVOD>> processedVoDs();
bool newerVOD(const ProcessedVOD& a, const ProcessedVOD& b);
std::string_view dateKey(std::string_view date);

// Removes a VOD from the archive and the names file, so that it is downloaded again.
Result<void> forgetVod(const std::string& id);
// Rewrites `path` without the lines `drop` selects; the others stay byte for byte.
Result<void> dropLines(const fs::path& path, const std::function<bool(std::string_view)>& drop);
// Deletes the three files, so that the next run catalogs the channel again.
Result<void> resetArchive();
bool isArchived(const std::string& id);

}  // namespace vantrel
