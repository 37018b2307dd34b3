// The scene scan's output: a change, when found, is a finite time that is not negative, and the
// reading of any text ends. Read as the keyframe scan's, a candidate is two finite times in
// order.
#include <cmath>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "media/detect.h"
#include "media/detect_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto t = vantrel::sceneChangeTime(fuzzText(data, size))) {
    FUZZ_CHECK(std::isfinite(*t) && *t >= 0);
  }
  const std::string_view text = fuzzText(data, size);
  vantrel::KeyframeScan keyframes(0, 0.2, 5);
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find('\n', at), text.size());
    keyframes.consume(text.substr(at, end - at));
    at = end + 1;
  }
  if (const auto c = keyframes.candidate()) {
    FUZZ_CHECK(std::isfinite(c->before) && std::isfinite(c->after) && c->before <= c->after);
  }
  return 0;
}
