#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string_view>

#include "app/config_store.h"
#include "app/context.h"
#include "app/folders.h"
#include "app/fs.h"
#include "app/local_time.h"
#include "app/logger.h"

namespace vantrel {

inline constexpr std::chrono::seconds quitWait{10};
// In the state folder while Vantrel runs: found at a start, the last session did not end cleanly.
inline constexpr std::string_view sessionMarkName = "vantrel.running";

// The long-lived objects that start-up builds and shutdown takes down.
struct Core {
  Folders folders;
  fs::path cfgPath;
  std::shared_ptr<Logger> logger;
  std::shared_ptr<ConfigStore> store;
  Context ctx;  // the program-wide context, the parent of everything
  CancelFunc cancel;
  std::shared_ptr<Signal> toolsReady;
  // "config.json" holds settings that could not be read (or an unusable file that could not be
  // moved aside): it was left as it is, and a save would replace it.
  bool configKept = false;
  // The last session ended unexpectedly: when it was last seen (the later of its start and its
  // last log line).
  std::optional<WallClock::time_point> uncleanEnd;
};

// Start-up from the log to the tools-ready signal, in `folders`. Never fails: whatever goes
// wrong is logged and the defaults serve.
Core startCore(const Folders& folders);
// The session ends cleanly: its mark goes, so that the next start reports nothing. Before the
// log is closed.
void endSession(const Core& core);

}  // namespace vantrel
