#pragma once

#include <chrono>
#include <memory>

#include "app/config_store.h"
#include "app/context.h"
#include "app/folders.h"
#include "app/fs.h"
#include "app/logger.h"

namespace vantrel {

inline constexpr std::chrono::seconds quitWait{10};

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
};

// Start-up from the log to the tools-ready signal, in `folders`. Never fails: whatever goes
// wrong is logged and the defaults serve.
Core startCore(const Folders& folders);

}  // namespace vantrel
