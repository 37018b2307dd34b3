/*
 * Keeps the list of videos waiting for upload in a JSON file, and beside it a text record of what
 * has been uploaded. Edits to the list go through UploadQueue::change(), which writes the new list
 * to disk before it replaces the one in memory, so the two agree after a failed write. A queue
 * file that cannot be read for now is left alone and tried again before each edit; one whose
 * content is unusable is moved aside. An upload is put on record first and leaves the queue
 * second. `mu_` guards the list and the callback, and both the log and the callback are called
 * after change() has released it.
 */
#include "youtube/upload_queue.h"
#include "youtube/upload_queue_internal.h"

#include <nlohmann/json.hpp>

#include "app/json.h"
#include "app/text.h"
#include "youtube/youtube_client.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

constexpr int64_t queueVersion = 1;
// 16 MiB, the limit for reading the record as well as the queue.
constexpr std::uintmax_t maxQueueBytes = 16 << 20;
constexpr auto privateFile = fs::perms::owner_read | fs::perms::owner_write;

std::string timeText(WallClock::time_point t) {
  // The zero time stands for "not set" and is written as an empty string, which timeFrom() turns
  // back into the zero time.
  return t == WallClock::time_point{} ? std::string() : formatRFC3339(t);
}

Result<WallClock::time_point> timeFrom(const std::string& text) {
  if (text.empty()) {
    return WallClock::time_point{};
  }
  auto t = parseRFC3339(text);
  if (!t) {
    return Unexpected(Error("an entry holds a time that cannot be read"));
  }
  return t;
}

bool missing(const fs::path& path) {
  std::error_code ec;
  // Links are not followed, so one whose target is gone still counts as present. So does a path
  // whose status cannot be had, which keeps a refused access from passing for an empty queue.
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

Result<UploadEntry> entryFrom(const Json& j) {
  // The file is the one required key, as put() and remove() find an entry by it.
  if (!j.is_object() || !j.contains("file") || !j.at("file").is_string() ||
      j.at("file").get<std::string>().empty()) {
    return Unexpected(Error("an entry names no file"));
  }
  UploadEntry e;
  // A missing key leaves the field's default. One of the wrong type makes the library throw, which
  // decodeUploadQueue() catches.
  auto field = [&](const char* key, auto& out) {
    if (j.contains(key)) {
      j.at(key).get_to(out);
    }
  };
  auto number = [&](const char* key, int64_t& out) {
    if (j.contains(key)) {
      // The library would cast a fractional number, undefined when it is out of range.
      if (j.at(key).is_number_float()) {
        // Thrown as the library's own type so that the same catch in decodeUploadQueue() turns it
        // into an error.
        throw Json::type_error::create(302, fmt::format("{} must be an integer", key), nullptr);
      }
      j.at(key).get_to(out);
    }
  };
  std::string modified, created, publishAt;
  field("file", e.file);
  number("size", e.size);
  field("modified", modified);
  field("vodId", e.vodId);
  field("title", e.title);
  field("description", e.description);
  field("tags", e.tags);
  field("recordingDate", e.recordingDate);
  number("category", e.category);
  field("madeForKids", e.madeForKids);
  number("publishDelayHours", e.publishDelayHours);
  field("publishAt", publishAt);
  field("thumbnail", e.thumbnail);
  field("thumbnailFile", e.thumbnailFile);
  field("videoId", e.videoId);
  field("session", e.session);
  field("sessionCreated", created);
  number("attempts", e.attempts);
  field("lastError", e.lastError);
  // All three times are parsed before any is checked; the first bad one in this order gives the
  // error.
  auto m = timeFrom(modified);
  auto c = timeFrom(created);
  auto p = timeFrom(publishAt);
  if (!m || !c || !p) {
    return Unexpected(!m ? m.error() : !c ? c.error() : p.error());
  }
  e.modified = *m;
  e.sessionCreated = *c;
  e.publishAt = *p;
  return e;
}

// What the queue file holds now: its entries (none when there is no file), or why it cannot be
// read. Content that cannot be used is moved aside, and `note` says so for the log.
struct QueueRead {
  std::vector<UploadEntry> entries;
  // Set only when the file was left in place unread; UploadQueue then refuses to write until a
  // later read succeeds.
  std::optional<Error> unreadable;
  std::optional<std::string> note;
};

QueueRead readQueue(const fs::path& path) {
  QueueRead out;
  if (missing(path)) {
    return out;
  }
  auto data = readFile(path, maxQueueBytes);
  std::error_code ec;
  // Tells a file that could not be opened from one that is too large. Without a size, file_size()
  // returns the largest value there is, which would look too large and get the file moved aside,
  // so `ec` is asked first. A file over 16 MiB goes on and is treated as unusable.
  if (const auto size = fs::file_size(path, ec); !data && (ec || size <= maxQueueBytes)) {
    // No permission, or locked by another program: the uploads in it may be fine, so the file
    // is neither moved nor written over.
    out.unreadable =
        wrapf(data.error(), "{} cannot be read: {}; it is left as it is until it can be read",
              pathToUtf8(path), data.error());
    out.note = "the upload queue " + out.unreadable->text();
    return out;
  }
  // A file that was too large carries its read error on, so that it is moved aside the same way as
  // one that does not decode.
  auto entries =
      data ? decodeUploadQueue(*data) : Result<std::vector<UploadEntry>>(Unexpected(data.error()));
  if (entries) {
    out.entries = std::move(*entries);
  } else if (auto aside = moveAsideUnusable(path)) {
    out.note = fmt::format("moved the unusable upload queue {} aside to {}: {}", pathToUtf8(path),
                           pathToUtf8(*aside), entries.error());
  } else {
    out.note =
        fmt::format("the upload queue {} cannot be used ({}) and could not be moved aside: {}",
                    pathToUtf8(path), entries.error(), aside.error());
  }
  return out;
}

}  // namespace

