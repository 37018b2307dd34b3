// ffprobe's output: the container duration is a finite positive number or refused; the intro
// parameters name a codec and a positive picture size, and an intro always joins itself.
#include <cmath>

#include "fuzz/fuzz_check.h"
#include "media/intro.h"
#include "media/intro_internal.h"
#include "media/media_files.h"
#include "media/media_files_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzText(data, size);
  if (const auto d = vantrel::parseDurationOutput(text)) {
    FUZZ_CHECK(std::isfinite(*d) && *d > 0);
  }
  if (const auto p = vantrel::parseProbeParams(text)) {
    FUZZ_CHECK(!p->codec.empty());
    FUZZ_CHECK(p->width > 0 && p->height > 0);
    FUZZ_CHECK(p->joinsWith(*p));
  } else {
    FUZZ_CHECK(!p.error().text().empty());
  }
  return 0;
}
