#pragma once

// Every setting described once: its key in the file, its member, its default, its check, and
// how the Settings pane shows it. Reading and writing the file, the checks and the pane's rows
// all walk this table, so a new setting is one new row.

#include <array>
#include <span>
#include <string_view>
#include <variant>
#include <vector>

#include "app/config.h"

namespace vantrel {

using SettingMember =
    std::variant<int64_t Config::*, double Config::*, bool Config::*, std::string Config::*>;

// A default value; a text default of a folder row is a folder inside the data folder.
using SettingDefault = std::variant<int64_t, double, bool, std::string_view>;

// How the Settings pane shows a setting.
enum class Control {
  none,         // not shown
  text,         // an entry, its text trimmed
  secret,       // an entry whose text is hidden
  checkedText,  // an entry whose text must pass the row's check to be saved
  timeOfDay,    // an entry for a time of day, kept in the 12-hour form such as "8:00 AM"
  wholeNumber,  // a spin box for a whole number in the row's range, with its unit
  choice,       // a list of the row's choices, shown by name, kept by value
  number,       // a spin box for a number in the row's range
  program,      // an entry for a tool, typed in Settings, browsed to in the setup steps
  file,         // an entry with a button to browse to a video file
  folder,       // an entry with a button to browse to a folder
  flag,         // a check box that saves as it changes
  ownFlag,      // a check box whose change the pane acts on itself
};

// The section of the Settings pane that shows a setting, in the pane's order.
enum class SettingsGroup { none, channel, cut, intro, folders, keeping, youTube, advanced };

// Which pass of the checks looks at a setting: the problems come out in this order.
enum class CheckPass { none, account, numbers, files };

struct Setting;
// Adds what is wrong with the row's value in `cfg`.
using SettingCheck = void (*)(const Config& cfg, const Setting& row, std::vector<Problem>& out);

// The values a number setting may take.
struct Range {
  double min = 0;
  double max = 0;
  bool open = false;      // the limits themselves are refused
  const char* unit = "";  // follows the upper limit in the message and the spin box's number
};

// One value a choice setting may take, and its name in Settings.
struct Choice {
  int64_t value = 0;
  const char* name = nullptr;  // to be translated in the "Settings" context
};

// The video categories YouTube lets an upload have, by their id.
extern const std::array<Choice, 15> youTubeCategories;

struct Setting {
  const char* key;  // in the file
  SettingMember member;
  SettingDefault byDefault;
  bool inDataFolder = false;  // the default text names a folder inside the data folder
  // An earlier version's default text: read as the default, as the user never chose it.
  const char* formerDefault = nullptr;

  // The checks; none of them runs while `onlyWhen` is off, and then the problem offers to turn
  // off that flag's feature instead.
  CheckPass pass = CheckPass::none;
  bool Config::* onlyWhen = nullptr;
  const char* missing = nullptr;  // the problem of an empty text; nullptr: not checked
  const Range* range = nullptr;
  std::span<const Choice> choices = {};  // the values a choice setting may take
  SettingCheck check = nullptr;

  // The Settings pane; texts are to be translated in the "Settings" context.
  SettingsGroup group = SettingsGroup::none;
  Control control = Control::none;
  const char* name = nullptr;        // the control's object name
  const char* field = nullptr;       // the name a problem gives for the entry (Field)
  const Feature* feature = nullptr;  // what a flag switches
  const char* what = nullptr;        // the setting in messages, as in "scan window must be ..."
  const char* label = nullptr;
  const char* option = nullptr;  // a check box's own words
  const char* hint = nullptr;    // a link in it names a part of the help page
};

// The rows in the file's key order.
extern const std::array<Setting, 31> settingRows;

// The row of a member, or nullptr for a member that is no key of the file.
const Setting* settingOf(const SettingMember& member);

// What is wrong with one row's value; with `evenWhenOff` its check runs while its feature is off.
std::vector<Problem> problemsOf(const Setting& row, const Config& cfg, bool evenWhenOff = false);

// A number that the file cannot hold is refused, in words that give the row's limits.
Result<void> requireFinite(const Setting& row, double value);

}  // namespace vantrel
