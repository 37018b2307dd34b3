/*
 * Reads, writes and checks the program's settings. One table ties each JSON key to a field of
 * Config: decoding looks keys up in it and encoding walks it from top to bottom, so both use the
 * same names and types. Loading goes from a size-limited read through decoding over the defaults
 * to the version check, and fails at the first step that does. Ranges, folders and templates are
 * not checked on that path: problems() does that on a record in memory, so a file can load well
 * and still have problems to show. The folder checks look at the disk, so ensureFolders has to run
 * before them where the folders may not exist yet.
 */
#include "app/config.h"
#include "app/config_internal.h"

#include <QString>

#include <algorithm>
#include <array>
#include <limits>
#include <variant>

#include "app/json.h"
#include "app/text.h"
#include "app/upload_template.h"

namespace vantrel {

const Error errConfigOutdated("config file is from another version");
const Error errConfigDamaged("config file is damaged");

// Compares whole features, so one that is none of the three falls through to its raw name; for
// featureNone that is the empty string.
std::string Feature::label() const {
  if (*this == featureCut) {
    return "the cut";
  }
  if (*this == featureIntro) {
    return "the intro";
  }
  if (*this == featureUploads) {
    return "automatic uploads";
  }
  return name;
}

// Fields not assigned here keep the initializers of Config, such as notify = true and
// keepFinalDays = 0. The result does not pass problems() yet: the channel is empty, and the intro
// is on without a file.
Config defaultConfig(const fs::path& dataFolder) {
  Config c;
  c.version = configVersion;
  c.dailyRunTime = "8:00 AM";
  c.cutEnabled = true;
  c.scanWindowMinutes = 30;
  c.sceneThreshold = 0.4;
  c.cutBackoffSeconds = 5;
  c.introEnabled = true;
  c.outputDir = pathToUtf8(dataFolder / "output");
  c.workDir = pathToUtf8(dataFolder / "work");
  c.ytdlpPath = "yt-dlp";
  c.ffmpegPath = "ffmpeg";
  c.ffprobePath = "ffprobe";
  c.uploadTitle = "{title}";
  c.uploadDescription = "Streamed live on {date} on twitch.tv/{channel}";
  return c;
}

namespace {

using Json = nlohmann::ordered_json;
using Member =
    std::variant<int64_t Config::*, double Config::*, bool Config::*, std::string Config::*>;

// The type of the member pointer selects the conversion in both assign() and encode(), so a new
// setting of one of the four types needs only a field, a row in the table and a larger array size.
struct Key {
  const char* name;
  Member member;
};

// The file's keys in their fixed order.
const std::array<Key, 26> keys{{
    {"version", &Config::version},
    {"channel", &Config::channel},
    {"dailyRunTime", &Config::dailyRunTime},
    {"cutEnabled", &Config::cutEnabled},
    {"scanWindowMinutes", &Config::scanWindowMinutes},
    {"sceneThreshold", &Config::sceneThreshold},
    {"cutBackoffSeconds", &Config::cutBackoffSeconds},
    {"introEnabled", &Config::introEnabled},
    {"introFile", &Config::introFile},
    {"outputDir", &Config::outputDir},
    {"workDir", &Config::workDir},
    {"ytdlpPath", &Config::ytdlpPath},
    {"ffmpegPath", &Config::ffmpegPath},
    {"ffprobePath", &Config::ffprobePath},
    {"devMode", &Config::devMode},
    {"quitOnClose", &Config::quitOnClose},
    {"keepFinalDays", &Config::keepFinalDays},
    {"autoUpload", &Config::autoUpload},
    {"youtubeClientId", &Config::youTubeClientId},
    {"youtubeClientSecret", &Config::youTubeClientSecret},
    {"setupDone", &Config::setupDone},
    {"notify", &Config::notify},
    {"startAtLogin", &Config::startAtLogin},
    {"uploadTitle", &Config::uploadTitle},
    {"uploadDescription", &Config::uploadDescription},
    {"trayNoticeShown", &Config::trayNoticeShown},
}};

// Returns a pointer into `keys`, from which callers compute the setting's index, or null for an
// unknown name. The loop goes on after a match that ignores letter case, because a later row may
// match exactly, and that one wins.
const Key* findKey(const std::string& name) {
  const Key* folded = nullptr;
  const std::string lower = asciiLower(name);
  for (const Key& k : keys) {
    if (name == k.name) {
      return &k;
    }
    if (folded == nullptr && asciiLower(k.name) == lower) {
      folded = &k;
    }
  }
  return folded;
}

// Both integer kinds share one wording, since the parser's split into signed and unsigned means
// nothing to a user.
const char* typeName(const Json& v) {
  switch (v.type()) {
    case Json::value_t::string:
      return "a string";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return "an integer";
    case Json::value_t::number_float:
      return "a fractional number";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    default:
      return "null";
  }
}

// Sets one field from a JSON value; null leaves the field as it is.
Result<void> assign(Config& cfg, const Key& key, const Json& v) {
  if (v.is_null()) {
    return {};
  }
  // The message gives the key and the type found but not the value, so a client secret written
  // with the wrong type is not repeated in an error.
  auto wrongType = [&](const char* want) {
    return Unexpected(
        errorf("value of {} must be {}, not {}", quoted(key.name), want, typeName(v)));
  };
  // T is the type of the field that the table row points to. The branches have to be `if
  // constexpr`, because each assignment compiles only for its own field type.
  return std::visit(
      [&](auto member) -> Result<void> {
        using T = std::remove_reference_t<decltype(cfg.*member)>;
        if constexpr (std::is_same_v<T, int64_t>) {
          if (v.is_number_unsigned()) {
            // The JSON library stores a non-negative integer as unsigned. Without this check the
            // cast would turn 9223372036854775808, one above the largest int64_t, into a negative
            // number.
            if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
              return Unexpected(errorf("value of {} is out of range", quoted(key.name)));
            }
            cfg.*member = static_cast<int64_t>(v.get<uint64_t>());
            return {};
          }
          if (v.is_number_integer()) {  // true for unsigned numbers too, so checked second
            cfg.*member = v.get<int64_t>();
            return {};
          }
          // A number written with a fraction ends here even if it is whole: 30.0 is a float to the
          // parser and is refused, not rounded.
          return wrongType("an integer");
        } else if constexpr (std::is_same_v<T, double>) {
          // Integers are accepted as well, so a threshold written as 1 decodes to 1.0 and is left
          // for problems() to judge.
          if (!v.is_number()) {
            return wrongType("a number");
          }
          cfg.*member = v.get<double>();
          return {};
        } else if constexpr (std::is_same_v<T, bool>) {
          if (!v.is_boolean()) {
            return wrongType("a boolean");
          }
          cfg.*member = v.get<bool>();
          return {};
        } else {
          if (!v.is_string()) {
            return wrongType("a string");
          }
          cfg.*member = v.get<std::string>();
          return {};
        }
      },
      key.member);
}

// A key of the file passed over for another spelling of the same setting.
struct IgnoredKey {
  std::string name;
  std::string used;  // the key read instead
};

// Which of the file's keys sets each setting: among spellings that differ only in letter case,
// the exact one, else the first in the file.
std::array<const std::string*, keys.size()> chooseKeys(const Json& doc) {
  // Runs parallel to `keys`: slot i belongs to row i and stays null if the file does not have that
  // setting. The pointers refer to key strings inside `doc`, so they are valid only while it lives
  // unchanged.
  std::array<const std::string*, keys.size()> chosen{};
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (const Key* key = findKey(it.key())) {
      const std::string*& slot = chosen[static_cast<size_t>(key - keys.data())];
      // With "NOTIFY", "Notify" and "notify" in this order, the first takes the empty slot, the
      // second finds it taken, and the third replaces it as the exact spelling.
      if (slot == nullptr || it.key() == key->name) {
        slot = &it.key();
      }
    }
  }
  return chosen;
}

