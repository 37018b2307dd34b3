/*
 * Judges YouTube's answers to the upload requests and names the uploader's next move. next() takes
 * the step a request belonged to and hands the answer to that step's function; statuses that
 * neither finish nor continue the upload go to refusal(), which thumbnailNext() shares. A
 * transport error is judged before any status is read and gives retry. No state is kept between
 * calls: the session, the offset and the count of tries belong to the caller.
 */
#include "youtube/upload_verdict.h"

#include <nlohmann/json.hpp>

namespace vantrel {

namespace {

// Looks for the reason in both arrays. A body that is not JSON, has no "error" or holds a reason
// that is no string throws inside the try and so counts as no quota answer.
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

UploadNext failed(UploadMove move, Error err) {
  return {.move = move, .offset = 0, .dropSession = false, .err = std::move(err)};
}

// The move for a status that neither finishes nor continues the try.
UploadMove refusal(const UploadAnswer& answer) {
  switch (answer.status) {
    case 401:
      return UploadMove::refresh;
    case 403:
      // Status 403 covers both a used-up quota and a plain refusal, so only the body tells them
      // apart.
      return quotaUsedUp(answer.body) ? UploadMove::quota : UploadMove::stop;
    default:
      return transientStatus(answer.status) ? UploadMove::retry : UploadMove::stop;
  }
}

bool finished(const UploadAnswer& answer) {
  return answer.status == 200 || answer.status == 201;
}

bool expired(const UploadAnswer& answer) {
  return answer.status == 404 || answer.status == 410;
}

Error statusError(std::string_view prefix, const UploadAnswer& answer) {
  return errorf("{}: status {}: {}", prefix, answer.status, snippet(answer.body));
}

UploadNext afterOpening(const UploadAnswer& answer) {
  const Error err = statusError("youtube upload session", answer);
  if (answer.status == 200) {
    if (answer.location.empty()) {
      return failed(UploadMove::stop, Error("youtube upload session had no location"));
    }
    return {.move = UploadMove::send, .offset = 0, .dropSession = false, .err = std::nullopt};
  }
  // A new session that is already finished or gone is nothing a try can mend.
  if (finished(answer) || expired(answer)) {
    return failed(UploadMove::stop, err);
  }
  return failed(refusal(answer), err);
}

UploadNext afterAsking(const UploadAnswer& answer, int64_t size) {
  if (answer.status == 308) {
    // Without a usable range nothing is known to be held, so sending starts at byte 0.
    // "bytes=0-524287" gives 524288; if the file has just 524288 bytes, nothing is left to send
    // and the branch below asks for a retry.
    const int64_t offset = resumeOffset(answer.range).value_or(0);
    if (offset >= size) {
      return failed(
          UploadMove::retry,
          Error("youtube upload: the session holds the whole file but did not finish it"));
    }
    return {.move = UploadMove::send, .offset = offset, .dropSession = false, .err = std::nullopt};
  }
  if (finished(answer)) {
    return {.move = UploadMove::done, .offset = 0, .dropSession = false, .err = std::nullopt};
  }
  if (expired(answer)) {
    // Carries no error, since the caller opens the new session within the same try.
    return {.move = UploadMove::open, .offset = 0, .dropSession = true, .err = std::nullopt};
  }
  return failed(refusal(answer), statusError("youtube upload", answer));
}

UploadNext afterSending(const UploadAnswer& answer) {
  if (finished(answer)) {
    return {.move = UploadMove::done, .offset = 0, .dropSession = false, .err = std::nullopt};
  }
  const Error err = statusError("youtube upload", answer);
  if (answer.status == 308) {
    return failed(UploadMove::retry, err);  // it holds only a part: the next try asks how much
  }
  // Unlike an expiry found by asking, this one ends the try.
  if (expired(answer)) {
    // The next try opens a new one.
    return {.move = UploadMove::retry, .offset = 0, .dropSession = true, .err = err};
  }
  return failed(refusal(answer), err);
}

}  // namespace

UploadNext thumbnailNext(const Result<UploadAnswer>& answer) {
  if (!answer) {
    return failed(UploadMove::retry, answer.error());
  }
  if (answer->status == 200 || answer->status == 201) {
    return {.move = UploadMove::done, .offset = 0, .dropSession = false, .err = std::nullopt};
  }
  const Error err = statusError("youtube thumbnail", *answer);
  // Has to come before refusal(), which would turn this 403 into stop and leave the thumbnail
  // waiting for a later run.
  if (answer->status == 403 && !quotaUsedUp(answer->body)) {
    return failed(UploadMove::declined, err);
  }
  return failed(refusal(*answer), err);
}

std::optional<int64_t> resumeOffset(std::string_view range) {
  constexpr std::string_view head = "bytes=0-";
  if (!range.starts_with(head) || range.size() == head.size()) {
    return std::nullopt;
  }
  int64_t last = 0;
  for (char c : range.substr(head.size())) {
    // The bound is checked before the multiplication: with last at most (INT64_MAX - 9) / 10,
    // neither the next digit nor the + 1 on return can overflow.
    if (c < '0' || c > '9' || last > (INT64_MAX - 9) / 10) {
      return std::nullopt;
    }
    last = last * 10 + (c - '0');
  }
  return last + 1;
}

UploadNext next(UploadStep step, const Result<UploadAnswer>& answer, int64_t size) {
  if (!answer) {
    return failed(UploadMove::retry, answer.error());  // a connection that failed may not again
  }
  switch (step) {
    case UploadStep::opening:
      return afterOpening(*answer);
    case UploadStep::asking:
      return afterAsking(*answer, size);
    case UploadStep::sending:
      return afterSending(*answer);
  }
  // Reached only by a value outside the enum, as each step returns above.
  return failed(UploadMove::stop, Error("youtube upload: unknown step"));
}

}  // namespace vantrel
