#pragma once

#include "app/fs.h"

namespace vantrel {

// The running program file; an empty path when it cannot be determined.
fs::path executablePath();
// The folder of the running program file; "." when it cannot be determined.
fs::path executableDir();

// The folders Vantrel keeps its files in. Start-up resolves them once (userFolders) and hands
// them down; nothing below it asks the environment.
struct Folders {
  fs::path config;      // settings, log, token, upload queue and bookkeeping files
  fs::path data;        // the default work and output folders, the help page
  fs::path managedBin;  // the managed yt-dlp; empty when the user's cache folder is unknown
  // The desktop's folder of login entries (StartAtLogin): "autostart" in the user's
  // configuration folder on Linux, "~/Library/LaunchAgents" on macOS; empty when unknown, and
  // on Windows, whose entry is a registry value.
  fs::path loginEntries;
  fs::path state;  // the log and the mark of a running session
  // Where new settings deliver: "Vantrel" in the user's Videos folder, not created; empty when
  // the desktop names none, and the defaults keep the output in the data folder.
  fs::path videos;
  friend bool operator==(const Folders&, const Folders&) = default;
};

// The user's folders, read from the environment: "vantrel" in the configuration folder,
// created 0700 (the executable folder when that cannot be determined or created); "vantrel" in
// the cache folder, not created (the executable folder when the cache folder is unknown); and
// "vantrel/bin" in the cache folder, not created; the folder of login entries; and "vantrel" in
// the state folder ($XDG_STATE_HOME, %LOCALAPPDATA%), created 0700 (the configuration folder
// when that cannot be done, and on macOS); "Vantrel" in the user's Videos folder, not created.
Folders userFolders();

// "thumbnails" in the configuration folder: the pictures that queued uploads set on YouTube.
fs::path thumbnailFolder(const fs::path& configDir);

}  // namespace vantrel
