#include "pipeline/stages.h"

namespace vantrel {

std::string string(State state) {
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

}  // namespace vantrel
