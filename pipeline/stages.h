#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// What the window's status says a job is doing.
enum class State {
  idle = 0,
  cataloging,
  downloading,
  detecting,
  awaitingApproval,
  splicing,
  verifying,
  uploading,
  error,
};

// What a job is doing, in the words of the window's stage line. Each step has its row in
// `stages`, in this order; a step added here without one fails to build.
enum class Step {
  none,
  cataloging,
  downloading,
  scanning,
  approving,
  cutting,
  addingIntro,
  checking,
  uploading,
};

// One stage of a job: the state the window shows for it, the words for it, and how its failure
// begins ("Scanning" in "Scanning v1.mp4 failed").
struct Stage {
  Step step;
  State state;
  std::string_view name;     // the state's name, in the status and the log
  std::string_view doing;    // the stage line
  std::string_view failing;  // empty: "The run failed"
  // The window's heading, as a sentence: on no VOD in particular, and with "{}" where the VOD
  // goes ("VOD 2 of 3").
  std::string_view heading;
  std::string_view headingOn;
};

inline constexpr std::array stages{
    Stage{Step::none, State::idle, "idle", "", "", "Idle", "Idle"},
    Stage{Step::cataloging, State::cataloging, "cataloging", "cataloging the channel", "Cataloging",
          "Cataloging the channel", "Cataloging the channel"},
    Stage{Step::downloading, State::downloading, "downloading", "downloading", "Downloading",
          "Downloading new VODs", "Downloading {}"},
    Stage{Step::scanning, State::detecting, "detecting stream start",
          "scanning for the stream start", "Scanning", "Scanning for the stream start",
          "Scanning {} for the stream start"},
    // What fails here is the cut the approved time asks for.
    Stage{Step::approving, State::awaitingApproval, "awaiting approval",
          "waiting for your approval", "Cutting", "Waiting for your approval",
          "Waiting for your approval of {}"},
    Stage{Step::cutting, State::splicing, "splicing", "cutting", "Cutting", "Cutting",
          "Cutting {}"},
    Stage{Step::addingIntro, State::splicing, "splicing", "adding the intro", "Adding the intro to",
          "Adding the intro", "Adding the intro to {}"},
    Stage{Step::checking, State::verifying, "verifying", "checking", "Checking",
          "Checking the result", "Checking {}"},
    Stage{Step::uploading, State::uploading, "uploading to YouTube", "uploading", "Uploading",
          "Uploading to YouTube", "Uploading {} to YouTube"},
};

namespace stages_detail {

constexpr bool inStepOrder() {
  for (size_t i = 0; i < stages.size(); ++i) {
    if (static_cast<size_t>(stages[i].step) != i) {
      return false;
    }
  }
  return true;
}

// A step of the enumeration; the switch names each one, so a step added without a case here
// fails to build (-Wswitch), and one added here without a row fails the count below.
constexpr bool named(Step step) {
  switch (step) {
    case Step::none:
    case Step::cataloging:
    case Step::downloading:
    case Step::scanning:
    case Step::approving:
    case Step::cutting:
    case Step::addingIntro:
    case Step::checking:
    case Step::uploading:
      return true;
  }
  return false;
}

constexpr size_t namedSteps() {
  size_t count = 0;
  for (int i = 0; i < 64; ++i) {
    count += named(static_cast<Step>(i)) ? 1 : 0;
  }
  return count;
}

constexpr bool everyStateHasRow() {
  for (const State state :
       {State::cataloging, State::downloading, State::detecting, State::awaitingApproval,
        State::splicing, State::verifying, State::uploading}) {
    bool found = false;
    for (const Stage& s : stages) {
      found = found || s.state == state;
    }
    if (!found) {
      return false;
    }
  }
  return true;
}

}  // namespace stages_detail

static_assert(stages_detail::inStepOrder(), "stages are listed in the order of Step");
static_assert(stages_detail::namedSteps() == stages.size(), "each step has its row");
static_assert(stages_detail::everyStateHasRow(), "each working state has a stage");

// The row of `step`; a value outside the enumeration reads as no step.
constexpr const Stage& stageOf(Step step) {
  const auto i = static_cast<size_t>(step);
  return i < stages.size() ? stages[i] : stages[0];
}

// The first step shown in `state`: cutting while splicing; none when idle or failed.
constexpr Step stepOf(State state) {
  if (state == State::idle || state == State::error) {
    return Step::none;
  }
  for (const Stage& s : stages) {
    if (s.state == state) {
      return s.step;
    }
  }
  return Step::none;
}

// "idle", "detecting stream start", ..., "error"; "unknown" outside the enumeration.
std::string string(State state);

// "downloading", "scanning for the stream start", ...; empty for none.
std::string stepText(Step step);

// The heading of `step` as a sentence: "Downloading VOD 2 of 3" while the job's VOD `vod` of
// `vods` is known (from 1), "Downloading new VODs" while it is not; "Idle" for none.
std::string stepHeading(Step step, size_t vod, size_t vods);

}  // namespace vantrel
