/*
 * Takes one queue entry through the upload of its video and then of its thumbnail, resuming where
 * an earlier run stopped. upload() picks the part that is still due, and tryPart() is the retry
 * loop for both: it checks the entry, gets an access token, makes one attempt and acts on the move
 * that upload_verdict names. The methods share a working copy of the entry, which remember() and
 * keepSession() write back to the queue, so that session, attempts and last error outlive the run.
 * An entry leaves the queue when its work is finished or dropped; after other failures it stays
 * for a later run.
 */
#include "youtube/uploader.h"

#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "youtube/upload_verdict.h"
#include "youtube/video_metadata.h"

namespace vantrel {

// tryPart() wraps this around the text of YouTube's answer, so callers recognise a used-up quota
// with is() and not by its wording.
const Error errUploadQuota("YouTube upload quota is used up for today");

namespace {

std::string fileNameOf(const std::string& file) {
  return pathToUtf8(pathFromUtf8(file).filename());
}

// How the log names a part of an entry's upload.
std::string partOf(const UploadEntry& entry, bool video) {
  return fmt::format("{} of {}", video ? "upload" : "thumbnail", fileNameOf(entry.file));
}

// Reads the entry as request() has just prepared it: title, description and publish time must be
// settled before this call.
UploadMetadata metadataOf(const UploadEntry& entry) {
  return {.title = entry.title,
          .description = entry.description,
          .tags = entry.tags,
          .categoryId = entry.category,
          .madeForKids = entry.madeForKids,
          .publishAt = entry.publishAt,
          .recordingDate = entry.recordingDate};
}

// Whole seconds are rounded to the nearest: 999 ms stays "999ms", 1499 ms gives "1s" and 1500 ms
// gives "2s".
std::string waitText(std::chrono::milliseconds d) {
  if (d < std::chrono::seconds(1)) {
    return fmt::format("{}ms", d.count());
  }
  return fmt::format("{}s", (d.count() + 500) / 1000);
}

}  // namespace

std::string titleToSend(const UploadEntry& entry) {
  return youTubeTitle(entry.title, uploadTitle(entry.file));
}

// The default time point stands for "no publish time". With a delay of 24 hours the first opening
// gives now + 24 h; a later opening keeps that time while it is still ahead, so that a new session
// does not count the delay afresh.
WallClock::time_point publishTime(const UploadEntry& entry, WallClock::time_point now) {
  if (entry.publishDelayHours <= 0) {
    return {};
  }
  if (entry.publishAt == WallClock::time_point{}) {
    return now + std::chrono::hours(entry.publishDelayHours);
  }
  // YouTube refuses a time that has passed.
  return entry.publishAt > now ? entry.publishAt : now + publishAgain;
}

// What one attempt leaves for tryPart() to act on. The moves send and open do not get this far, as
// attempt() carries them out itself. Each move but done must come with an error, because tryPart()
// dereferences err without a check.
struct Uploader::Step {
  UploadMove move;
  std::optional<Error> err;  // for retry, refresh, quota and stop
  std::string body;          // for done: the video resource
};

Uploader::Uploader(std::shared_ptr<UploadQueue> queue, std::unique_ptr<YouTubeClient> client,
                   LogFunc logf, RetryPolicy policy)
    : queue_(std::move(queue)),
      client_(std::move(client)),
      logf_(std::move(logf)),
      policy_(std::move(policy)) {}

void Uploader::log(const std::string& line) const {
  if (logf_) {
    logf_(line);
  }
}

// nextTry is the number of the coming try, so try 2 uses the first wait, and tries beyond the list
// keep its last one. With waits of 1000 and 5000 ms, try 2 waits about 1000 ms and try 5 about
// 5000 ms. The empty list is handled first, since size() - 1 would wrap around.
std::chrono::milliseconds Uploader::waitBefore(int nextTry) const {
  if (policy_.waits.empty()) {
    return {};
  }
  const size_t i =
      std::min(static_cast<size_t>(std::max(nextTry - 2, 0)), policy_.waits.size() - 1);
  // The random factor lies from -1 up to just below 1, so a jitter of 0.2 turns 1000 ms into 800
  // to 1200 ms.
  const double spread = policy_.jitter * (2 * QRandomGenerator::global()->generateDouble() - 1);
  return std::chrono::milliseconds(
      static_cast<int64_t>(static_cast<double>(policy_.waits[i].count()) * (1 + spread)));
}

// Saves the whole working copy, not just the error: the session and the attempts go with it. A
// failed save is only logged, so that the caller still returns the upload's own error. As put()
// adds an entry that is not there, call this only while the entry should stay queued.
void Uploader::remember(UploadEntry& entry, const Error& err) {
  entry.lastError = err.text();
  if (auto saved = queue_->put(entry); !saved) {
    log(fmt::format("upload queue: {}", saved.error()));
  }
}

// Ends the part for this run. The entry stays in the queue with the error, and the log line tells
// whether a later run or a new sign-in is what it waits for.
Result<UploadOutcome> Uploader::stop(UploadEntry& entry, const Error& err, Part part) {
  remember(entry, err);
  const std::string what = partOf(entry, part == Part::video);
  if (is(err, errSignInNeeded)) {
    // No run can upload it before the user signs in again.
    log(fmt::format("{} waits for a new sign-in: {}", what, err));
  } else {
    log(fmt::format("{} failed: {}; it will be tried again on the next run", what, err));
  }
  return Unexpected(err);
}

Result<UploadOutcome> Uploader::finish(const Context& ctx, UploadEntry& entry,
                                       const std::string& answer) {
  std::string videoId;
  try {
    // Throws when the answer is no JSON object or its id is no string; a missing id gives the
    // empty string. Both ways end in the check below.
    videoId = nlohmann::json::parse(answer).value("id", "");
  } catch (const std::exception&) {
    // An answer that is no video resource names no video.
  }
  if (videoId.empty()) {
    return stop(entry, Error("youtube upload: the answer named no video id"));
  }
  // An entry whose thumbnail was wanted but never made has nothing left to wait for, so it is
  // finished together with its video.
  const bool thumbnailWaits = entry.thumbnail && !entry.thumbnailFile.empty();
  if (auto done =
          thumbnailWaits ? queue_->finishVideo(entry, videoId) : queue_->finish(entry, videoId);
      !done) {
    // Only logged: the video is up whether or not the queue could be written, so the outcome stays
    // uploaded.
    log(fmt::format("upload queue: {}", done.error()));
  }
  log(fmt::format("uploaded {} as a private YouTube video", fileNameOf(entry.file)));
  if (entry.publishAt != WallClock::time_point{}) {
    log(fmt::format("YouTube makes {} public at {}", fileNameOf(entry.file),
                    formatRFC3339(entry.publishAt)));
  }
  if (!thumbnailWaits) {
    return UploadOutcome::uploaded;
  }
  // The working copy needs the id as well. Otherwise a remember() during the thumbnail part would
  // put back an entry without it, and the next run would take the video as not yet sent.
  entry.videoId = videoId;
  entry.session.clear();
  return thumbnail(ctx, entry);
}

// Settles the publish time just before a session is opened. The old time is compared before it is
// overwritten, so that the log tells only of a time that moved, not of one set for the first time.
void Uploader::schedule(UploadEntry& entry) {
  const auto at = publishTime(entry, WallClock::now());
  if (entry.publishAt != WallClock::time_point{} && at != entry.publishAt) {
    log(fmt::format("the publish time of {} has passed; YouTube makes it public at {} instead",
                    fileNameOf(entry.file), formatRFC3339(at)));
  }
  entry.publishAt = at;
}

// The thumbnail file goes last and its errors are ignored. Should the removal from the queue fail
// for an entry whose video is up, the next run finds the thumbnail gone and ends the entry through
// thumbnailOver().
void Uploader::leaveQueue(const UploadEntry& entry) {
  if (auto removed = queue_->remove(entry.file); !removed) {
    log(fmt::format("upload queue: {}", removed.error()));
  }
  std::error_code ec;
  if (!entry.thumbnailFile.empty()) {
    fs::remove(pathFromUtf8(entry.thumbnailFile), ec);
  }
}

// Ends the entry whichever way the thumbnail turned out: set, declined or gone. The outcome is
// uploaded, because the video itself is up.
Result<UploadOutcome> Uploader::thumbnailOver(UploadEntry& entry, const std::string& line) {
  leaveQueue(entry);
  log(line);
  return UploadOutcome::uploaded;
}

Uploader::Step Uploader::thumbnailAttempt(const Context& ctx, UploadEntry& entry,
                                          const std::string& access) {
  const auto answer =
      client_->setThumbnail(ctx, access, entry.videoId, pathFromUtf8(entry.thumbnailFile));
  const UploadNext now = thumbnailNext(answer);
  return {now.move, now.err, {}};
}

// Needs entry.videoId. Returns an error only on a cancel; after other failures the entry stays
// queued with its video id, and the next run comes straight back here.
Result<UploadOutcome> Uploader::thumbnail(const Context& ctx, UploadEntry& entry) {
  if (!fileExists(pathFromUtf8(entry.thumbnailFile))) {
    return thumbnailOver(entry, fmt::format("the thumbnail of {} is gone; the video keeps the one "
                                            "YouTube picked",
                                            fileNameOf(entry.file)));
  }
  auto set = tryPart(ctx, entry, Part::thumbnail);
  if (set || ctx.done()) {
    return set;
  }
  // tryPart() logs its other failures itself but returns a used-up quota silently, so that one is
  // logged here.
  if (is(set.error(), errUploadQuota)) {
    log(fmt::format("the thumbnail of {} waits for the next run: {}", fileNameOf(entry.file),
                    set.error()));
  }
  // The video is up: what keeps its thumbnail waits for a later run.
  return UploadOutcome::uploaded;
}

// Sends the one request that belongs to the step. Only opening changes the entry: title,
// description and publish time are written into it, so that keepSession() saves exactly what was
// sent.
Result<UploadAnswer> Uploader::request(const Context& ctx, UploadStep step, UploadEntry& entry,
                                       const std::string& access, int64_t offset) {
  switch (step) {
    case UploadStep::opening:
      // An entry queued by an older version may hold no title, or one YouTube would refuse.
      entry.title = titleToSend(entry);
      entry.description = youTubeDescription(entry.description);
      schedule(entry);
      return client_->openUploadSession(ctx, access, metadataOf(entry), entry.size);
    case UploadStep::asking:
      return client_->querySession(ctx, access, entry.session, entry.size);
    case UploadStep::sending:
      break;
  }
  return client_->sendFrom(ctx, access, entry.session, pathFromUtf8(entry.file), offset,
                           entry.size);
}

// Returns the error when the session could not be saved; attempt() then stops before it sends a
// byte. sessionCreated starts the age that attempt() checks against sessionLifetime.
std::optional<Error> Uploader::keepSession(UploadEntry& entry, const std::string& location) {
  entry.session = location;
  entry.sessionCreated = WallClock::now();
  // Kept before the first byte goes out, so that whatever happens next can resume.
  if (auto saved = queue_->put(entry); !saved) {
    return wrapf(saved.error(), "upload queue: {}", saved.error());
  }
  return std::nullopt;
}

// One try, of at most three requests. A new entry goes from opening to sending; one with a session
// goes from asking to sending; if asking finds the session expired, opening comes in between.
// Sending never leads to another request here, so the loop ends.
Uploader::Step Uploader::attempt(const Context& ctx, UploadEntry& entry,
                                 const std::string& access) {
  if (!entry.session.empty() && WallClock::now() - entry.sessionCreated > sessionLifetime) {
    log(fmt::format("the upload session of {} is older than 6 days; starting a new one",
                    fileNameOf(entry.file)));
    entry.session.clear();
  }
  UploadStep step = entry.session.empty() ? UploadStep::opening : UploadStep::asking;
  int64_t offset = 0;
  for (;;) {
    const auto answer = request(ctx, step, entry, access, offset);
    UploadNext now = next(step, answer, entry.size);
    // Cleared before the move is looked at, because an expiry while sending comes back as retry:
    // remember() then saves the entry without its session, and the next try starts with opening.
    if (now.dropSession) {
      if (step == UploadStep::asking) {
        log(fmt::format("the upload session of {} has expired; starting a new one",
                        fileNameOf(entry.file)));
      }
      entry.session.clear();
    }
    if (now.move == UploadMove::open) {
      step = UploadStep::opening;
      continue;
    }
    if (now.move != UploadMove::send) {
      // The body is read only for done, as after a transport error there is no answer to
      // dereference.
      return {now.move, now.err, now.move == UploadMove::done ? answer->body : std::string()};
    }
    if (step == UploadStep::opening) {
      if (auto err = keepSession(entry, answer->location)) {
        return {UploadMove::stop, err, {}};
      }
    } else if (now.offset > 0) {
      log(fmt::format("resuming the upload of {} at byte {} of {}", fileNameOf(entry.file),
                      now.offset, entry.size));
    }
    offset = now.offset;
    step = UploadStep::sending;
  }
}

// None means the upload may go on; a value is the final result for tryPart() to return. A changed
// file must not be resumed, since the session already holds bytes of the old content. When the
// file cannot be looked at, the entry is kept and the run stops.
std::optional<Result<UploadOutcome>> Uploader::dropIfChanged(UploadEntry& entry) {
  auto changed = fileChangedSinceQueued(entry);
  if (!changed) {
    return stop(entry, changed.error());
  }
  if (!*changed) {
    return std::nullopt;
  }
  leaveQueue(entry);
  log(fmt::format("dropped the waiting upload of {}: {}", fileNameOf(entry.file), **changed));
  return UploadOutcome::dropped;
}

// Catches an entry whose finish reached the record but not the removal from the queue. The result
// is read as in dropIfChanged().
std::optional<Result<UploadOutcome>> Uploader::dropIfRecorded(UploadEntry& entry) {
  auto known = queue_->recorded(entry);
  if (!known) {
    // Without the record, a new session might upload the video a second time.
    return stop(entry, wrapf(known.error(), "upload record: {}", known.error()));
  }
  if (!*known) {
    return std::nullopt;
  }
  leaveQueue(entry);
  log(fmt::format("dropped the waiting upload of {}: it is on YouTube already",
                  fileNameOf(entry.file)));
  return UploadOutcome::dropped;
}

// Fills `access` and returns none, or returns the step that takes the place of an attempt. With
// `refresh` set a new token is requested, which is needed after YouTube refused the current one.
std::optional<Uploader::Step> Uploader::accessToken(const Context& ctx, std::string& access,
                                                    bool refresh) {
  // Without a stored token no try can help: the user must connect first.
  if (auto stored = client_->loadToken(ctx); !stored) {
    return Step{UploadMove::stop, stored.error(), {}};
  }
  auto token = refresh ? client_->refreshAccessToken(ctx) : client_->freshAccessToken(ctx);
  if (!token) {
    // Google refusing the token will not change; a connection that failed may.
    const bool refused = is(token.error(), errRefusedStatus) || is(token.error(), errSignInNeeded);
    return Step{refused ? UploadMove::stop : UploadMove::retry, token.error(), {}};
  }
  access = *token;
  return std::nullopt;
}

// Works on a copy, so the caller's entry does not change; progress reaches the queue through the
// saves along the way.
Result<UploadOutcome> Uploader::upload(const Context& ctx, const UploadEntry& queued) {
  if (!ctx.valid() || !queue_ || !client_ || queued.file.empty()) {
    return Unexpected(Error("youtube client, context, or file path missing"));
  }
  UploadEntry entry = queued;
  if (!entry.videoId.empty()) {
    return thumbnail(ctx, entry);  // the video went up in an earlier run
  }
  return tryPart(ctx, entry, Part::video);
}

Result<UploadOutcome> Uploader::tryPart(const Context& ctx, UploadEntry& entry, Part part) {
  const bool video = part == Part::video;
  std::string access;
  bool refreshed = false;  // a 401 gets one new token per part
  bool refresh = false;
  // `tries` counts only failures worth a wait, within this call, while entry.attempts counts video
  // attempts over all runs. A 401 followed by success leaves tries at 1 but adds 2 to attempts.
  for (int tries = 1;;) {
    if (ctx.done()) {
      return Unexpected(ctx.err().value_or(errCanceled));
    }
    // Looked at before every try: a file that went away needs no more of them.
    if (auto dropped = video ? dropIfChanged(entry) : std::nullopt) {
      return *dropped;
    }
    if (auto dropped = video ? dropIfRecorded(entry) : std::nullopt) {
      return *dropped;
    }
    std::optional<Step> refused;
    if (access.empty() || refresh) {
      refused = accessToken(ctx, access, refresh);
      refresh = false;
    }
    // Without a token no upload request goes out, so that round is not counted as an attempt.
    if (!refused && video) {
      ++entry.attempts;
    }
    const Step step = refused ? *refused
                      : video ? attempt(ctx, entry, access)
                              : thumbnailAttempt(ctx, entry, access);
    // Comes before the switch, because a cancelled request would otherwise look like a failed
    // connection and be retried.
    if (ctx.done()) {
      // The step's own error says where it stopped, when it is the cancel.
      const Error ended = ctx.err().value_or(errCanceled);
      const Error err = step.err && is(*step.err, ended) ? *step.err : ended;
      remember(entry, err);
      return Unexpected(err);
    }
    switch (step.move) {
      case UploadMove::done:
        return video ? finish(ctx, entry, step.body)
                     : thumbnailOver(entry, fmt::format("set the thumbnail of {} on YouTube",
                                                        fileNameOf(entry.file)));
      case UploadMove::declined:
        return thumbnailOver(
            entry, fmt::format("YouTube did not take the thumbnail of {}: {}; the account may not "
                               "set custom thumbnails until you verify your YouTube account at {}",
                               fileNameOf(entry.file), *step.err, youTubeVerifyUrl));
      case UploadMove::refresh:
        // The second 401 came with a new token, so another refresh would not help.
        if (refreshed) {
          return stop(entry, *step.err, part);
        }
        refreshed = refresh = true;
        continue;
      case UploadMove::quota:
        remember(entry, *step.err);
        return Unexpected(Error::wrap(errUploadQuota, step.err->text()));
      case UploadMove::retry:
        break;
      // Stands for stop: attempt() handles send and open itself.
      default:
        return stop(entry, *step.err, part);
    }
    const std::string what = partOf(entry, video);
    // With maxTries at 3 there are three tries and two waits; the third failure ends the part, and
    // the entry stays queued.
    if (tries >= policy_.maxTries) {
      remember(entry, *step.err);
      log(fmt::format("{} failed {} times, last: {}; it will be tried again on the next run", what,
                      tries, *step.err));
      return Unexpected(*step.err);
    }
    // Counted up first, as waitBefore() takes the number of the coming try: after the first
    // failure it gets 2 and picks the first wait.
    ++tries;
    const auto wait = waitBefore(tries);
    // Saved before the wait, so that a program that ends while waiting keeps the session, the
    // attempts and the error.
    remember(entry, *step.err);
    log(fmt::format("{}: {}; trying again in {}", what, *step.err, waitText(wait)));
    if (ctx.waitFor(wait)) {
      return Unexpected(ctx.err().value_or(errCanceled));
    }
  }
}

}  // namespace vantrel
