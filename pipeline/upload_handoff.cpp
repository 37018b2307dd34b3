/*
 * Describes finished videos for YouTube, keeps them in a queue and sends them. queue() builds an
 * entry from the books and the settings and saves it; upload() sends one entry and workQueue()
 * those that wait, both through uploadEntry(), which prepares the thumbnail and makes a client. A
 * refusal for quota or sign-in is remembered in quotaUsed_ or signIn_, so the rest of the job
 * makes no further attempts; beginJob() has to come before each job to clear them. mu_ guards the
 * client maker and the retry policy.
 */
#include "pipeline/upload_handoff.h"

#include "app/folders.h"
#include "app/text.h"
#include "media/intro.h"
#include "media/media_files.h"
#include "media/thumbnail.h"
#include "pipeline/failure.h"
#include "vods/download.h"

namespace vantrel {

namespace {

std::string fileName(const fs::path& p) {
  return pathToUtf8(p.filename());
}

// The VOD as "vods.txt" and "chapters.txt" know it; a VOD downloaded before they knew the VOD
// has the date of its file name, no title and no chapters.
VideoFacts videoFacts(const Config& cfg, const Bookkeeping& books, const std::string& vodId,
                      const fs::path& out, const VideoPlacement& placement) {
  const std::string file = uploadTitle(pathToUtf8(out));
  const auto names = books.readVodNames();
  const auto known = names.find(vodId);
  ProcessedVod vod = known != names.end() ? known->second : ProcessedVod{vodId, {}, {}};
  if (vod.date.empty()) {
    vod.date = file.substr(0, file.find('-'));  // "20241001-v1"
  }
  const auto streams = books.readStreams();
  const auto told = streams.find(vodId);
  const VodStream stream = told != streams.end() ? told->second : VodStream{};
  // Only a date of eight characters is formatted: a file named "clip-v1" gives "clip" above, and
  // its date stays empty.
  return {vod.title, vod.date.size() == 8 ? formatUploadDate(vod.date) : std::string(),
          vodId,     cfg.channel,
          file,      stream.chapters,
          placement, stream.start};
}

// How far into the stream the thumbnail's frame is, past the cut and the intro.
constexpr double thumbnailLead = 5;

constexpr std::string_view signInWords =
    "YouTube needs you to sign in again: open Settings and press Connect YouTube";

std::string quotaWords(size_t waiting) {
  return fmt::format(
      "YouTube upload quota is used up for today; {} video(s) will be uploaded on the next run",
      waiting);
}

}  // namespace

std::string uploadDetail(const fs::path& file, const std::string& title) {
  return fmt::format("{} as {}", fileName(file), quoted(title));
}

// The queue gets the member logf_, as the parameter has been moved from by then; logf_ must
// therefore be declared before queue_.
UploadHandoff::UploadHandoff(const fs::path& configDir, const Bookkeeping& books, LogFunc logf,
                             std::function<void()> onChange)
    : books_(books),
      thumbnails_(thumbnailFolder(configDir)),
      logf_(std::move(logf)),
      queue_(std::make_shared<UploadQueue>(uploadQueuePath(configDir),
                                           uploadedRecordPath(configDir), logf_)) {
  queue_->setOnChange(std::move(onChange));
}

size_t UploadHandoff::size() const {
  return queue_->size();
}

std::map<std::string, UploadMark> UploadHandoff::marks() const {
  return queue_->marks();
}

std::map<std::string, UploadNote> UploadHandoff::notes() const {
  return queue_->notes();
}

std::vector<UploadEntry> UploadHandoff::entries() const {
  return queue_->entries();
}

void UploadHandoff::setClients(YouTubeClientMaker maker) {
  std::lock_guard lock(mu_);
  clients_ = std::move(maker);
}

YouTubeClientMaker UploadHandoff::clients() const {
  std::lock_guard lock(mu_);
  return clients_;
}

void UploadHandoff::setRetry(RetryPolicy retry) {
  std::lock_guard lock(mu_);
  retry_ = std::move(retry);
}

void UploadHandoff::beginJob() {
  quotaUsed_ = false;
  signIn_.reset();
}

void UploadHandoff::readAgain() {
  (void)queue_->readAgain();
}

Result<void> UploadHandoff::workQueue(const Context& ctx, const Config& cfg, JobObserver& observer,
                                      bool always) {
  if (!cfg.autoUpload && !always) {
    return {};
  }
  // The first failure is the one returned, but an ordinary one does not stop the queue: if the
  // second of three entries fails, the third is still tried. Quota and sign-in end the loop, since
  // they would stop the next entry too.
  std::optional<Error> first;
  for (const auto& entry : queue_->entries()) {
    observer.began(State::uploading, uploadDetail(pathFromUtf8(entry.file), titleToSend(entry)));
    auto r = uploadEntry(ctx, cfg, observer, entry);
    if (r) {
      continue;
    }
    if (ctx.done()) {
      return r;
    }
    first = first.value_or(r.error());
    if (is(r.error(), errUploadQuota) || needsSignIn(r.error())) {
      break;
    }
  }
  if (first) {
    return Unexpected(*first);
  }
  return {};
}

Result<void> UploadHandoff::uploadEntry(const Context& ctx, const Config& cfg,
                                        JobObserver& observer, const UploadEntry& entry) {
  // The first refusal for quota or sign-in sets its mark, tells the observer once and falls
  // through to the log lines below. Later entries of the job skip this block and get the same
  // error without reaching YouTube.
  if (!quotaUsed_ && !signIn_) {
    RetryPolicy retry;
    {
      // The lock covers the copy alone: clients() below takes mu_ itself, and an upload must not
      // hold up the setters.
      std::lock_guard lock(mu_);
      retry = retry_;
    }
    UploadEntry ready = entry;
    RETURN_IF_ERROR(prepareThumbnail(ctx, cfg, ready));
    Uploader uploader(queue_, clients()(cfg), logf_, retry);
    auto r = uploader.upload(ctx, ready);
    if (r) {
      return {};
    }
    if (needsSignIn(r.error())) {
      signIn_ = r.error();
      observer.tell(Notice::Kind::signInNeeded, std::string(signInWords));
    } else if (is(r.error(), errUploadQuota)) {
      quotaUsed_ = true;
      observer.tell(Notice::Kind::quotaUsed, "The " + quotaWords(queue_->size()));
    } else {
      return Unexpected(r.error());
    }
  }
  if (signIn_) {
    logf_(fmt::format("{} upload(s) wait: {}", queue_->size(), signInWords));
    return Unexpected(*signIn_);
  }
  logf_(quotaWords(queue_->size()));
  return Unexpected(errUploadQuota);
}

Result<void> UploadHandoff::prepareThumbnail(const Context& ctx, const Config& cfg,
                                             UploadEntry& entry) {
  // Nothing to make when no thumbnail is wanted, the entry already has a video id, or an image
  // from an earlier attempt is still on disk.
  if (!entry.thumbnail || !entry.videoId.empty() ||
      (!entry.thumbnailFile.empty() && fileExists(pathFromUtf8(entry.thumbnailFile)))) {
    return {};
  }
  const fs::path image = thumbnails_ / pathFromUtf8(uploadTitle(entry.file) + ".jpg");
  double at = thumbnailLead;
  if (cfg.introEnabled) {
    // The delivered video starts with the intro; the stream follows it.
    at += mediaDuration(ctx, cfg, introReadyPath(cfg)).value_or(0);
  }
  auto made = makeDirAll(thumbnails_, fs::perms::owner_all);
  if (made) {
    made = extractThumbnail(ctx, cfg, pathFromUtf8(entry.file), at, image);
  }
  // Checked before the result is judged: a cancelled extraction would otherwise pass for a failed
  // one and turn the thumbnail off in the saved entry.
  if (ctx.done()) {
    return Unexpected(ctx.err().value_or(errCanceled));
  }
  if (made) {
    entry.thumbnailFile = pathToUtf8(image);
  } else {
    logf_(fmt::format("could not make a thumbnail of {}: {}; the video goes up without one",
                      fileName(pathFromUtf8(entry.file)), made.error()));
    entry.thumbnail = false;
  }
  // Saved so that the next attempt finds the image, or knows to go without. A failed save is only
  // logged, and the upload goes on.
  if (auto kept = queue_->put(entry); !kept) {
    logf_(fmt::format("upload queue: {}", kept.error()));
  }
  return {};
}

VideoMetadata UploadHandoff::metadata(const Config& cfg, const fs::path& vodPath,
                                      const fs::path& out, const VideoPlacement& placement) const {
  return videoMetadata(
      cfg.uploadTitle, cfg.uploadDescription,
      videoFacts(cfg, books_, vodIdFromFilename(vodPath).value_or(""), out, placement));
}

Result<UploadEntry> UploadHandoff::queue(const Config& cfg, const fs::path& vodPath,
                                         const fs::path& out, const fs::path& measured,
                                         JobObserver* observer, const VideoPlacement& placement) {
  const VideoMetadata about = metadata(cfg, vodPath, out, placement);
  if (observer != nullptr) {
    observer->began(State::uploading, uploadDetail(out, about.title));
  }
  auto entry = newUploadEntry(measured, vodIdFromFilename(vodPath).value_or(""), about.title);
  if (entry) {
    // The entry is made from `measured` but names `out` as the file to send; drop() later removes
    // it by this same text.
    entry->file = pathToUtf8(out);
    entry->description = about.description;
    entry->tags = about.tags;
    entry->recordingDate = about.recordingDate;
    // These settings are copied now, so the entry keeps them if the user changes them while it
    // waits.
    entry->category = cfg.uploadCategory;
    entry->madeForKids = cfg.madeForKids;
    entry->publishDelayHours = cfg.publishDelayHours;
    entry->thumbnail = cfg.uploadThumbnail;
    if (auto queued = queue_->put(*entry); !queued) {
      // An entry that could not be saved is returned as an error, so the caller has none to
      // upload.
      entry = Unexpected(wrapf(queued.error(), "upload queue: {}", queued.error()));
    }
  }
  return entry;
}

void UploadHandoff::drop(const fs::path& out) {
  if (auto removed = queue_->remove(pathToUtf8(out)); !removed) {
    logf_(fmt::format("upload queue: {}", removed.error()));
  }
}

Result<void> UploadHandoff::upload(const Context& ctx, const Config& cfg, JobObserver& observer,
                                   const UploadEntry& entry) {
  auto r = uploadEntry(ctx, cfg, observer, entry);
  // Quota and sign-in count as success here, because the video is delivered and its upload can
  // follow later; workQueue() reports the same two as errors.
  if (r || !(is(r.error(), errUploadQuota) || needsSignIn(r.error()))) {
    return r;
  }
  logf_(fmt::format("delivered {}; its YouTube upload waits", fileName(pathFromUtf8(entry.file))));
  return {};
}

}  // namespace vantrel
