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

bool IsChannelScanned(const std::string& channel);
// Refuses a name that is not a Twitch login.
Result<void> MarkChannelScanned(const std::string& channel);

// One handled VOD.
struct ProcessedVOD {
  std::string ID;
  std::string Date;  // YYYYMMDD as yt-dlp gave it, or empty
  std::string Title;

  std::string Label() const;
  friend bool operator==(const ProcessedVOD&, const ProcessedVOD&) = default;
};

// Every VOD named in "vods.txt" by id; the last line of an id wins. Empty when unreadable.
std::map<std::string, ProcessedVOD> readVODNames();
// The ids of "archive.txt" in file order; none when the file is missing.
Result<std::vector<std::string>> archivedIDs();
// The archived VODs with their names, newest first.
Result<std::vector<ProcessedVOD>> ProcessedVODs();
bool newerVOD(const ProcessedVOD& a, const ProcessedVOD& b);
std::string_view dateKey(std::string_view date);

// Removes a VOD from the archive and the names file, so that it is downloaded again.
Result<void> ForgetVOD(const std::string& id);
// Rewrites `path` without the lines `drop` selects; the others stay byte for byte.
Result<void> dropLines(const fs::path& path, const std::function<bool(std::string_view)>& drop);
// Deletes the three files, so that the next run catalogs the channel again.
Result<void> ResetArchive();
bool IsArchived(const std::string& id);

}  // namespace vantrel
