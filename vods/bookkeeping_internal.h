#pragma once

// The reading and rewriting of the bookkeeping files, for the tests and the fuzz target.

#include "vods/bookkeeping.h"

namespace vantrel {

// Whether the bytes of a "scanned.txt" list the channel: a line equal to it, blanks around the
// line and letter case aside.
bool listsChannel(std::string_view scanned, const std::string& channel);
// The VODs of the bytes of a "vods.txt": ids, dates and titles trimmed, ids never empty.
std::map<std::string, ProcessedVod> parseVodNames(std::string_view data);
// The VODs of the bytes of a "chapters.txt", by id. A start that is no whole number is not
// known; chapters that are no JSON list of chapters are none. A missing start or end is taken
// from the chapter before or after, as yt-dlp fills them in; the last one's, from the VOD's end.
std::map<std::string, VodStream> parseStreams(std::string_view data);
// The ids of the bytes of an archive: the last field of every line that has one.
std::vector<std::string> parseArchiveIds(std::string_view data);
// The VODs of the bytes of a "skipped.txt", by id, with yt-dlp's reason; the last line wins.
std::map<std::string, std::string> parseSkipped(std::string_view data);
// Rewrites `path` without the lines `drop` selects; the others stay byte for byte.
Result<void> dropLines(const fs::path& path, const std::function<bool(std::string_view)>& drop);

}  // namespace vantrel