fs::path uploadQueuePath(const fs::path& configDir) {
  return configDir / "upload_queue.json";
}

fs::path uploadedRecordPath(const fs::path& configDir) {
  return configDir / "uploaded.txt";
}

Result<UploadEntry> newUploadEntry(const fs::path& file, std::string vodId, std::string title) {
  std::error_code ec;
  const auto size = fs::file_size(file, ec);
  if (ec) {
    return Unexpected(osError("stat", file, ec));
  }
  const auto modified = fs::last_write_time(file, ec);
  if (ec) {
    return Unexpected(osError("stat", file, ec));
  }
  UploadEntry e;
  e.file = pathToUtf8(file);
  e.size = static_cast<int64_t>(size);
  // The file clock may have another epoch and precision than WallClock. fileChangedSinceQueued()
  // converts through this same function, so an untouched file compares equal.
  e.modified =
      std::chrono::time_point_cast<WallClock::duration>(std::chrono::file_clock::to_sys(modified));
  e.vodId = std::move(vodId);
  e.title = std::move(title);
  return e;
}

Result<std::optional<std::string>> fileChangedSinceQueued(const UploadEntry& entry) {
  // Three outcomes: a text says why the entry no longer fits its file, no text means that size and
  // time are the same, and an error means it could not be found out. Only a file that is really
  // gone counts as a change; a failing disk or a refused access is an error.
  auto now = newUploadEntry(pathFromUtf8(entry.file), {}, {});
  if (!now) {
    if (missing(pathFromUtf8(entry.file))) {
      return std::optional<std::string>("the file is gone");
    }
    return Unexpected(now.error());
  }
  if (now->size != entry.size || now->modified != entry.modified) {
    return std::optional<std::string>("the file changed after it was queued");
  }
  return std::optional<std::string>();
}

