/*
 * Moves settings between Config and JSON text by walking settingRows, where a row ties a key to a
 * member pointer and std::visit picks the handling by that member's type. Loading starts from
 * defaultConfig, lays the file's values over it and only then compares the version; saving runs
 * the same rows the other way through encode(). The checks also go row by row, in passes. The rest
 * parses the run time, cleans up and checks channel names, and creates the configured folders.
 */
#include "app/config.h"
#include "app/config_internal.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <limits>
#include <variant>

#include "app/json.h"
#include "app/settings_table.h"
#include "app/text.h"

namespace vantrel {

const Error errConfigOutdated("config file is from another version");
const Error errConfigDamaged("config file is damaged");

// A feature without a phrase of its own comes back as its raw name.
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

Config defaultConfig(const fs::path& dataFolder, const fs::path& outputFolder) {
  Config c;
  for (const Setting& row : settingRows) {
    std::visit(
        [&](auto member) {
          using T = std::remove_cvref_t<decltype(c.*member)>;
          if constexpr (std::is_same_v<T, std::string>) {
            // std::get throws when a row's default is of another type than its member, so the two
            // must be kept in step in the table.
            const std::string text(std::get<std::string_view>(row.byDefault));
            // A default marked inDataFolder is stored relative and joined here, so "work" becomes
            // the path of "work" inside dataFolder.
            c.*member = row.inDataFolder ? pathToUtf8(dataFolder / pathFromUtf8(text)) : text;
          } else {
            c.*member = std::get<T>(row.byDefault);
          }
        },
        row.member);
  }
  // Comes after the loop, which has already filled outputDir from its row and would otherwise
  // overwrite the caller's folder.
  if (!outputFolder.empty()) {
    c.outputDir = pathToUtf8(outputFolder);
  }
  return c;
}

namespace {

using Json = nlohmann::ordered_json;

// An exact match wins even when an earlier row matched by letter case alone; without one, the
// first such row is returned, or null for an unknown key. The result points into settingRows, and
// callers subtract its start to get an index.
const Setting* findKey(const std::string& name) {
  const Setting* folded = nullptr;
  const std::string lower = asciiLower(name);
  for (const Setting& row : settingRows) {
    if (name == row.key) {
      return &row;
    }
    if (folded == nullptr && asciiLower(row.key) == lower) {
      folded = &row;
    }
  }
  return folded;
}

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
    // Takes in the remaining JSON types as well as null itself.
    default:
      return "null";
  }
}

