/*
 * Carries one queued entry through a resumable upload. Uploader::upload drives a loop in which
 * each try checks the file and the record, gets a token when one is needed, and lets attempt query
 * or open the session and send the bytes. The helpers hand back a Step whose Verdict tells the
 * loop whether to finish, retry, refresh the token or give up. They all change the same local copy
 * of the entry, and remember writes it to the queue so that progress outlives the run. The record
 * check must come before any session is opened, or a finished video could be sent twice.
 */
#include "youtube/uploader.h"

#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "youtube/video_metadata.h"

namespace vantrel {

const Error errUploadQuota("YouTube upload quota is used up for today");

namespace {

// What an answer, or a failure to get one, means for the upload; `proceed` is no verdict yet.
enum class Verdict { proceed, done, transient, expired, unauthorized, quota, stop };

// Looks for a quota reason in the "errors" and "details" lists of the answer's "error" object. A
// missing "error", a body that is not JSON or a reason that is not a string throws inside the try
// and counts as no quota answer, so verdictOf then treats the 403 as a stop.
bool quotaUsedUp(const std::string& body) {
  try {
    const auto doc = nlohmann::json::parse(body);
    const auto& error = doc.at("error");
    for (const char* list : {"errors", "details"}) {
      if (!error.contains(list) || !error.at(list).is_array()) {
        continue;
      }
      for (const auto& item : error.at(list)) {
        const std::string reason = item.is_object() ? item.value("reason", "") : "";
        if (reason == "quotaExceeded" || reason == "uploadLimitExceeded") {
          return true;
        }
      }
    }
  } catch (const std::exception&) {
    // Not Google's error format: not a quota answer.
  }
  return false;
}

// Sorts by status alone, except for 403, where the body separates a used-up quota from other
// refusals. Status 308 has no case here: resumeAt and attempt test for it themselves, because it
// means "go on" to one and "try again" to the other.
Verdict verdictOf(const UploadAnswer& answer) {
  switch (answer.status) {
    case 200:
    case 201:
      return Verdict::done;
    case 401:
      return Verdict::unauthorized;
    case 404:
    case 410:
      return Verdict::expired;
    case 403:
      return quotaUsedUp(answer.body) ? Verdict::quota : Verdict::stop;
    default:
      return transientStatus(answer.status) ? Verdict::transient : Verdict::stop;
  }
}

// Takes only the status and a snippet of the body from the answer. Its location must stay out,
// since a session address is a credential and this text reaches the log and the queue file.
Error statusError(std::string_view prefix, const UploadAnswer& answer) {
  return errorf("{}: status {}: {}", prefix, answer.status, snippet(answer.body));
}

// n + 1 from "bytes=0-<n>": where the rest of the file starts.
std::optional<int64_t> resumeOffset(std::string_view range) {
  constexpr std::string_view head = "bytes=0-";
  if (!range.starts_with(head) || range.size() == head.size()) {
    return std::nullopt;
  }
  int64_t last = 0;
  for (char c : range.substr(head.size())) {
    // The bound is tested before the multiplication, so neither last * 10 + 9 nor the final + 1
    // can overflow. "bytes=0-524287" gives 524288, while a sign, a space or a second range gives
    // no offset at all.
    if (c < '0' || c > '9' || last > (INT64_MAX - 9) / 10) {
      return std::nullopt;
    }
    last = last * 10 + (c - '0');
  }
  return last + 1;
}

std::string fileNameOf(const std::string& file) {
  return pathToUtf8(pathFromUtf8(file).filename());
}

// Waits under a second keep their milliseconds, and longer ones are rounded to the nearest second:
// 999 ms gives "999ms" and 1600 ms gives "2s".
std::string waitText(std::chrono::milliseconds d) {
  if (d < std::chrono::seconds(1)) {
    return fmt::format("{}ms", d.count());
  }
  return fmt::format("{}s", (d.count() + 500) / 1000);
}

}  // namespace

std::string titleToSend(const UploadEntry& entry) {
  return youtubeTitle(entry.title, uploadTitle(entry.file));
}

// What one stage of a try reports to upload. The loop dereferences err for each verdict that is
// neither proceed nor done, so a stage returning such a verdict must fill it.
struct Uploader::Step {
  Verdict verdict;
  std::optional<Error> err;  // for transient, unauthorized, quota and stop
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

std::chrono::milliseconds Uploader::waitBefore(int nextTry) const {
  if (policy_.waits.empty()) {
    return {};
  }
  // The second try takes waits[0], and tries past the end of the list reuse its last wait. The
  // inner max keeps a nextTry below 2 from turning into a huge unsigned index.
  const size_t i =
      std::min(static_cast<size_t>(std::max(nextTry - 2, 0)), policy_.waits.size() - 1);
  // The random factor runs from -1 up to 1, so with a jitter of 0.2 a wait of 2 s becomes 1.6 to
  // 2.4 s.
  const double spread = policy_.jitter * (2 * QRandomGenerator::global()->generateDouble() - 1);
  return std::chrono::milliseconds(
      static_cast<int64_t>(static_cast<double>(policy_.waits[i].count()) * (1 + spread)));
}

// Saves the whole entry, so a changed session and attempt count go to the queue file along with
// the error. A failed save is only logged, and the caller still returns the upload's own error.
void Uploader::remember(UploadEntry& entry, const Error& err) {
  entry.lastError = err.text();
  if (auto saved = queue_->put(entry); !saved) {
    log(fmt::format("upload queue: {}", saved.error()));
  }
}

Result<UploadOutcome> Uploader::stop(UploadEntry& entry, const Error& err) {
  remember(entry, err);
  if (is(err, errSignInNeeded)) {
    // No run can upload it before the user signs in again.
    log(fmt::format("upload of {} waits for a new sign-in: {}", fileNameOf(entry.file), err));
  } else {
    log(fmt::format("upload of {} failed: {}; it will be tried again on the next run",
                    fileNameOf(entry.file), err));
  }
  return Unexpected(err);
}

Result<UploadOutcome> Uploader::finish(UploadEntry& entry, const std::string& answer) {
  std::string videoID;
  try {
    // An id that is not a string throws as well and ends up as an empty videoID.
    videoID = nlohmann::json::parse(answer).value("id", "");
  } catch (const std::exception&) {
    // An answer that is no video resource names no video.
  }
  if (videoID.empty()) {
    return stop(entry, Error("youtube upload: the answer named no video id"));
  }
  // The video exists by now, so a queue failure is logged and the outcome stays uploaded. If the
  // record line was written but the removal failed, dropIfRecorded takes the entry out on a later
  // run.
  if (auto done = queue_->finish(entry, videoID); !done) {
    log(fmt::format("upload queue: {}", done.error()));
  }
  log(fmt::format("uploaded {} as a private YouTube video", fileNameOf(entry.file)));
  return UploadOutcome::uploaded;
}

Uploader::Step Uploader::openSession(const Context& ctx, UploadEntry& entry,
                                     const std::string& access) {
  // An entry queued by an older version may hold no title, or one YouTube would refuse.
  entry.title = titleToSend(entry);
  // Both cleaned texts are written back into the entry, so the queue and the record hold what was
  // really sent.
  entry.description = youtubeDescription(entry.description);
  auto opened = client_->openUploadSession(ctx, access, entry.title, entry.description, entry.size);
  if (!opened) {
    return {Verdict::transient, opened.error(), {}};
  }
  if (opened->status != 200) {
    const Verdict v = verdictOf(*opened);
    // Only a 200 opens a session. Another success status brings none to use, and "expired" makes
    // no sense before one exists, so both become stop; passed on as done, the verdict would make
    // upload finish a video that was never sent.
    return {v == Verdict::done || v == Verdict::expired ? Verdict::stop : v,
            statusError("youtube upload session", *opened),
            {}};
  }
  if (opened->location.empty()) {
    return {Verdict::stop, Error("youtube upload session had no location"), {}};
  }
  entry.session = opened->location;
  entry.sessionCreated = WallClock::now();
  // Kept before the first byte goes out, so that whatever happens next can resume.
  if (auto saved = queue_->put(entry); !saved) {
    return {Verdict::stop, wrapf(saved.error(), "upload queue: {}", saved.error()), {}};
  }
  return {Verdict::proceed, std::nullopt, {}};
}

// Asks the session how much it holds and sets offset to the first missing byte. It returns proceed
// in two cases: the session can go on, or it has expired and entry.session is now empty, which
// tells attempt to open another.
Uploader::Step Uploader::resumeAt(const Context& ctx, UploadEntry& entry, const std::string& access,
                                  int64_t& offset) {
  auto asked = client_->querySession(ctx, access, entry.session, entry.size);
  if (!asked) {
    return {Verdict::transient, asked.error(), {}};
  }
  if (asked->status == 308) {
    // A missing or unreadable range counts as nothing received, so sending starts at byte 0.
    offset = resumeOffset(asked->range).value_or(0);
    // For a file of 1000 bytes, "bytes=0-999" gives offset 1000 and leaves nothing to send. The
    // session is kept and a later try asks it again.
    if (offset >= entry.size) {
      return {Verdict::transient,
              Error("youtube upload: the session holds the whole file but did "
                    "not finish it"),
              {}};
    }
    if (offset > 0) {
      log(fmt::format("resuming the upload of {} at byte {} of {}", fileNameOf(entry.file), offset,
                      entry.size));
    }
    return {Verdict::proceed, std::nullopt, {}};
  }
  const Verdict v = verdictOf(*asked);
  // The session may have finished in an earlier try whose answer was lost. Its body then names the
  // video, and no byte is sent again.
  if (v == Verdict::done) {
    return {v, std::nullopt, asked->body};
  }
  if (v == Verdict::expired) {
    log(fmt::format("the upload session of {} has expired; starting a new one",
                    fileNameOf(entry.file)));
    entry.session.clear();
    return {Verdict::proceed, std::nullopt, {}};
  }
  return {v, statusError("youtube upload", *asked), {}};
}

Uploader::Step Uploader::attempt(const Context& ctx, UploadEntry& entry,
                                 const std::string& access) {
  // A session of exactly 144 hours is still resumed. An older one is dropped without asking the
  // server.
  if (!entry.session.empty() && WallClock::now() - entry.sessionCreated > sessionLifetime) {
    log(fmt::format("the upload session of {} is older than 6 days; starting a new one",
                    fileNameOf(entry.file)));
    entry.session.clear();
  }
  int64_t offset = 0;
  if (!entry.session.empty()) {
    Step asked = resumeAt(ctx, entry, access, offset);
    if (asked.verdict != Verdict::proceed) {
      return asked;
    }
  }
  // Tested again rather than with an else, because resumeAt may just have cleared the session. It
  // leaves offset at 0 in that case, which is where a new session must start.
  if (entry.session.empty()) {
    Step opened = openSession(ctx, entry, access);
    if (opened.verdict != Verdict::proceed) {
      return opened;
    }
  }
  auto sent =
      client_->sendFrom(ctx, access, entry.session, pathFromUtf8(entry.file), offset, entry.size);
  // The session stays in the entry, so the next try asks it for the offset and does not start
  // over.
  if (!sent) {
    return {Verdict::transient, sent.error(), {}};
  }
  Verdict v = verdictOf(*sent);
  if (v == Verdict::done) {
    return {v, std::nullopt, sent->body};
  }
  if (sent->status == 308) {
    v = Verdict::transient;  // it holds only a part: the next try asks how much
  }
  if (v == Verdict::expired) {
    entry.session.clear();  // the next try opens a new one
    v = Verdict::transient;
  }
  return {v, statusError("youtube upload", *sent), {}};
}

// An empty optional means the upload may go on; a value is the final result for upload to return.
// A file that cannot be looked at stops this run but keeps the entry, since it may be unchanged.
std::optional<Result<UploadOutcome>> Uploader::dropIfChanged(UploadEntry& entry) {
  auto changed = fileChangedSinceQueued(entry);
  if (!changed) {
    return stop(entry, changed.error());
  }
  if (!*changed) {
    return std::nullopt;
  }
  if (auto removed = queue_->remove(entry.file); !removed) {
    log(fmt::format("upload queue: {}", removed.error()));
  }
  log(fmt::format("dropped the waiting upload of {}: {}", fileNameOf(entry.file), **changed));
  return UploadOutcome::dropped;
}

std::optional<Result<UploadOutcome>> Uploader::dropIfRecorded(UploadEntry& entry) {
  auto known = queue_->recorded(entry);
  if (!known) {
    // Without the record, a new session might upload the video a second time.
    return stop(entry, wrapf(known.error(), "upload record: {}", known.error()));
  }
  if (!*known) {
    return std::nullopt;
  }
  if (auto removed = queue_->remove(entry.file); !removed) {
    log(fmt::format("upload queue: {}", removed.error()));
  }
  log(fmt::format("dropped the waiting upload of {}: it is on YouTube already",
                  fileNameOf(entry.file)));
  return UploadOutcome::dropped;
}

// Sets access only on success. With refresh set it asks for a new token even though one is at
// hand, which is needed after a 401.
Uploader::Step Uploader::accessToken(const Context& ctx, std::string& access, bool refresh) {
  // Without a stored token no try can help: the user must connect first.
  if (auto stored = client_->loadToken(ctx); !stored) {
    return {Verdict::stop, stored.error(), {}};
  }
  auto token = refresh ? client_->refreshAccessToken(ctx) : client_->freshAccessToken(ctx);
  if (!token) {
    // Google refusing the token will not change; a connection that failed may.
    const bool refused = is(token.error(), errRefusedStatus) || is(token.error(), errSignInNeeded);
    return {refused ? Verdict::stop : Verdict::transient, token.error(), {}};
  }
  access = *token;
  return {Verdict::proceed, std::nullopt, {}};
}

Result<UploadOutcome> Uploader::upload(const Context& ctx, const UploadEntry& queued) {
  if (!ctx.valid() || !queue_ || !client_ || queued.file.empty()) {
    return Unexpected(Error("youtube client, context, or file path missing"));
  }
  UploadEntry entry = queued;
  std::string access;
  bool refreshed = false;  // a 401 gets one new token per upload
  bool refresh = false;
  // The count rises only at the end of a transient failure, so the repeat after a 401 costs
  // neither a try nor a wait.
  for (int tries = 1;;) {
    if (ctx.done()) {
      return Unexpected(ctx.err().value_or(errCanceled));
    }
    // Looked at before every try: a file that went away needs no more of them.
    if (auto dropped = dropIfChanged(entry)) {
      return *dropped;
    }
    if (auto dropped = dropIfRecorded(entry)) {
      return *dropped;
    }
    Step step{Verdict::proceed, std::nullopt, {}};
    if (access.empty() || refresh) {
      step = accessToken(ctx, access, refresh);
      refresh = false;
    }
    if (step.verdict == Verdict::proceed) {
      ++entry.attempts;
      step = attempt(ctx, entry, access);
    }
    // Tested before the verdict, so that a request cut short by a cancel is not taken for a
    // connection failure and retried.
    if (ctx.done()) {
      // The step's own error says where it stopped, when it is the cancel.
      const Error ended = ctx.err().value_or(errCanceled);
      const Error err = step.err && is(*step.err, ended) ? *step.err : ended;
      remember(entry, err);
      return Unexpected(err);
    }
    switch (step.verdict) {
      case Verdict::done:
        return finish(entry, step.body);
      case Verdict::unauthorized:
        // A second 401 after the refresh ends the run for this entry; without the flag, the loop
        // could go on refreshing without end.
        if (refreshed) {
          return stop(entry, *step.err);
        }
        refreshed = refresh = true;
        continue;
      case Verdict::quota:
        remember(entry, *step.err);
        // The wrapping lets the caller recognise the quota with is() and still read the server's
        // text.
        return Unexpected(Error::wrap(errUploadQuota, step.err->text()));
      case Verdict::transient:
        break;
      default:
        return stop(entry, *step.err);
    }
    if (tries >= policy_.maxTries) {
      remember(entry, *step.err);
      log(
          fmt::format("upload of {} failed {} times, last: {}; it will be tried again on the next "
                      "run",
                      fileNameOf(entry.file), tries, *step.err));
      return Unexpected(*step.err);
    }
    ++tries;
    const auto wait = waitBefore(tries);
    // Saved before the wait, because a cancel during it returns at once without another save.
    remember(entry, *step.err);
    log(fmt::format("upload of {}: {}; trying again in {}", fileNameOf(entry.file), *step.err,
                    waitText(wait)));
    if (ctx.waitFor(wait)) {
      return Unexpected(ctx.err().value_or(errCanceled));
    }
  }
}

}  // namespace vantrel
