/*
 * Holds the table of settings and turns a row plus a Config into a list of problems. A row carries
 * a pointer to its Config member, so the same generic code can read a text or a number out of any
 * Config. problemsOf drives the checking: it skips a row whose switch is off, reports an empty
 * text, tests the range, then calls the row's own check function. Those check functions append to
 * a shared list and leave the feature blank, because problemsOf stamps it on afterwards. settingOf
 * goes the other way, from a member to its row, and both problemsOf and the folder comparison rely
 * on it finding one.
 */
#include "app/settings_table.h"

#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <cmath>

#include "app/text.h"
#include "app/upload_template.h"

namespace vantrel {

namespace {

// The row must point at a text member: std::get throws std::bad_variant_access for a number or a
// flag. So a row may set `missing`, or use one of the text checks below, only when its member is a
// std::string. The reference returned is into `cfg` and lives no longer than it does.
const std::string& textOf(const Config& cfg, const Setting& row) {
  return cfg.*std::get<std::string Config::*>(row.member);
}

// A row without an entry name gives an empty Field, since the name may be nullptr and must not be
// used as text then.
Field fieldOf(const Setting& row) {
  return Field{row.field != nullptr ? row.field : ""};
}

// Sees no empty text when run through problemsOf, because the channel row sets `missing` and that
// case returns before the check is called. The wording of the problem comes from
// requireTwitchLogin.
void checkChannel(const Config& cfg, const Setting& row, std::vector<Problem>& out) {
  if (auto login = requireTwitchLogin(textOf(cfg, row)); !login) {
    out.push_back({login.error().text(), fieldOf(row), featureNone});
  }
}

// The run time row has no `missing`, so an empty text reaches parseRunTime as well and is judged
// there like any other text.
void checkRunTime(const Config& cfg, const Setting& row, std::vector<Problem>& out) {
  if (!parseRunTime(textOf(cfg, row))) {
    out.push_back({"daily run time must look like 8:00 PM", fieldOf(row), featureNone});
  }
}

// Serves both the title and the description row; `row.what` tells checkUploadTemplate which of the
// two it is looking at.
void checkTemplate(const Config& cfg, const Setting& row, std::vector<Problem>& out) {
  if (auto checked = checkUploadTemplate(row.what, textOf(cfg, row)); !checked) {
    out.push_back({checked.error().text(), fieldOf(row), featureNone});
  }
}

// The text is UTF-8 and goes through pathFromUtf8 before it touches the file system, so that names
// outside ASCII also work on Windows, where a plain narrow string would be read in another
// encoding.
void checkFileExists(const Config& cfg, const Setting& row, std::vector<Problem>& out) {
  if (!fileExists(pathFromUtf8(textOf(cfg, row)))) {
    out.push_back({fmt::format("{} does not exist: {}", row.what, textOf(cfg, row)), fieldOf(row),
                   featureNone});
  }
}

void checkFolder(const Config& cfg, const Setting& row, std::vector<Problem>& out) {
  // With an error code is_directory returns false instead of throwing, so a folder that is absent
  // or cannot be examined is reported as a problem just as a plain file is.
  std::error_code ec;
  if (!fs::is_directory(pathFromUtf8(textOf(cfg, row)), ec)) {
    out.push_back({fmt::format("{} is not a folder: {}", row.what, textOf(cfg, row)), fieldOf(row),
                   featureNone});
  }
}

// The folder as the file system will reach it; the lexical form where it cannot tell.
fs::path resolvedFolder(const std::string& dir) {
  std::error_code ec;
  // A relative folder is taken from the process's current directory. Both folders of a comparison
  // need this, or "work" and its full path would look unrelated.
  fs::path p = fs::absolute(pathFromUtf8(dir), ec);
  if (ec) {
    p = pathFromUtf8(dir);
  }
  // Follows symbolic links in the part of the path that exists and keeps the rest as written, so a
  // folder not yet created still resolves. If /v/link points to /v/work, then /v/link/out becomes
  // /v/work/out and is recognized as lying inside the work folder.
  fs::path resolved = fs::weakly_canonical(p, ec);
  // Here `ec` tells about weakly_canonical alone, as that call clears it on success; an earlier
  // failure of absolute() has already been dealt with. On failure `p` still holds the unresolved
  // path, with its "." and ".." parts removed by text only.
  p = ec ? p.lexically_normal() : resolved.lexically_normal();
  // A trailing separator leaves an empty last part, which isSameOrInside would compare as if it
  // were a folder: "/a/b/" would then not contain "/a/b/c", as "" differs from "c". A root such as
  // "/" also has no file name but has nothing to strip, so it is left alone.
  if (!p.has_filename() && p != p.root_path()) {
    p = p.parent_path();  // "/a/b/" is "/a/b"
  }
  return p;
}

// Compares one part of a path, not a whole path. The case-insensitive branch goes through QString
// because its comparison folds letters beyond ASCII too.
bool samePart(const fs::path& a, const fs::path& b) {
#if defined(_WIN32) || defined(__APPLE__)
  // These file systems ignore letter case by default.
  return QString::fromStdString(pathToUtf8(a))
             .compare(QString::fromStdString(pathToUtf8(b)), Qt::CaseInsensitive) == 0;
#else
  // Elsewhere letter case counts, so "Videos" and "videos" are two folders.
  return a == b;
#endif
}

// True when `inner` names `outer` or a folder inside it, letter case ignored where the file system
// ignores it.
bool isSameOrInside(const std::string& inner, const std::string& outer) {
  const fs::path in = resolvedFolder(inner);
  const fs::path out = resolvedFolder(outer);
  auto it = in.begin();
  // Walks `outer` part by part and requires `inner` to begin with the same parts. For outer
  // /v/work, inner /v/work/out matches "/", "v" and "work" and is inside. Inner /v/work2 fails at
  // "work2", where a comparison of plain text prefixes would have accepted it.
  for (const auto& part : out) {
    // The end test must come first: when `inner` is the shorter path, as with /v against /v/work,
    // `it` has no part left to read.
    if (it == in.end() || !samePart(*it, part)) {
      return false;
    }
    ++it;
  }
  // All parts of `outer` were matched. Whatever is left of `inner` lies below it, and if nothing
  // is left the two are the same folder, which also counts as true.
  return true;
}

// Finished videos must never share a folder with downloads and work files, which are removed.
void checkFoldersApart(const Config& c, std::vector<Problem>& out) {
  // An empty folder is reported through `missing` on its own row, and there is no place to
  // compare.
  if (c.outputDir.empty() || c.workDir.empty()) {
    return;
  }
  // Looked up by member because this check concerns two rows, while its caller has only the work
  // folder's. The results are dereferenced without a test, so both members must keep their rows in
  // settingRows.
  const Field outputDir = fieldOf(*settingOf(&Config::outputDir));
  const Field workDir = fieldOf(*settingOf(&Config::workDir));
  const bool outputInWork = isSameOrInside(c.outputDir, c.workDir);
  const bool workInOutput = isSameOrInside(c.workDir, c.outputDir);
  // Each folder being the same as or inside the other is possible only when they are equal, so
  // this case has to be tested before the two one-way cases. For /v and /v/ both flags are true.
  if (outputInWork && workInOutput) {
    out.push_back({fmt::format("output folder {} and work folder {} are the same folder; keep the "
                               "two apart",
                               c.outputDir, c.workDir),
                   outputDir, featureNone});
  } else if (outputInWork) {
    // The problem names the entry of the inner folder, here the output one, for example with
    // output /v/work/out and work /v/work. The next case does the same for the work folder.
    out.push_back({fmt::format("output folder {} is inside the work folder {}; keep the two apart",
                               c.outputDir, c.workDir),
                   outputDir, featureNone});
  } else if (workInOutput) {
    out.push_back({fmt::format("work folder {} is inside the output folder {}; keep the two apart",
                               c.workDir, c.outputDir),
                   workDir, featureNone});
  }
}

// Used by the work folder row only, so a clash between the two folders is reported once in a pass
// over the table and not once per folder. Both calls append to `out`: a work folder that does not
// exist yet but would lie in the output folder gives two problems.
void checkWorkFolder(const Config& cfg, const Setting& row, std::vector<Problem>& out) {
  checkFolder(cfg, row, out);
  checkFoldersApart(cfg, out);
}

// The rows point at these ranges, so they must last as long as settingRows does. A unit brings its
// own leading space, because betweenText puts it directly after the upper limit.
const Range scanWindowRange{scanWindowMinutesMin, scanWindowMinutesMax, false, " minutes"};
// The only open range: 0 and 1 themselves are refused, while the default of 0.4 is accepted.
const Range thresholdRange{0, 1, true, ""};
const Range backoffRange{0, cutBackoffSecondsMax, false, " seconds"};
const Range keepDaysRange{0, keepFinalDaysMax, false, ""};
const Range publishDelayRange{0, publishDelayHoursMax, false, " hours"};
const Range connectionsRange{downloadConnectionsMin, downloadConnectionsMax, false, " connections"};

bool inRange(const Range& range, double value) {
  // Written so that NaN, which fails every comparison, is out of every range.
  return range.open ? value > range.min && value < range.max
                    : value >= range.min && value <= range.max;
}

// The row must have a range. `words` goes straight in front of "between" and so needs its own
// trailing space: "a number " gives "scene threshold must be a number between ...", and an empty
// text gives "scene threshold must be between ...".
std::string betweenText(const Setting& row, std::string_view words) {
  return fmt::format("{} must be {}between {} and {}{}", row.what, words,
                     decimalText(row.range->min), decimalText(row.range->max), row.range->unit);
}

double numberOf(const Config& cfg, const Setting& row) {
  // std::visit calls the lambda with whichever kind of member pointer the row holds and needs the
  // same return type for all of them, hence the explicit double.
  return std::visit(
      [&](auto member) -> double {
        // Has to be decided at compile time, since a std::string cannot be cast to double and the
        // cast would not compile for text rows. `cfg.*member` is a const reference, which
        // is_arithmetic would reject, so the reference and const are stripped first. A flag counts
        // as a number here and gives 0 or 1.
        if constexpr (std::is_arithmetic_v<std::remove_cvref_t<decltype(cfg.*member)>>) {
          return static_cast<double>(cfg.*member);
        } else {
          // A text row gives 0 instead of an error, so a range put on a text row by mistake would
          // quietly be tested against 0.
          return 0;
        }
      },
      row.member);
}

// A list is needed instead of a range because the accepted ids have gaps: 2 is followed by 10. So
// 20 passes, while 21 is reported although it lies between two accepted ids.
void checkCategory(const Config& cfg, const Setting& row, std::vector<Problem>& out) {
  const double value = numberOf(cfg, row);
  // Both sides are compared as doubles because numberOf returns one. Whole numbers as small as
  // these ids are exact in a double, so the equality test is reliable.
  if (std::ranges::none_of(row.choices,
                           [&](const Choice& c) { return double(c.value) == value; })) {
    out.push_back(
        {fmt::format("{} {} is not one of YouTube's categories", row.what, decimalText(value)),
         fieldOf(row), featureNone});
  }
}

// Shared by the three tool rows. QT_TRANSLATE_NOOP only marks the text for the translation tools
// and leaves it in English, so whoever shows it has to translate it in the "Settings" context. The
// same holds for the labels, options and hints in the table.
const char* const toolHint = QT_TRANSLATE_NOOP(
    "Settings", "Leave as-is when the bundled copy or the one on PATH should be used.");

}  // namespace

// The categories YouTube assigns to uploads; the others it lists are only for browsing.
const std::array<Choice, 15> youTubeCategories{{
    {1, QT_TRANSLATE_NOOP("Settings", "Film & Animation")},
    {2, QT_TRANSLATE_NOOP("Settings", "Autos & Vehicles")},
    {10, QT_TRANSLATE_NOOP("Settings", "Music")},
    {15, QT_TRANSLATE_NOOP("Settings", "Pets & Animals")},
    {17, QT_TRANSLATE_NOOP("Settings", "Sports")},
    {19, QT_TRANSLATE_NOOP("Settings", "Travel & Events")},
    {20, QT_TRANSLATE_NOOP("Settings", "Gaming")},
    {22, QT_TRANSLATE_NOOP("Settings", "People & Blogs")},
    {23, QT_TRANSLATE_NOOP("Settings", "Comedy")},
    {24, QT_TRANSLATE_NOOP("Settings", "Entertainment")},
    {25, QT_TRANSLATE_NOOP("Settings", "News & Politics")},
    {26, QT_TRANSLATE_NOOP("Settings", "Howto & Style")},
    {27, QT_TRANSLATE_NOOP("Settings", "Education")},
    {28, QT_TRANSLATE_NOOP("Settings", "Science & Technology")},
    {29, QT_TRANSLATE_NOOP("Settings", "Nonprofits & Activism")},
}};

// Designated initializers must follow the order in which Setting declares its fields. The size is
// fixed: a new row needs the 31 raised here and in the header, and a size larger than the number
// of rows would leave a blank row with a null key at the end. A row with `onlyWhen` must name a
// flag whose own row sets `feature`, as cutEnabled, introEnabled and autoUpload do, because
// problemsOf dereferences it. `missing` belongs on text rows and `range` on number rows.
const std::array<Setting, 31> settingRows{{
    {.key = "version", .member = &Config::version, .byDefault = configVersion},
    {.key = "channel",
     .member = &Config::channel,
     .byDefault = "",
     .pass = CheckPass::account,
     .missing = "channel is not set",
     .check = checkChannel,
     .group = SettingsGroup::channel,
     .control = Control::checkedText,
     .name = "channel",
     .field = "channel",
     .what = "channel",
     .label = QT_TRANSLATE_NOOP("Settings", "Channel"),
     .hint = QT_TRANSLATE_NOOP("Settings", "The channel name as it appears in the Twitch URL.")},
    {.key = "dailyRunTime",
     .member = &Config::dailyRunTime,
     .byDefault = "8:00 AM",
     .pass = CheckPass::account,
     .check = checkRunTime,
     .group = SettingsGroup::channel,
     .control = Control::timeOfDay,
     .name = "runTime",
     .field = "runTime",
     .what = "daily run time",
     .label = QT_TRANSLATE_NOOP("Settings", "Daily run time"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "For example 8:00 PM or 20:00. Pick a time the stream is "
                               "normally over.")},
    {.key = "cutEnabled",
     .member = &Config::cutEnabled,
     .byDefault = true,
     .group = SettingsGroup::cut,
     .control = Control::flag,
     .name = "cutEnabled",
     .feature = &featureCut,
     .label = QT_TRANSLATE_NOOP("Settings", "Cut"),
     .option = QT_TRANSLATE_NOOP("Settings", "Cut the starting-soon screen")},
    {.key = "scanWindowMinutes",
     .member = &Config::scanWindowMinutes,
     .byDefault = int64_t{30},
     .pass = CheckPass::numbers,
     .onlyWhen = &Config::cutEnabled,
     .range = &scanWindowRange,
     .group = SettingsGroup::cut,
     .control = Control::wholeNumber,
     .name = "scanWindow",
     .field = "scanWindow",
     .what = "scan window",
     .label = QT_TRANSLATE_NOOP("Settings", "Scan window"),
     .hint = QT_TRANSLATE_NOOP(
         "Settings", "Minutes from the start of the VOD to look for the stream starting.")},
    {.key = "sceneThreshold",
     .member = &Config::sceneThreshold,
     .byDefault = 0.4,
     .pass = CheckPass::numbers,
     .onlyWhen = &Config::cutEnabled,
     .range = &thresholdRange,
     .group = SettingsGroup::cut,
     .control = Control::number,
     .name = "threshold",
     .field = "threshold",
     .what = "scene threshold",
     .label = QT_TRANSLATE_NOOP("Settings", "Scene threshold"),
     .hint =
         QT_TRANSLATE_NOOP("Settings",
                           "Between 0 and 1. How much of the picture must change to count as "
                           "the start. Raise it if the cut fires too early, lower it if it never "
                           "fires.")},
    {.key = "cutBackoffSeconds",
     .member = &Config::cutBackoffSeconds,
     .byDefault = int64_t{5},
     .pass = CheckPass::numbers,
     .onlyWhen = &Config::cutEnabled,
     .range = &backoffRange,
     .group = SettingsGroup::cut,
     .control = Control::wholeNumber,
     .name = "backoff",
     .field = "backoff",
     .what = "cut backoff",
     .label = QT_TRANSLATE_NOOP("Settings", "Cut backoff"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "Seconds taken off the detected point so the cut lands just before "
                               "the stream starts.")},
    {.key = "introEnabled",
     .member = &Config::introEnabled,
     .byDefault = true,
     .group = SettingsGroup::intro,
     .control = Control::flag,
     .name = "introEnabled",
     .feature = &featureIntro,
     .label = QT_TRANSLATE_NOOP("Settings", "Intro"),
     .option = QT_TRANSLATE_NOOP("Settings", "Add an intro video to the start of each VOD")},
    {.key = "introFile",
     .member = &Config::introFile,
     .byDefault = "",
     .pass = CheckPass::files,
     .onlyWhen = &Config::introEnabled,
     .missing = "intro file is not set",
     .check = checkFileExists,
     .group = SettingsGroup::intro,
     .control = Control::file,
     .name = "intro",
     .field = "introFile",
     .what = "intro file",
     .label = QT_TRANSLATE_NOOP("Settings", "Intro file"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "The video to put in front. Only needed while the intro is on.")},
    {.key = "outputDir",
     .member = &Config::outputDir,
     .byDefault = "output",
     .inDataFolder = true,
     .pass = CheckPass::files,
     .missing = "output folder is not set",
     .check = checkFolder,
     .group = SettingsGroup::folders,
     .control = Control::folder,
     .name = "outputDir",
     .field = "outputDir",
     .what = "output folder",
     .label = QT_TRANSLATE_NOOP("Settings", "Output folder"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "Finished videos are written here. Point your upload tool's watch "
                               "folder at it.")},
    {.key = "workDir",
     .member = &Config::workDir,
     .byDefault = "work",
     .inDataFolder = true,
     .pass = CheckPass::files,
     .missing = "work folder is not set",
     .check = checkWorkFolder,
     .group = SettingsGroup::folders,
     .control = Control::folder,
     .name = "workDir",
     .field = "workDir",
     .what = "work folder",
     .label = QT_TRANSLATE_NOOP("Settings", "Work folder"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "Scratch space for downloads. Needs room for a full VOD, often 5 to "
                               "15 GB.")},
    {.key = "ytdlpPath",
     .member = &Config::ytdlpPath,
     .byDefault = "yt-dlp",
     .pass = CheckPass::files,
     .missing = "yt-dlp path is not set",
     .group = SettingsGroup::advanced,
     .control = Control::program,
     .name = "ytdlp",
     .field = "ytdlp",
     .what = "yt-dlp path",
     .label = QT_TRANSLATE_NOOP("Settings", "yt-dlp path"),
     .hint = toolHint},
    {.key = "ffmpegPath",
     .member = &Config::ffmpegPath,
     .byDefault = "ffmpeg",
     .pass = CheckPass::files,
     .missing = "ffmpeg path is not set",
     .group = SettingsGroup::advanced,
     .control = Control::program,
     .name = "ffmpeg",
     .field = "ffmpeg",
     .what = "ffmpeg path",
     .label = QT_TRANSLATE_NOOP("Settings", "ffmpeg path"),
     .hint = toolHint},
    {.key = "ffprobePath",
     .member = &Config::ffprobePath,
     .byDefault = "ffprobe",
     .pass = CheckPass::files,
     .missing = "ffprobe path is not set",
     .group = SettingsGroup::advanced,
     .control = Control::program,
     .name = "ffprobe",
     .field = "ffprobe",
     .what = "ffprobe path",
     .label = QT_TRANSLATE_NOOP("Settings", "ffprobe path"),
     .hint = toolHint},
    {.key = "devMode",
     .member = &Config::devMode,
     .byDefault = false,
     .group = SettingsGroup::advanced,
     .control = Control::flag,
     .name = "devMode",
     .label = QT_TRANSLATE_NOOP("Settings", "Dev mode"),
     .option = QT_TRANSLATE_NOOP("Settings",
                                 "Run step by step: approve each cut, keep intermediate files"),
     .hint =
         QT_TRANSLATE_NOOP("Settings",
                           "Adds the Approve and Cleanup tabs: each cut waits for your approval "
                           "and scratch files are kept until you delete them.")},
    {.key = "quitOnClose",
     .member = &Config::quitOnClose,
     .byDefault = false,
     .group = SettingsGroup::channel,
     .control = Control::flag,
     .name = "quitOnClose",
     .label = QT_TRANSLATE_NOOP("Settings", "Close button"),
     .option = QT_TRANSLATE_NOOP("Settings", "Quit Vantrel when the window is closed"),
     .hint =
         QT_TRANSLATE_NOOP("Settings",
                           "Off: closing the window hides Vantrel in the tray and the daily run "
                           "still happens. On: closing the window quits, and nothing runs until "
                           "you open it again.")},
    {.key = "keepFinalDays",
     .member = &Config::keepFinalDays,
     .byDefault = int64_t{0},
     .pass = CheckPass::numbers,
     .range = &keepDaysRange,
     .group = SettingsGroup::keeping,
     .control = Control::wholeNumber,
     .name = "keepDays",
     .field = "keepDays",
     .what = "keep finished days",
     .label = QT_TRANSLATE_NOOP("Settings", "Keep finished videos for"),
     .hint =
         QT_TRANSLATE_NOOP("Settings",
                           "Days. 0 keeps them forever. Older files are offered for deletion on "
                           "the Cleanup tab in dev mode.")},
    {.key = "autoUpload",
     .member = &Config::autoUpload,
     .byDefault = false,
     .group = SettingsGroup::youTube,
     .control = Control::flag,
     .name = "autoUpload",
     .feature = &featureUploads,
     .label = QT_TRANSLATE_NOOP("Settings", "Uploads"),
     .option = QT_TRANSLATE_NOOP("Settings", "Upload finished videos to YouTube automatically")},
    {.key = "youtubeClientId",
     .member = &Config::youTubeClientId,
     .byDefault = "",
     .pass = CheckPass::account,
     .onlyWhen = &Config::autoUpload,
     .missing = "automatic uploads need a YouTube client ID",
     .group = SettingsGroup::youTube,
     .control = Control::text,
     .name = "ytClientID",
     .field = "youtubeClientId",
     .what = "YouTube client ID",
     .label = QT_TRANSLATE_NOOP("Settings", "Client ID"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "From your Google Cloud OAuth client. <a href=\"ownClient\">See "
                               "the help page</a> for how to get one.")},
    {.key = "youtubeClientSecret",
     .member = &Config::youTubeClientSecret,
     .byDefault = "",
     .pass = CheckPass::account,
     .onlyWhen = &Config::autoUpload,
     .missing = "automatic uploads need a YouTube client secret",
     .group = SettingsGroup::youTube,
     .control = Control::secret,
     .name = "ytSecret",
     .field = "youtubeClientSecret",
     .what = "YouTube client secret",
     .label = QT_TRANSLATE_NOOP("Settings", "Client secret"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "From the same OAuth client. Stored in your user configuration "
                               "folder.")},
    {.key = "setupDone", .member = &Config::setupDone, .byDefault = false},
    {.key = "notify",
     .member = &Config::notify,
     .byDefault = true,
     .group = SettingsGroup::channel,
     .control = Control::flag,
     .name = "notify",
     .label = QT_TRANSLATE_NOOP("Settings", "Notifications"),
     .option = QT_TRANSLATE_NOOP("Settings", "Show notifications"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "A message beside the tray icon when videos are ready, a run fails, "
                               "or YouTube needs you.")},
    {.key = "startAtLogin",
     .member = &Config::startAtLogin,
     .byDefault = false,
     .group = SettingsGroup::channel,
     .control = Control::ownFlag,
     .name = "startAtLogin",
     .label = QT_TRANSLATE_NOOP("Settings", "Start at login"),
     .option = QT_TRANSLATE_NOOP("Settings", "Start Vantrel when I log in"),
     .hint =
         QT_TRANSLATE_NOOP("Settings",
                           "Vantrel starts hidden in the tray, so the daily run happens without "
                           "you opening it.")},
    {.key = "uploadTitle",
     .member = &Config::uploadTitle,
     .byDefault = "{title}",
     .pass = CheckPass::account,
     .onlyWhen = &Config::autoUpload,
     .check = checkTemplate,
     .group = SettingsGroup::youTube,
     .control = Control::checkedText,
     .name = "uploadTitle",
     .field = "uploadTitle",
     .what = "video title",
     .label = QT_TRANSLATE_NOOP("Settings", "Video title"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "{title} is the stream's title on Twitch, {date} the day it was "
                               "streamed, {channel} your channel, {game} the first game played; "
                               "{id} and {file} name the VOD and the finished video.")},
    {.key = "uploadDescription",
     .member = &Config::uploadDescription,
     .byDefault = "Streamed live on {date} on twitch.tv/{channel}\n\n{chapters}",
     .formerDefault = "Streamed live on {date} on twitch.tv/{channel}",
     .pass = CheckPass::account,
     .onlyWhen = &Config::autoUpload,
     .check = checkTemplate,
     .group = SettingsGroup::youTube,
     .control = Control::checkedText,
     .name = "uploadDescription",
     .field = "uploadDescription",
     .what = "video description",
     .label = QT_TRANSLATE_NOOP("Settings", "Description"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "Shown under the video. The same placeholders as in the title, "
                               "and {chapters}: YouTube's chapter lines for the games played.")},
    {.key = "trayNoticeShown", .member = &Config::trayNoticeShown, .byDefault = false},
    {.key = "uploadCategory",
     .member = &Config::uploadCategory,
     .byDefault = int64_t{20},
     .pass = CheckPass::numbers,
     .onlyWhen = &Config::autoUpload,
     .choices = youTubeCategories,
     .check = checkCategory,
     .group = SettingsGroup::youTube,
     .control = Control::choice,
     .name = "uploadCategory",
     .field = "uploadCategory",
     .what = "upload category",
     .label = QT_TRANSLATE_NOOP("Settings", "Category"),
     .hint = QT_TRANSLATE_NOOP("Settings", "The category YouTube files every video under.")},
    {.key = "madeForKids",
     .member = &Config::madeForKids,
     .byDefault = false,
     .group = SettingsGroup::youTube,
     .control = Control::flag,
     .name = "madeForKids",
     .label = QT_TRANSLATE_NOOP("Settings", "Audience"),
     .option = QT_TRANSLATE_NOOP("Settings", "The videos are made for kids"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "YouTube asks this of every video; on videos made for kids it "
                               "turns off comments and personalized ads.")},
    {.key = "uploadThumbnail",
     .member = &Config::uploadThumbnail,
     .byDefault = true,
     .group = SettingsGroup::youTube,
     .control = Control::flag,
     .name = "uploadThumbnail",
     .label = QT_TRANSLATE_NOOP("Settings", "Thumbnail"),
     .option = QT_TRANSLATE_NOOP("Settings", "Set a thumbnail from the stream"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "A picture of the stream a few seconds after its start. YouTube "
                               "takes it only from a verified account.")},
    {.key = "publishDelayHours",
     .member = &Config::publishDelayHours,
     .byDefault = int64_t{0},
     .pass = CheckPass::numbers,
     .onlyWhen = &Config::autoUpload,
     .range = &publishDelayRange,
     .group = SettingsGroup::youTube,
     .control = Control::wholeNumber,
     .name = "publishDelay",
     .field = "publishDelay",
     .what = "publish delay",
     .label = QT_TRANSLATE_NOOP("Settings", "Publish after"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "0 keeps every video private. Otherwise YouTube makes the video "
                               "public by itself this many hours after its upload, up to 720 "
                               "(30 days).")},
    {.key = "downloadConnections",
     .member = &Config::downloadConnections,
     .byDefault = int64_t{4},
     .pass = CheckPass::numbers,
     .range = &connectionsRange,
     .group = SettingsGroup::advanced,
     .control = Control::wholeNumber,
     .name = "downloadConnections",
     .field = "downloadConnections",
     .what = "download connections",
     .label = QT_TRANSLATE_NOOP("Settings", "Download connections"),
     .hint = QT_TRANSLATE_NOOP("Settings",
                               "How many pieces of a VOD are fetched at once. More is faster "
                               "until your internet connection is full; 1 fetches one piece at a "
                               "time.")},
}};

// The pointer returned is into settingRows, so it stays valid for the whole program and must not
// be deleted.
const Setting* settingOf(const SettingMember& member) {
  // Comparing the variants compares the kind of member first and then the member pointer, so an
  // int64_t member cannot be mistaken for a bool one. The search is linear, which is cheap for a
  // table this short.
  const auto it = std::find_if(settingRows.begin(), settingRows.end(),
                               [&](const Setting& row) { return row.member == member; });
  return it != settingRows.end() ? &*it : nullptr;
}

// For an empty intro file the result is one problem carrying featureIntro while the intro is on,
// and no problem while it is off, unless `evenWhenOff` is set. An empty list means that nothing
// was found wrong, or that the row was not looked at.
std::vector<Problem> problemsOf(const Setting& row, const Config& cfg, bool evenWhenOff) {
  // Found through the switch's row, not this one: the scan window row has no feature of its own
  // and gets featureCut from the cutEnabled row. A row without a switch gets featureNone.
  const Feature& feature =
      row.onlyWhen != nullptr ? *settingOf(row.onlyWhen)->feature : featureNone;
  if (row.onlyWhen != nullptr && !(cfg.*row.onlyWhen) && !evenWhenOff) {
    return {};
  }
  // An empty text returns at once, so that the user gets "intro file is not set" and not also a
  // complaint from the check that a file with no name does not exist. `missing` is tested first
  // because textOf throws for a row that is not text.
  if (row.missing != nullptr && textOf(cfg, row).empty()) {
    return {{row.missing, fieldOf(row), feature}};
  }
  std::vector<Problem> out;
  // A failed range does not end the function; a row with both a range and a check can report both.
  if (row.range != nullptr && !inRange(*row.range, numberOf(cfg, row))) {
    out.push_back({betweenText(row, ""), fieldOf(row), featureNone});
  }
  if (row.check != nullptr) {
    row.check(cfg, row, out);
  }
  // The check functions know nothing of switches and push featureNone, so the right feature is set
  // here for all problems at once. A new check therefore need not care about it, and any feature
  // it sets itself is overwritten.
  for (Problem& p : out) {
    p.feature = feature;
  }
  return out;
}

// Refuses only infinity and NaN. A finite number outside the limits passes: 5 for the scene
// threshold is accepted here and left for problemsOf to report.
Result<void> requireFinite(const Setting& row, double value) {
  if (std::isfinite(value)) {
    return {};
  }
  // betweenText dereferences the range, so a row without one gets the plainer message below.
  if (row.range != nullptr) {
    return Unexpected(Error(betweenText(row, "a number ")));
  }
  return Unexpected(errorf("{} must be a finite number", row.what));
}

}  // namespace vantrel
