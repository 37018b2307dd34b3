#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/fs.h"
#include "app/logger.h"
#include "youtube/token_file.h"

namespace vantrel {

// One finished video that waits to be on YouTube. The session address is a credential: it
// never reaches the log or an error text.
struct UploadEntry {
  std::string file;  // the output's full path, UTF-8; the entry's key
  int64_t size = 0;
  WallClock::time_point modified{};  // the file's modification time when it was queued
  std::string vodId;                 // empty when the file name names no VOD
  std::string title;
  std::string description;  // sent only when not empty
  std::vector<std::string> tags;
  std::string recordingDate;  // RFC 3339; empty when not known
  int64_t category = 20;
  bool madeForKids = false;
  int64_t publishDelayHours = 0;      // 0: the video stays private
  WallClock::time_point publishAt{};  // set as its session is opened, when it has a delay
  bool thumbnail = false;             // a thumbnail is to be set once the video is up
  std::string thumbnailFile;          // the JPEG, once made
  // Once the video is on YouTube (and on record), its id: what waits then is the thumbnail.
  std::string videoId;
  std::string session;  // the resumable session address, empty until one is opened
  WallClock::time_point sessionCreated{};
  int64_t attempts = 0;  // upload attempts so far, over every run
  std::string lastError;
  friend bool operator==(const UploadEntry&, const UploadEntry&) = default;
};

enum class UploadMark { notUploaded, waiting, uploaded };

// What became of a VOD's upload, for the window.
struct UploadNote {
  UploadMark mark = UploadMark::notUploaded;
  std::string title;  // the title sent, or to be sent; empty when none is known
  friend bool operator==(const UploadNote&, const UploadNote&) = default;
};

// "upload_queue.json" and "uploaded.txt" in the configuration folder `configDir`.
fs::path uploadQueuePath(const fs::path& configDir);
fs::path uploadedRecordPath(const fs::path& configDir);

// A new entry for a finished file, with its size and modification time as they are now.
Result<UploadEntry> newUploadEntry(const fs::path& file, std::string vodId, std::string title);
// Why the entry's file is no longer the one that was queued: it is gone (ENOENT), or its size
// or modification time differ. None when it is the same; an error when it cannot be looked at.
Result<std::optional<std::string>> fileChangedSinceQueued(const UploadEntry& entry);

// The files the queue at `path` holds; none when there is no queue file.
Result<std::vector<fs::path>> pendingUploadFiles(const fs::path& path);

// The persistent queue of uploads: every change is written to its file (atomically, 0600)
// before it counts. A file whose content cannot be used is moved aside and logged; the queue
// then starts empty. A file that cannot be read (no permission, locked by another program) is
// left as it is and logged: the queue knows no entries and refuses every change until a new
// read succeeds, which each change tries first. Uploads that finished are appended to the
// record file, so that "uploaded" is known after a restart. Its lines are tab-separated: VOD
// id, video id, file name, title, and then the file's path, size and modification time.
// Threading: any thread; one mutex guards the entries, held while the file is read again or
// written. The change callback and the log are called after the lock is released, on the thread
// that made the change.
class UploadQueue {
 public:
  UploadQueue(fs::path path, fs::path recordPath, LogFunc logf);

  // While the file could not be read: reads it again, and logs why when it still cannot be.
  Result<void> readAgain();
  std::vector<UploadEntry> entries() const;
  size_t size() const;
  // Adds the entry, or replaces the one with the same file.
  Result<void> put(const UploadEntry& entry);
  Result<void> remove(const std::string& file);
  // Records that the entry is on YouTube as `videoId` with its title, then removes it. A file
  // already on record gets no second line, so a finish whose removal failed can be done again.
  Result<void> finish(const UploadEntry& entry, const std::string& videoId);
  // As finish(), but the entry stays, with `videoId`, for its thumbnail.
  Result<void> finishVideo(const UploadEntry& entry, const std::string& videoId);
  // Whether the record holds the entry's file, with the same size and modification time.
  Result<bool> recorded(const UploadEntry& entry) const;
  // Per VOD id: waiting when queued, uploaded when recorded (or queued only for its thumbnail);
  // ids not in the map were not.
  std::map<std::string, UploadMark> marks() const;
  // As marks(), with the title of the upload.
  std::map<std::string, UploadNote> notes() const;
  void setOnChange(std::function<void()> callback);

 private:
  // Applies `edit` to a copy, writes it, and only then makes it the queue.
  Result<void> change(const std::function<void(std::vector<UploadEntry>&)>& edit);
  // Appends the entry's line to the record, unless it is there.
  Result<void> record(const UploadEntry& entry, const std::string& videoId);
  // Under `mu_`: the file read again while it could not be; the line for the log in `note`.
  Result<void> readAgainLocked(std::optional<std::string>& note);
  void log(const std::optional<std::string>& line) const;

  const fs::path path_;
  const fs::path recordPath_;
  LogFunc logf_;
  mutable std::mutex mu_;
  std::vector<UploadEntry> entries_;
  std::optional<Error> unreadable_;  // why the file could not be read, until it can be
  std::function<void()> onChange_;
};

}  // namespace vantrel
