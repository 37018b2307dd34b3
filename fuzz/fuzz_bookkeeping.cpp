// "archive.txt", "vods.txt", "skipped.txt" and "scanned.txt": what is read from them, written back
// in the form yt-dlp and Vantrel write, reads back the same; every archived id is known to be
// archived. Whatever "chapters.txt" holds, chapter lines made from it start at 0:00 and are at
// least three.
#include <string>

#include "app/text.h"
#include "fuzz/fuzz_check.h"
#include "vods/bookkeeping_internal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzzText(data, size);

  const auto ids = vantrel::parseArchiveIds(text);
  std::string archive;
  for (const auto& id : ids) {
    FUZZ_CHECK(!id.empty());
    archive += "twitch:vod " + id + "\n";
  }
  FUZZ_CHECK(vantrel::parseArchiveIds(archive) == ids);

  const auto names = vantrel::parseVodNames(text);
  std::string vods;
  for (const auto& [id, vod] : names) {
    FUZZ_CHECK(!id.empty() && vod.id == id);
    FUZZ_CHECK(!vod.label().empty());
    vods += vod.id + "\t" + vod.date + "\t" + vod.title + "\n";
  }
  FUZZ_CHECK(vantrel::parseVodNames(vods) == names);

  const auto skipped = vantrel::parseSkipped(text);
  std::string skippedFile;
  for (const auto& [id, reason] : skipped) {
    FUZZ_CHECK(!id.empty() && !reason.empty());
    skippedFile.append(id).append("\t").append(reason).append("\n");
  }
  FUZZ_CHECK(vantrel::parseSkipped(skippedFile) == skipped);

  for (const auto& [id, stream] : vantrel::parseStreams(text)) {
    FUZZ_CHECK(!id.empty());
    for (const vantrel::VideoPlacement placement :
         {vantrel::VideoPlacement{0, 0}, vantrel::VideoPlacement{30.5, 10}}) {
      const std::string lines = vantrel::youTubeChapterLines(stream.chapters, placement);
      FUZZ_CHECK(lines.empty() ||
                 (lines.starts_with("0:00 ") && vantrel::splitOn(lines, '\n').size() >= 3));
    }
  }

  // Each line that holds a login, blanks around it or not, lists that login in any case.
  for (const auto line : vantrel::splitOn(text, '\n')) {
    const std::string name(vantrel::trimSpace(line));
    const bool login = !name.empty() && name.size() <= 25 &&
                       name.find_first_not_of(
                           "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                           "0123456789_") == std::string::npos;
    if (login) {
      FUZZ_CHECK(vantrel::listsChannel(text, name));
      FUZZ_CHECK(vantrel::listsChannel(text, vantrel::asciiUpper(name)));
      FUZZ_CHECK(vantrel::listsChannel(text, vantrel::asciiLower(name)));
    }
  }
  return 0;
}
