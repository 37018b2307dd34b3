// config.json: whatever is accepted is saved as bytes that read back to the same settings, and
// those bytes are what saving the reread settings writes again.
#include "app/config_internal.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Where the defaults' folders lie plays no part in reading the bytes back.
  const vantrel::fs::path dataFolder = "vantrel";
  const auto cfg = vantrel::decodeConfig(fuzzText(data, size), dataFolder);
  if (!cfg) {
    FUZZ_CHECK(!cfg.error().text().empty());
    return 0;
  }
  const auto bytes = cfg->encode();
  FUZZ_CHECK(bytes.has_value());
  const auto again = vantrel::decodeConfig(*bytes, dataFolder);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *cfg);
  const auto twice = again->encode();
  FUZZ_CHECK(twice.has_value() && *twice == *bytes);
  return 0;
}
