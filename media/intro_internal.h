#pragma once

// The probing and encoding steps of the intro preparation, for their tests.

#include "media/intro.h"

namespace vantrel {

Result<MediaParams> probeParams(const Context& ctx, const Config& cfg, const fs::path& path);

Result<MediaParams> parseProbeParams(std::string_view out);
Result<MediaFacts> parseProbeFacts(std::string_view out);

std::string timeScaleOf(std::string_view timeBase);

std::vector<std::string> prepareArgs(const Config& cfg, const MediaParams& ref,
                                     const fs::path& outPath);

}  // namespace vantrel
