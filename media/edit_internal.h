#pragma once

// The ffmpeg arguments and concat lists of the edits, for their tests.

#include "media/edit.h"

namespace vantrel {

// `seek`: where the copy starts, as "-ss" counts.
std::vector<std::string> trimArgs(const fs::path& vodPath, double seek, const fs::path& outPath);

std::vector<std::string> concatArgs(const fs::path& listPath, const fs::path& outPath);
// One line of ffmpeg's concat list naming `path`.
std::string concatEntry(const fs::path& path);
fs::path concatListPath(const Config& cfg);

// ffprobe's answer to the question findCopyStart asks.
Result<CopyStart> parseCopyStart(std::string_view json);

// The concat list of joinIntroFrom.
std::string joinList(const fs::path& introPath, double introDuration, const fs::path& vodPath,
                     const CopyStart& start);

}  // namespace vantrel
