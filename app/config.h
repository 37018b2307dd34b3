#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <vector>

#include "app/error.h"
#include "app/fs.h"
#include "app/logger.h"

namespace vantrel {

inline constexpr int64_t configVersion = 1;

// The ranges problems() accepts for the number settings.
inline constexpr int64_t scanWindowMinutesMin = 1;
inline constexpr int64_t scanWindowMinutesMax = 600;
inline constexpr int64_t cutBackoffSecondsMax = 600;
inline constexpr int64_t keepFinalDaysMax = 3650;
inline constexpr int64_t publishDelayHoursMax = 24 * 30;
inline constexpr int64_t downloadConnectionsMin = 1;
inline constexpr int64_t downloadConnectionsMax = 16;

// Names a control of the Settings pane: the setting a problem asks the user to change (the
// `field` of its row in app/settings_table.h).
struct Field {
  std::string name;
  friend bool operator==(const Field&, const Field&) = default;
};

// Names an optional feature that the user may switch off instead of fixing a problem.
struct Feature {
  std::string name;
  // The words that follow "Turn off " on a button.
  std::string label() const;
  friend bool operator==(const Feature&, const Feature&) = default;
};

inline const Feature featureNone{""};
inline const Feature featureCut{"cut"};
inline const Feature featureIntro{"intro"};
inline const Feature featureUploads{"uploads"};

struct Problem {
  std::string text;
  ::vantrel::Field field;
  ::vantrel::Feature feature;
  friend bool operator==(const Problem&, const Problem&) = default;
};

struct TimeOfDay {
  int hour = 0;    // 0..23
  int minute = 0;  // 0..59
  friend bool operator==(const TimeOfDay&, const TimeOfDay&) = default;
};

// Every setting of the program; persisted as "config.json". Each member has its row in
// app/settings_table.h, which gives the file's keys and their order.
struct Config {
  int64_t version = 0;
  std::string channel;
  std::string dailyRunTime;
  bool cutEnabled = false;
  int64_t scanWindowMinutes = 0;
  double sceneThreshold = 0;
  int64_t cutBackoffSeconds = 0;
  bool introEnabled = false;
  std::string introFile;
  std::string outputDir;
  std::string workDir;
  std::string ytdlpPath;
  std::string ffmpegPath;
  std::string ffprobePath;
  bool devMode = false;
  bool quitOnClose = false;
  int64_t keepFinalDays = 0;
  bool autoUpload = false;
  std::string youTubeClientId;
  std::string youTubeClientSecret;
  bool setupDone = false;
  bool notify = true;         // desktop notifications through the tray
  bool startAtLogin = false;  // follows the platform's entry (app/start_at_login.h)
  // Templates of an uploaded video's title and description (app/upload_template.h).
  std::string uploadTitle;
  std::string uploadDescription;
  bool trayNoticeShown = false;  // the user was told once that closing leaves Vantrel in the tray
  // How uploads reach YouTube: the category's id (youTubeCategories in app/settings_table.h),
  // the audience, a thumbnail from the stream, and the hours after which YouTube makes the
  // video public (0: it stays private).
  int64_t uploadCategory = 0;
  bool madeForKids = false;
  bool uploadThumbnail = false;
  int64_t publishDelayHours = 0;
  int64_t downloadConnections = 0;  // the VOD's fragments fetched at once
  // Not a key of the file: the client secret is kept in the system's secret store, and the
  // file's "youtubeClientSecret" is written empty.
  bool clientSecretInStore = false;

  // Writes the file in full through a temporary file, mode 0600.
  Result<void> save(const fs::path& path) const;
  // The file's exact bytes.
  Result<std::string> encode() const;

  std::vector<Problem> problems() const;
  std::vector<std::string> validate() const;

  friend bool operator==(const Config&, const Config&) = default;
};

extern const Error errConfigOutdated;
// A settings file that was read but cannot be used: not JSON, a wrong value, far too large.
extern const Error errConfigDamaged;

// Larger settings files are refused without being parsed.
inline constexpr std::uintmax_t maxConfigBytes = 1 << 20;

// The work folder of the defaults is "work" in `dataFolder`; the output folder is
// `outputFolder`, or "output" in `dataFolder` when that is empty.
Config defaultConfig(const fs::path& dataFolder, const fs::path& outputFolder = {});
// On any error the record is all zero. A file that was read but is damaged fails with
// errConfigDamaged, one of another version with errConfigOutdated; any other error means the file
// could not be read. Where two keys differ only in letter case, the one spelled exactly is read
// and `logf` is told of the other.
Result<Config> loadConfig(const fs::path& path, const fs::path& dataFolder,
                          const LogFunc& logf = {});
Result<TimeOfDay> parseRunTime(std::string_view text);
Result<void> ensureFolders(const Config& cfg);
bool fileExists(const fs::path& path);

// Refuses a channel name that is not a Twitch login, with the text the settings checks show.
Result<void> requireTwitchLogin(std::string_view channel);
// What a user typed or pasted as the channel, made a name: blanks trimmed, and a channel address
// ("https://www.twitch.tv/name/videos?filter=archives", with or without scheme, "www." or the
// rest after the name) reduced to the name. Other text comes back trimmed, for the checks to
// refuse.
std::string normalizeChannel(std::string_view typed);

}  // namespace vantrel
