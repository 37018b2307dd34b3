#include "youtube/uploader.h"

#include <QRandomGenerator>

#include <nlohmann/json.hpp>

#include "app/text.h"
#include "youtube/upload_verdict.h"
#include "youtube/video_metadata.h"

namespace vantrel {

const Error errUploadQuota("YouTube upload quota is used up for today");

namespace {

std::string fileNameOf(const std::string& file) {
  return pathToUtf8(pathFromUtf8(file).filename());
}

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

std::chrono::milliseconds Uploader::waitBefore(int nextTry) const {
  if (policy_.waits.empty()) {
    return {};
  }
  const size_t i =
      std::min(static_cast<size_t>(std::max(nextTry - 2, 0)), policy_.waits.size() - 1);
  const double spread = policy_.jitter * (2 * QRandomGenerator::global()->generateDouble() - 1);
  return std::chrono::milliseconds(
      static_cast<int64_t>(static_cast<double>(policy_.waits[i].count()) * (1 + spread)));
}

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
  std::string videoId;
  try {
    videoId = nlohmann::json::parse(answer).value("id", "");
  } catch (const std::exception&) {
    // An answer that is no video resource names no video.
  }
  if (videoId.empty()) {
    return stop(entry, Error("youtube upload: the answer named no video id"));
  }
  if (auto done = queue_->finish(entry, videoId); !done) {
    log(fmt::format("upload queue: {}", done.error()));
  }
  log(fmt::format("uploaded {} as a private YouTube video", fileNameOf(entry.file)));
  return UploadOutcome::uploaded;
}

Result<UploadAnswer> Uploader::request(const Context& ctx, UploadStep step, UploadEntry& entry,
                                       const std::string& access, int64_t offset) {
  switch (step) {
    case UploadStep::opening:
      // An entry queued by an older version may hold no title, or one YouTube would refuse.
      entry.title = titleToSend(entry);
      entry.description = youTubeDescription(entry.description);
      return client_->openUploadSession(ctx, access, entry.title, entry.description, entry.size);
    case UploadStep::asking:
      return client_->querySession(ctx, access, entry.session, entry.size);
    case UploadStep::sending:
      break;
  }
  return client_->sendFrom(ctx, access, entry.session, pathFromUtf8(entry.file), offset,
                           entry.size);
}

std::optional<Error> Uploader::keepSession(UploadEntry& entry, const std::string& location) {
  entry.session = location;
  entry.sessionCreated = WallClock::now();
  // Kept before the first byte goes out, so that whatever happens next can resume.
  if (auto saved = queue_->put(entry); !saved) {
    return wrapf(saved.error(), "upload queue: {}", saved.error());
  }
  return std::nullopt;
}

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

Result<UploadOutcome> Uploader::upload(const Context& ctx, const UploadEntry& queued) {
  if (!ctx.valid() || !queue_ || !client_ || queued.file.empty()) {
    return Unexpected(Error("youtube client, context, or file path missing"));
  }
  UploadEntry entry = queued;
  std::string access;
  bool refreshed = false;  // a 401 gets one new token per upload
  bool refresh = false;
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
    std::optional<Step> refused;
    if (access.empty() || refresh) {
      refused = accessToken(ctx, access, refresh);
      refresh = false;
    }
    if (!refused) {
      ++entry.attempts;
    }
    const Step step = refused ? *refused : attempt(ctx, entry, access);
    if (ctx.done()) {
      // The step's own error says where it stopped, when it is the cancel.
      const Error ended = ctx.err().value_or(errCanceled);
      const Error err = step.err && is(*step.err, ended) ? *step.err : ended;
      remember(entry, err);
      return Unexpected(err);
    }
    switch (step.move) {
      case UploadMove::done:
        return finish(entry, step.body);
      case UploadMove::refresh:
        if (refreshed) {
          return stop(entry, *step.err);
        }
        refreshed = refresh = true;
        continue;
      case UploadMove::quota:
        remember(entry, *step.err);
        return Unexpected(Error::wrap(errUploadQuota, step.err->text()));
      case UploadMove::retry:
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
    remember(entry, *step.err);
    log(fmt::format("upload of {}: {}; trying again in {}", fileNameOf(entry.file), *step.err,
                    waitText(wait)));
    if (ctx.waitFor(wait)) {
      return Unexpected(ctx.err().value_or(errCanceled));
    }
  }
}

}  // namespace vantrel
