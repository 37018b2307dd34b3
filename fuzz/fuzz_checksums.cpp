// "SHA2-256SUMS": the digest found for a name is the first field of a two-field line naming it,
// in lower case, and a list that names the file again in a line of its own still finds it.
#include <string>

#include "fuzz/fuzz_check.h"
#include "tools/ytdlp_install_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view list = fuzzText(data, size);
  for (const std::string_view name : {"yt-dlp_linux", "yt-dlp.exe", "yt-dlp_macos"}) {
    const auto sum = vantrel::findSum(list, name);
    if (sum) {
      FUZZ_CHECK(!sum->empty());
      for (const char c : *sum) {
        FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));
        FUZZ_CHECK(c != ' ' && c != '\n' && c != '\t');
      }
      FUZZ_CHECK(list.find(*sum) != std::string_view::npos ||
                 list.find(name) != std::string_view::npos);
    }
  }
  // A well-formed line appended after any text is found, unless an earlier line names the file.
  const std::string digest(64, 'a');
  const std::string longer = std::string(list) + "\n" + digest + "  yt-dlp_test\n";
  const auto found = vantrel::findSum(longer, "yt-dlp_test");
  FUZZ_CHECK(found.has_value());
  if (list.find("yt-dlp_test") == std::string_view::npos) {
    FUZZ_CHECK(*found == digest);
  }
  return 0;
}