Result<Config> decode(const std::string& data, const fs::path& dataFolder,
                      std::vector<IgnoredKey>& ignored) {
  Config cfg = defaultConfig(dataFolder);
  // The default record carries the current version. Reset to 0, a file without a "version" key is
  // seen as outdated by loadConfig instead of passing as current.
  cfg.version = 0;
  ASSIGN_OR_RETURN(auto parsed, parseJson(data));
  const Json& doc = parsed;
  // A document that is just null counts as one without keys: the defaults, with version 0.
  if (doc.is_null()) {
    return cfg;
  }
  if (!doc.is_object()) {
    return Unexpected(errorf("the settings must be a JSON object, not {}", typeName(doc)));
  }
  const auto chosen = chooseKeys(doc);
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const Key* key = findKey(it.key());
    // Unknown keys are skipped without an error or a log line, so extra entries do not stop a file
    // from loading.
    if (key == nullptr) {
      continue;
    }
    const std::string* used = chosen[static_cast<size_t>(key - keys.data())];
    // Compares addresses, not text: both passes walk the same `doc`, so the chosen key is the very
    // string that chooseKeys pointed at. The value of a key passed over is not looked at, and a
    // wrong type there is no error.
    if (used != &it.key()) {
      ignored.push_back({it.key(), *used});
      continue;
    }
    RETURN_IF_ERROR(assign(cfg, *key, it.value()));
  }
  return cfg;
}

}  // namespace

