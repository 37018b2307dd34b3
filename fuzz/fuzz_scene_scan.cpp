// The scene scan's output: a change, when found, is a finite time that is not negative, and the
// reading of any text ends.
#include <cmath>

#include "fuzz/fuzz_check.h"
#include "media/detect.h"
#include "media/detect_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto t = vantrel::sceneChangeTime(fuzzText(data, size))) {
    FUZZ_CHECK(std::isfinite(*t) && *t >= 0);
  }
  return 0;
}
