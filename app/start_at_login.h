#pragma once

#include <string>

#include "app/error.h"
#include "app/folders.h"
#include "app/fs.h"

namespace vantrel {

// The entry through which the desktop session starts Vantrel, hidden in the tray, when the user
// logs in. It names the program file with --hidden:
// - Linux: the XDG autostart file "<app id>.desktop" in the folder of login entries
//   ("$XDG_CONFIG_HOME/autostart");
// - Windows: the value "Vantrel" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run;
// - macOS: the LaunchAgent "<app id>.plist" in the folder of login entries
//   ("~/Library/LaunchAgents").
// The user may remove or switch off the entry outside Vantrel at any time, so its state is
// read afresh on every call.
class StartAtLogin {
 public:
  enum class State {
    absent,   // no entry, or one the desktop's own startup settings switched off
    current,  // the entry that set(true) writes for this program
    stale,    // an entry that names something else, such as a copy that has moved
  };

  // The entry for `program`, by default the running program file, in `entryFolder`
  // (Folders::loginEntries; not used on Windows).
  explicit StartAtLogin(fs::path entryFolder, fs::path program = executablePath());

  // On: writes the entry, replacing one that is stale or switched off. Off: removes it; an
  // entry that is not there is fine.
  Result<void> set(bool on) const;
  State state() const;
  // Where the entry is kept, for messages: a file or a registry value.
  std::string location() const;
  // Linux: moves an entry left under the name earlier versions used ("vantrel.desktop") to
  // the current one, as it is, or removes it where an entry under the current name is there
  // already. Returns where the old entry was, or nothing when there was none (always, on other
  // systems).
  Result<std::string> moveOldEntry() const;

 private:
  fs::path entryFolder_;
  fs::path program_;
};

}  // namespace vantrel
