// yt-dlp's and ffmpeg's progress lines: a line is read or ignored, never misread into a
// negative or undefined position.
#include <cmath>
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/ffmpeg_progress.h"
#include "tools/ytdlp_progress_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzText(data, size);
  if (const auto line = vantrel::parseYtdlpProgress(text)) {
    FUZZ_CHECK(line->text.starts_with("downloading VOD "));
    FUZZ_CHECK(!line->percent || (*line->percent >= 0 && *line->percent <= 100));
    FUZZ_CHECK(!line->secondsLeft || *line->secondsLeft >= 0);
  }
  if (const auto read = vantrel::readYtdlpProgress(text)) {
    const auto done = read->done();
    FUZZ_CHECK(!done || (*done >= 0 && *done <= 1));
    FUZZ_CHECK(!read->size() || *read->size() > 0);
  }
  if (const auto item = vantrel::parsePlaylistItem(text)) {
    FUZZ_CHECK(item->item >= 0 && item->count >= 0);
  }
  // The input as a stream of ffmpeg's key=value lines.
  vantrel::FfmpegStatus status;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t nl = text.find('\n', start);
    const size_t end = nl == std::string_view::npos ? text.size() : nl;
    status.consume(text.substr(start, end - start));
    FUZZ_CHECK(std::isfinite(status.outTime) && status.outTime >= 0);
    (void)status.text("trimming", 60);
    start = end + 1;
  }
  return 0;
}
