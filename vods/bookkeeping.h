#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/error.h"
#include "app/fs.h"
#include "tools/timestamps.h"

namespace vantrel {

// One handled VOD.
struct ProcessedVOD {
  std::string id;
  std::string date;  // YYYYMMDD as yt-dlp gave it, or empty
  std::string title;

  std::string label() const;
  friend bool operator==(const ProcessedVOD&, const ProcessedVOD&) = default;
};

// The three files that remember what was handled, in the configuration folder it is made with.
//
// Threading: it holds only the folder, so any thread may call it; the callers keep a rewrite
// (forgetVod, resetArchive) from racing a yt-dlp that appends to the same files.
class Bookkeeping {
 public:
  explicit Bookkeeping(fs::path configDir);

  fs::path scannedChannelsPath() const;  // "scanned.txt": channels already cataloged
  fs::path vodNamesPath() const;         // "vods.txt": id, date and title per VOD, by yt-dlp
  fs::path archivePath() const;          // "archive.txt": yt-dlp's download archive

  bool isChannelScanned(const std::string& channel) const;
  // Refuses a name that is not a Twitch login.
  Result<void> markChannelScanned(const std::string& channel) const;
  // Every VOD named in "vods.txt" by id; the last line of an id wins. Empty when unreadable.
  std::map<std::string, ProcessedVOD> readVODNames() const;
  // The ids of "archive.txt" in file order; none when the file is missing.
  Result<std::vector<std::string>> archivedIDs() const;
  // The archived VODs with their names, newest first.
  Result<std::vector<ProcessedVOD>> processedVoDs() const;
  // Removes a VOD from the archive and the names file, so that it is downloaded again.
  Result<void> forgetVod(const std::string& id) const;
  // Deletes the three files, so that the next run catalogs the channel again.
  Result<void> resetArchive() const;
  bool isArchived(const std::string& id) const;

 private:
  fs::path dir_;
};

}  // namespace vantrel