// Leaves the version unchecked and drops the list of ignored keys; loadConfig handles both.
Result<Config> decodeConfig(std::string_view data, const fs::path& dataFolder) {
  std::vector<IgnoredKey> ignored;
  return decode(std::string(data), dataFolder, ignored);
}

Result<Config> loadConfig(const fs::path& path, const fs::path& dataFolder, const LogFunc& logf) {
  if (path.empty()) {
    return Unexpected(Error("config path is empty"));
  }
  auto data = readFile(path, maxConfigBytes);
  if (!data) {
    std::error_code ec;
    // Sorts a failed read into two cases. A file above the limit of 1048576 bytes is reported as
    // damaged; for anything else, including a size that cannot be determined, the read error is
    // passed on as it is.
    if (const auto size = fs::file_size(path, ec); !ec && size > maxConfigBytes) {
      return Unexpected(wrapf(errConfigDamaged, "{}", data.error()));
    }
    return Unexpected(data.error());
  }
  std::vector<IgnoredKey> ignored;
  auto cfg = decode(*data, dataFolder, ignored);
  if (!cfg) {
    return Unexpected(wrapf(errConfigDamaged, "parse {}: {}", pathToUtf8(path), cfg.error()));
  }
  // Runs after decoding, so a file of another version that also holds a wrong type is reported as
  // damaged, not as outdated.
  if (cfg->version != configVersion) {
    return Unexpected(wrapf(errConfigOutdated, "{}: {} (found {}, this build writes {})",
                            pathToUtf8(path), errConfigOutdated, cfg->version, configVersion));
  }
  // The names are known keys in another letter case, so they hold nothing of the user's.
  for (const IgnoredKey& key : ignored) {
    if (logf) {
      logf(fmt::format("{}: ignored the key {}, which differs from {} only in letter case",
                       pathToUtf8(path), quoted(key.name), quoted(key.used)));
    }
  }
  return cfg;
}

Result<std::string> Config::encode() const {
  // Works on a copy, so the secret stays in this record while the file gets an empty string for
  // its key. Clearing the flag in the copy is what ends the recursion after one step.
  if (clientSecretInStore) {
    Config kept = *this;
    kept.clientSecretInStore = false;
    kept.youTubeClientSecret.clear();
    return kept.encode();
  }
  std::string out = "{\n";
  for (size_t i = 0; i < keys.size(); ++i) {
    out += "  ";
    out += jsonQuote(keys[i].name);
    out += ": ";
    auto value = std::visit(
        [this](auto member) -> Result<std::string> {
          using T = std::remove_cvref_t<decltype(this->*member)>;
          if constexpr (std::is_same_v<T, int64_t>) {
            return std::to_string(this->*member);
          } else if constexpr (std::is_same_v<T, double>) {
            return jsonNumber(this->*member);
          } else if constexpr (std::is_same_v<T, bool>) {
            return std::string(this->*member ? "true" : "false");
          } else {
            return jsonQuote(this->*member);
          }
        },
        keys[i].member);
    if (!value) {
      return Unexpected(value.error());
    }
    out += *value;
    // JSON allows no comma after the last member, so the final row gets only the line feed.
    out += i + 1 < keys.size() ? ",\n" : "\n";
  }
  out += "}\n";
  return out;
}

Result<void> Config::save(const fs::path& path) const {
  if (path.empty()) {
    return Unexpected(Error("config path is empty"));
  }
  // The whole text is built before the file is touched; if encoding fails, whatever was saved
  // before stays in place.
  ASSIGN_OR_RETURN(auto data, encode());
  return writeFileAtomic(path, data, fs::perms::owner_read | fs::perms::owner_write);
}