// Sets one field from a JSON value; null leaves the field as it is.
Result<void> assign(Config& cfg, const Setting& key, const Json& v) {
  if (v.is_null()) {
    return {};
  }
  auto wrongType = [&](const char* want) {
    return Unexpected(errorf("value of {} must be {}, not {}", quoted(key.key), want, typeName(v)));
  };
  return std::visit(
      [&](auto member) -> Result<void> {
        using T = std::remove_reference_t<decltype(cfg.*member)>;
        if constexpr (std::is_same_v<T, int64_t>) {
          // Tested first because a large unsigned value would wrap when read as signed:
          // 9223372036854775808 is one above the int64_t maximum and is refused here, while -5 is
          // not unsigned and falls to the next branch.
          if (v.is_number_unsigned()) {
            if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
              return Unexpected(errorf("value of {} is out of range", quoted(key.key)));
            }
            cfg.*member = static_cast<int64_t>(v.get<uint64_t>());
            return {};
          }
          if (v.is_number_integer()) {  // true for unsigned numbers too, so checked second
            cfg.*member = v.get<int64_t>();
            return {};
          }
          return wrongType("an integer");
        } else if constexpr (std::is_same_v<T, double>) {
          // Whole numbers pass too, so 3 is read as 3.0.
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
std::array<const std::string*, settingRows.size()> chooseKeys(const Json& doc) {
  // The slots run parallel to settingRows and point at key strings inside `doc`, so they hold only
  // while `doc` lives unchanged. A slot stays null when the file lacks that setting.
  std::array<const std::string*, settingRows.size()> chosen{};
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (const Setting* key = findKey(it.key())) {
      const std::string*& slot = chosen[static_cast<size_t>(key - settingRows.data())];
      // For a row keyed "channel", a file with "Channel" and then "channel" fills the slot with
      // the first and replaces it with the second; a later "CHANNEL" changes nothing.
      if (slot == nullptr || it.key() == key->key) {
        slot = &it.key();
      }
    }
  }
  return chosen;
}

Result<Config> decode(const std::string& data, const fs::path& dataFolder,
                      std::vector<IgnoredKey>& ignored) {
  Config cfg = defaultConfig(dataFolder);
  // Clears the default version, so a file that names none is seen as version 0 and loadConfig
  // refuses it as outdated.
  cfg.version = 0;
  ASSIGN_OR_RETURN(auto parsed, parseJson(data));
  const Json& doc = parsed;
  // A bare null counts as a file with no keys: the defaults come back with version 0.
  if (doc.is_null()) {
    return cfg;
  }
  if (!doc.is_object()) {
    return Unexpected(errorf("the settings must be a JSON object, not {}", typeName(doc)));
  }
  const auto chosen = chooseKeys(doc);
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    const Setting* key = findKey(it.key());
    // Unknown keys are skipped without an error and are not recorded in `ignored`.
    if (key == nullptr) {
      continue;
    }
    const std::string* used = chosen[static_cast<size_t>(key - settingRows.data())];
    // Compares addresses, not text: `chosen` points at the keys of this same document, so only the
    // chosen entry itself matches.
    if (used != &it.key()) {
      ignored.push_back({it.key(), *used});
      continue;
    }
    // A string equal to the row's former default is treated as if the key were absent, even if the
    // user typed it in.
    if (key->formerDefault != nullptr && it.value() == key->formerDefault) {
      continue;  // today's default stays
    }
    RETURN_IF_ERROR(assign(cfg, *key, it.value()));
  }
  return cfg;
}

}  // namespace

// Drops the list of ignored keys and leaves the version unchecked; loadConfig does both jobs for
// real files.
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
    // Tells a file that is too large, which counts as damaged, from one that could not be read. If
    // the size cannot be had either, the read error is returned unchanged.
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
  // Older and newer versions are refused alike. The values are decoded first, so a file of another
  // version that also holds a wrong type is reported as damaged, not outdated.
  if (cfg->version != configVersion) {
    return Unexpected(wrapf(errConfigOutdated, "{}: {} (found {}, this build writes {})",
                            pathToUtf8(path), errConfigOutdated, cfg->version, configVersion));
  }
  // The names are known keys in another letter case, so they hold nothing of the user's.
  for (const IgnoredKey& key : ignored) {
    // `logf` is empty by default, and calling an empty function would throw.
    if (logf) {
      logf(fmt::format("{}: ignored the key {}, which differs from {} only in letter case",
                       pathToUtf8(path), quoted(key.name), quoted(key.used)));
    }
  }
  return cfg;
}

Result<std::string> Config::encode() const {
  if (clientSecretInStore) {
    Config kept = *this;
    // Clearing the flag on the copy ends the recursion after one step; the secret in this record
    // stays as it is.
    kept.clientSecretInStore = false;
    kept.youTubeClientSecret.clear();
    return kept.encode();
  }
  std::string out = "{\n";
  for (const Setting& row : settingRows) {
    auto value = std::visit(
        [&](auto member) -> Result<std::string> {
          using T = std::remove_cvref_t<decltype(this->*member)>;
          if constexpr (std::is_same_v<T, int64_t>) {
            return std::to_string(this->*member);
          } else if constexpr (std::is_same_v<T, double>) {
            // JSON has no form for NaN or infinity, so such a value fails the whole encoding and
            // no partial text is returned.
            RETURN_IF_ERROR(requireFinite(row, this->*member));
            return jsonNumber(this->*member);
          } else if constexpr (std::is_same_v<T, bool>) {
            return std::string(this->*member ? "true" : "false");
          } else {
            return jsonQuote(this->*member);
          }
        },
        row.member);
    if (!value) {
      return Unexpected(value.error());
    }
    // JSON allows no comma after the last entry. `row` must stay a reference for this address
    // comparison to work.
    out += fmt::format("  {}: {}{}", jsonQuote(row.key), *value,
                       &row != &settingRows.back() ? ",\n" : "\n");
  }
  out += "}\n";
  return out;
}

