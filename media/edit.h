#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"
#include "media/intro.h"

namespace vantrel {

// Looks at a written file before it takes its final name; its error keeps the name from it.
using OutputCheck = std::function<Result<void>(const fs::path&)>;

// Copies the VOD from `cut` seconds on into `outPath`, without re-encoding; `facts` are the VOD's,
// read by its caller, or by the trim when not given.
Result<void> trimFrom(const Context& ctx, const Config& cfg, const fs::path& vodPath, double cut,
                      const fs::path& outPath);
Result<void> trimFrom(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                      const MediaFacts& facts, double cut, const fs::path& outPath,
                      const OutputCheck& check = nullptr);

// Joins the intro and the trimmed VOD into `outPath`, without re-encoding. The second form is
// told both lengths, which the first reads for its progress.
Result<void> concatIntro(const Context& ctx, const Config& cfg, const fs::path& introPath,
                         const fs::path& trimmedPath, const fs::path& outPath);
Result<void> concatIntro(const Context& ctx, const Config& cfg, const fs::path& introPath,
                         double introDuration, const fs::path& trimmedPath, double trimmedDuration,
                         const fs::path& outPath, const OutputCheck& check = nullptr);

// Where a copy of the VOD's streams from a cut begins: at the keyframe at or before the cut, as
// a trim starts there. Times are the file's own presentation times in seconds.
struct CopyStart {
  double keyframe = 0;
  double earliest = 0;   // the first time any stream shows from there on; the sound often
                         // starts a little before the keyframe
  double startTime = 0;  // where the file's clock starts; cuts count from here
  double duration = 0;   // the whole VOD's length

  // The length of the VOD from the keyframe on.
  double kept() const { return duration - (keyframe - startTime); }
};
// Reads only the packets right after a seek to the cut, as a trim would seek. Where the seek goes
// depends on where the VOD's streams start: `facts`, or read first when not given.
Result<CopyStart> findCopyStart(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                                double cut);
Result<CopyStart> findCopyStart(const Context& ctx, const Config& cfg, const fs::path& vodPath,
                                const MediaFacts& facts, double cut);

// Writes the intro and then the VOD from `start` on into `outPath` in one pass, without
// re-encoding, with every packet where a trim followed by concatIntro would put it. `check`, when
// given, looks at the written file before it takes its final name.
Result<void> joinIntroFrom(const Context& ctx, const Config& cfg, const fs::path& introPath,
                           double introDuration, const fs::path& vodPath, const CopyStart& start,
                           const fs::path& outPath, const OutputCheck& check = nullptr);

}  // namespace vantrel