// Accepts one or two hour digits, a colon, two minute digits, at least one space and AM or PM in
// either letter case. For example, " 8:05 pm " is trimmed and raised to "8:05 PM" and gives hour
// 20, minute 5.
Result<TimeOfDay> parseRunTime(std::string_view text) {
  const std::string s = asciiUpper(trimSpace(text));
  auto bad = [&] {
    return Unexpected(errorf("bad run time {}, use a 12-hour time like 8:00 PM", quoted(text)));
  };
  // Checks the bounds itself, so the parser may ask about positions past the end of a short text.
  auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  size_t i = 0;
  int hour = 0;
  // Stops after two digits, which keeps the number small; in "123:00" the next character is then
  // "3" instead of a colon, and the text is refused.
  while (digit(i) && i < 2) {
    hour = hour * 10 + (s[i] - '0');
    ++i;
  }
  if (i == 0 || i >= s.size() || s[i] != ':' || hour > 12) {
    return bad();
  }
  ++i;
  if (!digit(i) || !digit(i + 1)) {
    return bad();
  }
  const int minute = (s[i] - '0') * 10 + (s[i + 1] - '0');
  i += 2;
  if (minute > 59) {
    return bad();
  }
  const size_t blanks = i;
  while (i < s.size() && s[i] == ' ') {
    ++i;
  }
  // The space is required: "8:00PM" is refused.
  if (i == blanks) {
    return bad();
  }
  const std::string_view half = std::string_view(s).substr(i);
  // Compares everything that is left, so text after the half of the day is refused too.
  if (half != "AM" && half != "PM") {
    return bad();
  }
  // On a 12-hour clock 12 comes before 1, so it has to become 0 first: 12:30 AM gives hour 0, and
  // 12:30 PM gives 0 + 12 = 12.
  hour %= 12;
  if (half == "PM") {
    hour += 12;
  }
  return TimeOfDay{hour, minute};
}