Result<void> Config::save(const fs::path& path) const {
  if (path.empty()) {
    return Unexpected(Error("config path is empty"));
  }
  // Encoding comes first, so a record that cannot be encoded leaves the existing file untouched.
  ASSIGN_OR_RETURN(auto data, encode());
  return writeFileAtomic(path, data, fs::perms::owner_read | fs::perms::owner_write);
}

// Turns "8:05 pm" into hour 20, minute 5. Letter case and outer blanks don't matter, but the
// minutes need two digits and at least one space must stand before AM or PM.
Result<TimeOfDay> parseRunTime(std::string_view text) {
  const std::string s = asciiUpper(trimSpace(text));
  auto bad = [&] {
    return Unexpected(errorf("bad run time {}, use a 12-hour time like 8:00 PM", quoted(text)));
  };
  auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
  size_t i = 0;
  int hour = 0;
  // Stops after two digits, so in "123:00 PM" the third digit stands where the colon must be and
  // the text is refused.
  while (digit(i) && i < 2) {
    hour = hour * 10 + (s[i] - '0');
    ++i;
  }
  // Hour 0 is let through: "0:30 AM" gives 0:30.
  if (i == 0 || i >= s.size() || s[i] != ':' || hour > 12) {
    return bad();
  }
  ++i;
  // `digit` checks the bounds itself, so text that ends early, like "8:", is refused without
  // reading past the end.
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
  if (i == blanks) {
    return bad();
  }
  const std::string_view half = std::string_view(s).substr(i);
  // Compares all that is left, so anything after the AM or PM is refused.
  if (half != "AM" && half != "PM") {
    return bad();
  }
  // Makes 12 the start of its half: 12:15 AM becomes 0:15, and 12:15 PM becomes 0 and then 12
  // again.
  hour %= 12;
  if (half == "PM") {
    hour += 12;
  }
  return TimeOfDay{hour, minute};
}

// Links are followed, so one that leads nowhere counts as missing, as does a path whose status
// cannot be read.
bool fileExists(const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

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

std::string normalizeChannel(std::string_view typed) {
  const std::string_view text = trimSpace(typed);
  // Matching runs on this lowered copy, but the name is cut from `text` by counting from the end,
  // so lowering must not change the length.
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
      rest.remove_prefix(host.size());
      // The name keeps the letter case it was given in; what follows it is dropped.
      const std::string_view name = text.substr(text.size() - rest.size());
      // From "twitch.tv/Some_Name/videos" this takes "Some_Name". With no delimiter the whole rest
      // is the name, and with nothing after the host the result is empty, which isTwitchLogin
      // refuses.
      return std::string(name.substr(0, name.find_first_of("/?#")));
    }
  }
  return std::string(text);
}

std::vector<Problem> Config::problems() const {
  std::vector<Problem> out;
  // Fixes the order of the result: account problems, then numbers, then files, each in table
  // order. A new CheckPass value must be added here or its rows go unchecked.
  for (const CheckPass pass : {CheckPass::account, CheckPass::numbers, CheckPass::files}) {
    for (const Setting& row : settingRows) {
      if (row.pass == pass) {
        std::ranges::move(problemsOf(row, *this), std::back_inserter(out));
      }
    }
  }
  return out;
}

std::vector<std::string> Config::validate() const {
  std::vector<std::string> out;
  for (auto& p : problems()) {
    out.push_back(std::move(p.text));
  }
  return out;
}

// Creates the output folder before the work folder and stops at the first failure, so the output
// folder may already exist when an error is returned. Empty paths are skipped.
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
