#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/error.h"
#include "youtube/youtube_client.h"

namespace vantrel {

// Which request of the resumable protocol an answer is to.
enum class UploadStep { opening, asking, sending };

// What the upload does after an answer.
enum class UploadMove {
  send,      // send the file from `offset`
  open,      // open a new session now
  done,      // on YouTube: the answer's body is the video resource
  retry,     // another try after a wait may cure it
  refresh,   // the access token was refused: a new one may cure it
  quota,     // nothing more uploads today
  stop,      // no try in this run can cure it
  declined,  // the account may not do this at all: give it up
};

struct UploadNext {
  UploadMove move = UploadMove::stop;
  int64_t offset = 0;        // for send
  bool dropSession = false;  // the session has expired: forget it
  std::optional<Error> err;  // for retry, refresh, quota and stop
};

// The transition table of one try of an upload of `size` bytes: the answer, or the transport
// error that came instead, to the request of `step`. Pure: it neither logs nor sends.
UploadNext next(UploadStep step, const Result<UploadAnswer>& answer, int64_t size);

// The move after the answer, or the transport error that came instead, to setting a thumbnail:
// done, declined for a 403 that is no quota answer (the account may not set custom thumbnails),
// else as for an upload's request.
UploadNext thumbnailNext(const Result<UploadAnswer>& answer);

// n + 1 from "bytes=0-<n>": where the rest of the file starts.
std::optional<int64_t> resumeOffset(std::string_view range);

}  // namespace vantrel