// Follows symbolic links and accepts anything that exists and is not a folder. A path whose status
// cannot be read counts as missing.
bool fileExists(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

namespace {

// Returns no problem or one. A folder that cannot be examined gets the same text as one that is
// missing, since is_directory is false in both cases.
std::vector<Problem> requireDir(std::string_view label, const std::string& path,
                                const Field& field) {
  if (path.empty()) {
    return {{fmt::format("{} is not set", label), field, featureNone}};
  }
  std::error_code ec;
  if (!fs::is_directory(pathFromUtf8(path), ec)) {
    return {{fmt::format("{} is not a folder: {}", label, path), field, featureNone}};
  }
  return {};
}

}  // namespace

bool isTwitchLogin(std::string_view name) {
  return !name.empty() && name.size() <= 25 && std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

Result<void> requireTwitchLogin(std::string_view channel) {
  if (isTwitchLogin(channel)) {
    return {};
  }
  return Unexpected(
      errorf("channel name {} is not valid: a Twitch channel name has 1 to 25 letters, digits or "
             "underscores",
             quoted(channel)));
}

// Scheme and host are matched on a lowercase copy, while the result is cut from the text as typed.
// Text without a known host followed by a slash comes back whole, including any scheme.
std::string normalizeChannel(std::string_view typed) {
  const std::string_view text = trimSpace(typed);
  const std::string lower = asciiLower(text);
  std::string_view rest = lower;
  for (const std::string_view scheme : {"https://", "http://"}) {
    if (rest.starts_with(scheme)) {
      rest.remove_prefix(scheme.size());
      break;
    }
  }
  for (const std::string_view host : {"www.twitch.tv/", "m.twitch.tv/", "twitch.tv/"}) {
    if (rest.starts_with(host)) {
      // Both strings end alike, so the length of `rest` gives the position in `text`. For
      // "Twitch.tv/SomeName/videos", 25 characters long, 15 are left after the host; 25 - 15 = 10
      // is where "SomeName/videos" starts, and the cut at the slash leaves "SomeName". This relies
      // on lowering the case not changing the length.
      rest.remove_prefix(host.size());
      // The name keeps the letter case it was given in; what follows it is dropped.
      const std::string_view name = text.substr(text.size() - rest.size());
      return std::string(name.substr(0, name.find_first_of("/?#")));
    }
  }
  return std::string(text);
}

namespace {

// The folder as the file system will reach it; the lexical form where it cannot tell.
fs::path resolvedFolder(const std::string& dir) {
  std::error_code ec;
  fs::path p = fs::absolute(pathFromUtf8(dir), ec);
  if (ec) {
    p = pathFromUtf8(dir);
  }
  // Resolves symbolic links in the part of the path that exists and keeps the rest, so two
  // spellings of one folder compare equal and a folder not yet made can still be compared.
  fs::path resolved = fs::weakly_canonical(p, ec);
  p = ec ? p.lexically_normal() : resolved.lexically_normal();
  // A trailing slash leaves an empty last part. Kept, it would be one part more to match, and
  // "/a/b" would not count as the same folder as "/a/b/".
  if (!p.has_filename() && p != p.root_path()) {
    p = p.parent_path();  // "/a/b/" is "/a/b"
  }
  return p;
}

// Compares one path component. Where letter case is ignored it goes through QString, which also
// folds letters outside ASCII.
bool samePart(const fs::path& a, const fs::path& b) {
#if defined(_WIN32) || defined(__APPLE__)
  // These file systems ignore letter case by default.
  return QString::fromStdString(pathToUtf8(a))
             .compare(QString::fromStdString(pathToUtf8(b)), Qt::CaseInsensitive) == 0;
#else
  return a == b;
#endif
}

// True when `inner` names `outer` or a folder inside it, letter case ignored where the file system
// ignores it.
bool isSameOrInside(const std::string& inner, const std::string& outer) {
  const fs::path in = resolvedFolder(inner);
  const fs::path out = resolvedFolder(outer);
  auto it = in.begin();
  for (const auto& part : out) {
    // Goes part by part instead of comparing text, so "/data/work2" is not taken to be inside
    // "/data/work". If `outer` runs out first, everything matched and `inner` is the same folder
    // or below it.
    if (it == in.end() || !samePart(*it, part)) {
      return false;
    }
    ++it;
  }
  return true;
}

void validateAccount(const Config& c, std::vector<Problem>& out) {
  if (c.channel.empty()) {
    out.push_back({"channel is not set", fieldChannel, featureNone});
  } else if (auto login = requireTwitchLogin(c.channel); !login) {
    out.push_back({login.error().text(), fieldChannel, featureNone});
  }
  // Only success matters here; the parser's own message is replaced by a fixed text that does not
  // quote the setting.
  if (!parseRunTime(c.dailyRunTime)) {
    out.push_back({"daily run time must look like 8:00 PM", fieldRunTime, featureNone});
  }
  if (c.autoUpload && c.youTubeClientId.empty()) {
    out.push_back(
        {"automatic uploads need a YouTube client ID", fieldYouTubeClientID, featureUploads});
  }
  // Looks at the record alone, so a secret kept in the system's store must have been filled in
  // before this check, whatever clientSecretInStore says.
  if (c.autoUpload && c.youTubeClientSecret.empty()) {
    out.push_back({"automatic uploads need a YouTube client secret", fieldYouTubeClientSecret,
                   featureUploads});
  }
  if (c.autoUpload) {
    // Only uploads use the templates: switched off, a bad one stops no run.
    const auto checkTemplate = [&](const char* what, const std::string& text, const Field& field) {
      if (auto checked = checkUploadTemplate(what, text); !checked) {
        out.push_back({checked.error().text(), field, featureUploads});
      }
    };
    checkTemplate("video title", c.uploadTitle, fieldUploadTitle);
    checkTemplate("video description", c.uploadDescription, fieldUploadDescription);
  }
}

// The three cut settings are checked only while the cut is on and carry featureCut, so switching
// it off clears their problems. The number of days to keep is checked in any case and belongs to
// no feature.
void validateNumbers(const Config& c, std::vector<Problem>& out) {
  if (c.cutEnabled &&
      (c.scanWindowMinutes < scanWindowMinutesMin || c.scanWindowMinutes > scanWindowMinutesMax)) {
    out.push_back({fmt::format("scan window must be between {} and {} minutes",
                               scanWindowMinutesMin, scanWindowMinutesMax),
                   fieldScanWindow, featureCut});
  }
  // Written so that NaN, which fails every comparison, is a problem too.
  if (c.cutEnabled && !(c.sceneThreshold > 0 && c.sceneThreshold < 1)) {
    out.push_back({"scene threshold must be between 0 and 1", fieldThreshold, featureCut});
  }
  if (c.cutEnabled && (c.cutBackoffSeconds < 0 || c.cutBackoffSeconds > cutBackoffSecondsMax)) {
    out.push_back(
        {fmt::format("cut backoff must be between 0 and {} seconds", cutBackoffSecondsMax),
         fieldBackoff, featureCut});
  }
  if (c.keepFinalDays < 0 || c.keepFinalDays > keepFinalDaysMax) {
    out.push_back({fmt::format("keep finished days must be between 0 and {}", keepFinalDaysMax),
                   fieldKeepDays, featureNone});
  }
}

// Finished videos must never share a folder with downloads and work files, which are removed.
void validateFolderOverlap(const Config& c, std::vector<Problem>& out) {
  // An unset folder is already reported by requireDir and has no location to compare.
  if (c.outputDir.empty() || c.workDir.empty()) {
    return;
  }
  // Each folder being inside the other is possible only if they are the same one, hence the test
  // for both first. The problem points at the folder that lies inside the other, or at the output
  // folder when they are equal.
  const bool outputInWork = isSameOrInside(c.outputDir, c.workDir);
  const bool workInOutput = isSameOrInside(c.workDir, c.outputDir);
  if (outputInWork && workInOutput) {
    out.push_back({fmt::format("output folder {} and work folder {} are the same folder; keep the "
                               "two apart",
                               c.outputDir, c.workDir),
                   fieldOutputDir, featureNone});
  } else if (outputInWork) {
    out.push_back({fmt::format("output folder {} is inside the work folder {}; keep the two apart",
                               c.outputDir, c.workDir),
                   fieldOutputDir, featureNone});
  } else if (workInOutput) {
    out.push_back({fmt::format("work folder {} is inside the output folder {}; keep the two apart",
                               c.workDir, c.outputDir),
                   fieldWorkDir, featureNone});
  }
}

void validatePaths(const Config& c, std::vector<Problem>& out) {
  // The two cases exclude each other, so a missing intro gives one problem, not two.
  if (c.introEnabled && c.introFile.empty()) {
    out.push_back({"intro file is not set", fieldIntroFile, featureIntro});
  } else if (c.introEnabled && !fileExists(pathFromUtf8(c.introFile))) {
    out.push_back({"intro file does not exist: " + c.introFile, fieldIntroFile, featureIntro});
  }
  for (auto& p : requireDir("output folder", c.outputDir, fieldOutputDir)) {
    out.push_back(std::move(p));
  }
  for (auto& p : requireDir("work folder", c.workDir, fieldWorkDir)) {
    out.push_back(std::move(p));
  }
  validateFolderOverlap(c, out);
  // The tools are only required to be set. Their defaults are bare names like "ffmpeg", which need
  // not exist as files relative to the current folder.
  if (c.ytdlpPath.empty()) {
    out.push_back({"yt-dlp path is not set", fieldYtdlp, featureNone});
  }
  if (c.ffmpegPath.empty()) {
    out.push_back({"ffmpeg path is not set", fieldFfmpeg, featureNone});
  }
  if (c.ffprobePath.empty()) {
    out.push_back({"ffprobe path is not set", fieldFfprobe, featureNone});
  }
}

}  // namespace

// An empty list means that the settings are fit to use. The order is fixed: account, numbers, then
// paths.
std::vector<Problem> Config::problems() const {
  std::vector<Problem> out;
  validateAccount(*this, out);
  validateNumbers(*this, out);
  validatePaths(*this, out);
  return out;
}

// The same findings as text only. Moving the strings out is fine because problems() builds a new
// list on each call.
std::vector<std::string> Config::validate() const {
  std::vector<std::string> out;
  for (auto& p : problems()) {
    out.push_back(std::move(p.text));
  }
  return out;
}

// Creates the output folder first and stops at the first failure, so the work folder may then be
// left unmade. An empty setting is skipped without an error, as problems() reports it.
Result<void> ensureFolders(const Config& cfg) {
  for (const std::string* dir : {&cfg.outputDir, &cfg.workDir}) {
    if (dir->empty()) {
      continue;
    }
    if (auto r = makeDirAll(pathFromUtf8(*dir), fs::perms::owner_all); !r) {
      return r;
    }
  }
  return {};
}

}  // namespace vantrel
