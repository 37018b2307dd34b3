// youtube_token.json: an accepted token file is written back as one that holds the same tokens
// and the same expiry, to the nanosecond.
#include "fuzz/fuzz_check.h"
#include "youtube/token_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto token = vantrel::decodeToken(fuzzText(data, size));
  if (!token) {
    FUZZ_CHECK(!token.error().text().empty());
    return 0;
  }
  const std::string bytes = vantrel::encodeToken(*token);
  const auto again = vantrel::decodeToken(bytes);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->accessToken == token->accessToken);
  FUZZ_CHECK(again->refreshToken == token->refreshToken);
  FUZZ_CHECK(again->expiry == token->expiry);
  FUZZ_CHECK(vantrel::encodeToken(*again) == bytes);
  return 0;
}
