/*
 * Turns states and steps into the words for the window and the log, taken from the `stages` table.
 */
#include "pipeline/stages.h"

#include <fmt/format.h>

namespace vantrel {

std::string string(State state) {
  // No row of the table has this state, so its name is given here.
  if (state == State::error) {
    return "error";
  }
  for (const Stage& s : stages) {
    if (s.state == state) {
      return std::string(s.name);
    }
  }
  return "unknown";
}

std::string stepText(Step step) {
  return std::string(stageOf(step).doing);
}

std::string stepHeading(Step step, size_t vod, size_t vods) {
  const Stage& stage = stageOf(step);
  if (vod == 0 || vods == 0) {
    return std::string(stage.heading);
  }
  // A heading without "{}" leaves the VOD text unused: cataloging reads the same with or without a
  // VOD.
  return fmt::format(fmt::runtime(stage.headingOn), fmt::format("VOD {} of {}", vod, vods));
}

}  // namespace vantrel
