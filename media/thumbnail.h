#pragma once

#include <cstdint>

#include "app/config.h"
#include "app/context.h"
#include "app/fs.h"

namespace vantrel {

// What YouTube takes as a custom thumbnail.
inline constexpr int thumbnailWidth = 1280;
inline constexpr int thumbnailHeight = 720;
inline constexpr std::uintmax_t thumbnailMaxBytes = 2 << 20;

// A JPEG of thumbnailWidth x thumbnailHeight and at most thumbnailMaxBytes in `outPath`: the
// video's frame at `at` seconds, or near its end when it is shorter, scaled to fit and padded
// with black. A picture too large at good quality is made again at a lower one.
Result<void> extractThumbnail(const Context& ctx, const Config& cfg, const fs::path& videoPath,
                              double at, const fs::path& outPath);

}  // namespace vantrel
