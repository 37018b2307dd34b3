// The upload queue file: an accepted queue is written back as one that holds the same entries
// in the same order, and an accepted entry always names a file.
#include "fuzz/fuzz_check.h"
#include "youtube/upload_queue_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto entries = vantrel::decodeUploadQueue(fuzzText(data, size));
  if (!entries) {
    FUZZ_CHECK(!entries.error().text().empty());
    return 0;
  }
  for (const auto& e : *entries) {
    FUZZ_CHECK(!e.file.empty());
  }
  const std::string bytes = vantrel::encodeUploadQueue(*entries);
  const auto again = vantrel::decodeUploadQueue(bytes);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *entries);
  return 0;
}