std::string encodeUploadQueue(const std::vector<UploadEntry>& entries) {
  Json list = Json::array();
  for (const auto& e : entries) {
    list.push_back(Json{{"file", e.file},
                        {"size", e.size},
                        {"modified", timeText(e.modified)},
                        {"vodId", e.vodId},
                        {"title", e.title},
                        {"description", e.description},
                        {"tags", e.tags},
                        {"recordingDate", e.recordingDate},
                        {"category", e.category},
                        {"madeForKids", e.madeForKids},
                        {"publishDelayHours", e.publishDelayHours},
                        {"publishAt", timeText(e.publishAt)},
                        {"thumbnail", e.thumbnail},
                        {"thumbnailFile", e.thumbnailFile},
                        {"videoId", e.videoId},
                        {"session", e.session},
                        {"sessionCreated", timeText(e.sessionCreated)},
                        {"attempts", e.attempts},
                        {"lastError", e.lastError}});
  }
  const Json doc{{"version", queueVersion}, {"uploads", list}};
  // Bytes that are not valid UTF-8 are replaced by U+FFFD; by default dump() would throw on them
  // and the queue could not be saved.
  return doc.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

Result<std::vector<UploadEntry>> decodeUploadQueue(std::string_view data) {
  std::vector<UploadEntry> out;
  ASSIGN_OR_RETURN(auto parsed, parseJson(data));
  try {
    const Json& doc = parsed;
    if (!doc.is_object() || !doc.contains("uploads") || !doc.at("uploads").is_array()) {
      return Unexpected(Error("it is not a JSON object with a list of uploads"));
    }
    // Checked before the entries, so that a list of another version is refused whole and not read
    // by the rules of this one.
    if (!doc.contains("version") || doc.at("version") != queueVersion) {
      return Unexpected(errorf("it is not of version {}", queueVersion));
    }
    for (const auto& j : doc.at("uploads")) {
      // One bad entry fails the whole list. Skipping it would drop that upload from the file at
      // the next write.
      ASSIGN_OR_RETURN(auto e, entryFrom(j));
      out.push_back(std::move(e));
    }
  } catch (const nlohmann::json::exception& e) {
    return Unexpected(Error(jsonErrorText(e)));
  }
  return out;
}

Result<std::vector<fs::path>> pendingUploadFiles(const fs::path& path) {
  if (missing(path)) {
    return std::vector<fs::path>();
  }
  // Reads without UploadQueue and only reports what is wrong: unlike readQueue(), it never moves
  // the file aside.
  ASSIGN_OR_RETURN(auto data, readFile(path, maxQueueBytes));
  auto entries = decodeUploadQueue(data);
  if (!entries) {
    return Unexpected(
        wrapf(entries.error(), "upload queue {}: {}", pathToUtf8(path), entries.error()));
  }
  std::vector<fs::path> files;
  for (const auto& e : *entries) {
    files.push_back(pathFromUtf8(e.file));
  }
  return files;
}

UploadQueue::UploadQueue(fs::path path, fs::path recordPath, LogFunc logf)
    : path_(std::move(path)), recordPath_(std::move(recordPath)), logf_(std::move(logf)) {
  QueueRead read = readQueue(path_);
  entries_ = std::move(read.entries);
  // An unreadable file does not fail the construction. The list starts empty, and the kept error
  // makes readAgain() and change() try the file again.
  unreadable_ = std::move(read.unreadable);
  log(read.note);
}

void UploadQueue::log(const std::optional<std::string>& line) const {
  if (line && logf_) {
    logf_(*line);
  }
}

Result<void> UploadQueue::readAgainLocked(std::optional<std::string>& note) {
  // `mu_` must be held. Once the file has been read the list in memory is the valid one, and this
  // does nothing. The note goes back to the caller, to be logged after the lock is released.
  if (!unreadable_) {
    return {};
  }
  QueueRead read = readQueue(path_);
  note = std::move(read.note);
  unreadable_ = std::move(read.unreadable);
  if (unreadable_) {
    return Unexpected(*unreadable_);
  }
  entries_ = std::move(read.entries);
  return {};
}

Result<void> UploadQueue::readAgain() {
  std::optional<std::string> note;
  Result<void> read;
  {
    std::lock_guard lock(mu_);
    read = readAgainLocked(note);
  }
  // Outside the lock, so that a slow log function holds up no other thread that needs the queue.
  log(note);
  return read;
}

std::vector<UploadEntry> UploadQueue::entries() const {
  std::lock_guard lock(mu_);
  // A copy, so the caller can go through it without the lock while other threads change the queue.
  return entries_;
}

size_t UploadQueue::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

Result<void> UploadQueue::change(const std::function<void(std::vector<UploadEntry>&)>& edit) {
  std::function<void()> callback;
  std::optional<std::string> note;
  Result<void> changed;
  {
    std::lock_guard lock(mu_);
    // What waits in a file that cannot be read is known only once it can be: never written over.
    changed = readAgainLocked(note);
    if (!changed) {
      // Otherwise each attempt at an edit would log the same unreadable file again.
      note.reset();  // the caller hears why
    } else {
      // The edit works on a copy that replaces the list only once it is on disk; if the write
      // fails, memory and file both keep the old list and no callback runs. `edit` runs with `mu_`
      // held, so it should work on the list it is given and not call back into the queue.
      auto next = entries_;
      edit(next);
      changed = writeFileAtomic(path_, encodeUploadQueue(next), privateFile);
      if (changed) {
        entries_ = std::move(next);
        // Copied under the lock, as setOnChange() may replace it meanwhile, and called after the
        // lock is released, so that the callback can ask for entries() itself.
        callback = onChange_;
      }
    }
  }
  log(note);
  if (callback) {
    callback();
  }
  return changed;
}

Result<void> UploadQueue::put(const UploadEntry& entry) {
  return change([&](std::vector<UploadEntry>& list) {
    auto it = std::find_if(list.begin(), list.end(),
                           [&](const UploadEntry& e) { return e.file == entry.file; });
    // An entry for the same file is replaced where it stands and keeps its place in the queue; a
    // new one goes to the end.
    if (it != list.end()) {
      *it = entry;
    } else {
      list.push_back(entry);
    }
  });
}

Result<void> UploadQueue::remove(const std::string& file) {
  return change([&](std::vector<UploadEntry>& list) {
    // A file that is not queued is no error: the list is written as it was, and the callback still
    // runs.
    std::erase_if(list, [&](const UploadEntry& e) { return e.file == file; });
  });
}

namespace {

// The path as a record field: its own tabs and line ends would break the line.
std::string recordField(const std::string& path) {
  std::string out;
  for (char c : path) {
    switch (c) {
      // The escape sign is escaped too, so that two paths never give the same field: a tab becomes
      // "%09", while a path that holds the text "%09" becomes "%2509".
      case '%':
        out += "%25";
        break;
      case '\t':
        out += "%09";
        break;
      case '\n':
        out += "%0A";
        break;
      case '\r':
        out += "%0D";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Lines of older versions end with the title and name no file.
bool recordsFile(std::string_view line, const UploadEntry& entry) {
  // Counted from 0, field 4 is the escaped path, 5 the size and 6 the time of change. All three
  // must match, so a new recording under an old path does not count as uploaded.
  const auto fields = splitOn(line, '\t');
  if (fields.size() < 7 || fields[4] != recordField(entry.file) ||
      fields[5] != std::to_string(entry.size)) {
    return false;
  }
  // Compared as instants, not as text: the time is written with the local offset, and
  // 20:30:00+02:00 is the same moment as 18:30:00Z.
  const auto modified = parseRFC3339(fields[6]);
  return modified && *modified == entry.modified;
}

}  // namespace

Result<bool> UploadQueue::recorded(const UploadEntry& entry) const {
  // Takes no lock itself, since record() calls it with `mu_` held. No record yet means nothing was
  // uploaded, but a record that cannot be read is an error, not "no".
  if (missing(recordPath_)) {
    return false;
  }
  ASSIGN_OR_RETURN(auto record, readFile(recordPath_, maxQueueBytes));
  const auto lines = splitLines(record);
  return std::any_of(lines.begin(), lines.end(),
                     [&](std::string_view line) { return recordsFile(line, entry); });
}

Result<void> UploadQueue::record(const UploadEntry& entry, const std::string& videoId) {
  // One line of tab-separated fields, whatever the title holds.
  std::string title = entry.title;
  // Blanks and not escapes such as "%09", because notes() hands the title on without decoding it.
  std::replace_if(
      title.begin(), title.end(), [](char c) { return c == '\t' || c == '\n' || c == '\r'; }, ' ');
  const std::string line =
      fmt::format("{}\t{}\t{}\t{}\t{}\t{}\t{}\n", entry.vodId, videoId,
                  pathToUtf8(pathFromUtf8(entry.file).filename()), title, recordField(entry.file),
                  entry.size, timeText(entry.modified));
  // On record before the queue changes: if the queue cannot be rewritten, the entry that stays
  // is known for what it is.
  std::lock_guard lock(mu_);
  ASSIGN_OR_RETURN(const bool known, recorded(entry));
  // The check and the append share one lock, so two threads cannot both add the line. It also lets
  // finish() be repeated after a failed removal, or follow finishVideo(), without a second line.
  if (!known) {
    RETURN_IF_ERROR(appendFile(recordPath_, line, privateFile));
  }
  return {};
}

Result<void> UploadQueue::finish(const UploadEntry& entry, const std::string& videoId) {
  // If the record cannot be written, the entry stays in the queue.
  RETURN_IF_ERROR(record(entry, videoId));
  return remove(entry.file);
}

Result<void> UploadQueue::finishVideo(const UploadEntry& entry, const std::string& videoId) {
  RETURN_IF_ERROR(record(entry, videoId));
  // The entry stays queued under its file, now with the video's id and without the upload session,
  // for what is left to do, such as the thumbnail. notes() shows it as uploaded from here on.
  UploadEntry rest = entry;
  rest.videoId = videoId;
  rest.session.clear();
  return put(rest);
}

std::map<std::string, UploadMark> UploadQueue::marks() const {
  std::map<std::string, UploadMark> out;
  for (const auto& [id, note] : notes()) {
    out[id] = note.mark;
  }
  return out;
}

std::map<std::string, UploadNote> UploadQueue::notes() const {
  std::map<std::string, UploadNote> out;
  // A record that cannot be read is passed over, and the notes then come from the queue alone.
  if (auto record = readFile(recordPath_, maxQueueBytes)) {
    // VOD id, video id, file name and title; older lines lack the title, which was the file's
    // name then.
    for (std::string_view line : splitLines(*record)) {
      const auto fields = splitOn(line, '\t');
      // Lines without a VOD id have no key to be listed under. Where several lines name the same
      // VOD, the last one wins.
      if (fields.size() >= 2 && !fields[0].empty()) {
        out[std::string(fields[0])] = {UploadMark::uploaded,
                                       fields.size() >= 4   ? std::string(fields[3])
                                       : fields.size() == 3 ? uploadTitle(fields[2])
                                                            : std::string()};
      }
    }
  }
  // After the record, so that the queue has the last word: a VOD uploaded once and queued again
  // shows as waiting.
  for (const auto& e : entries()) {
    if (!e.vodId.empty()) {
      // A video whose thumbnail waits is on YouTube.
      out[e.vodId] = {e.videoId.empty() ? UploadMark::waiting : UploadMark::uploaded, e.title};
    }
  }
  return out;
}

void UploadQueue::setOnChange(std::function<void()> callback) {
  // The callback runs on the thread that made the change. One that change() has already copied may
  // still run after it is replaced here.
  std::lock_guard lock(mu_);
  onChange_ = std::move(callback);
}

}  // namespace vantrel
