/*
 * Builds, writes, removes and judges the entry that starts the program at login: a registry value
 * on Windows, a file elsewhere. Judging works by comparison: state() builds the text that
 * set(true) would write for this program and calls the stored entry current only when the two are
 * equal. A change to a template or to the quoting therefore turns entries already written stale
 * until set(true) runs again. state() looks only under the current name, so moveOldEntry() has to
 * run before it for an older entry to count.
 */
#include "app/start_at_login.h"
#include "app/start_at_login_internal.h"

#include <QString>

#include <algorithm>
#include <optional>
#include <system_error>

#include "app/build_info.h"
#include "app/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantrel {

namespace {

// Values of a desktop entry are strings, in which a backslash is escaped.
std::string entryString(std::string_view text) {
  std::string out;
  for (const char c : text) {
    out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  }
  return out;
}

// One argument of an Exec key, quoted so that blanks and shell characters stay in it.
std::string execArgument(std::string_view arg) {
  // Two layers of escaping, in this order: the quoting of an Exec argument, then the escaping of
  // any string value. A "$" becomes "\$" and then "\\$"; one backslash ends up as four.
  std::string quotedArg = "\"";
  for (const char c : arg) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      quotedArg += '\\';
    }
    quotedArg += c;
  }
  quotedArg += '"';
  return entryString(quotedArg);
}

// Escapes character by character, so the "&" of an inserted entity is not escaped again. Quotes
// stay as they are, which is enough between tags but not inside an attribute.
std::string xmlText(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

Error noProgram() {
  return Error("start at login: the program's own path is unknown");
}

}  // namespace

// The path goes in twice, escaped differently: TryExec is a plain string value, Exec a command
// line. For /opt/a$b they read TryExec=/opt/a$b and Exec="/opt/a\\$b" --hidden. A line break in
// the path would end its line and begin another key, so control characters are refused along with
// "%".
Result<std::string> autostartEntry(const fs::path& program) {
  const std::string path = pathToUtf8(program);
  // Sessions look for the program before they turn "%%" into "%", so no path with "%" starts.
  if (std::ranges::any_of(
          path, [](char c) { return c == '%' || static_cast<unsigned char>(c) < 0x20; })) {
    return Unexpected(errorf(
        "start at login: a desktop session cannot start a program whose path holds \"%\" or a "
        "control character: {}",
        path));
  }
  return fmt::format(
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name=Vantrel\n"
      "Comment=Starts Vantrel in the tray when you log in\n"
      "Icon={}\n"
      "TryExec={}\n"
      "Exec={} --hidden\n"
      "Terminal=false\n"
      "X-GNOME-Autostart-enabled=true\n",
      appId, entryString(path), execArgument(path));
}

// The path and the option are separate array items, which launchd passes on as separate arguments.
// Blanks in the path thus need no quoting, only the XML escaping.
std::string launchAgent(const fs::path& program) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "  <key>Label</key>\n"
      "  <string>{}</string>\n"
      "  <key>ProgramArguments</key>\n"
      "  <array>\n"
      "    <string>{}</string>\n"
      "    <string>--hidden</string>\n"
      "  </array>\n"
      "  <key>RunAtLoad</key>\n"
      "  <true/>\n"
      "  <key>LimitLoadToSessionType</key>\n"
      "  <string>Aqua</string>\n"
      "  <key>ProcessType</key>\n"
      "  <string>Interactive</string>\n"
      "</dict>\n"
      "</plist>\n",
      appId, xmlText(pathToUtf8(program)));
}

StartAtLogin::StartAtLogin(fs::path entryFolder, fs::path program)
    : entryFolder_(std::move(entryFolder)), program_(std::move(program)) {}

#ifdef _WIN32

namespace {

constexpr wchar_t runKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Where the Startup settings and the Task Manager record that the user switched an entry off.
constexpr wchar_t approvedKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr wchar_t valueName[] = L"Vantrel";
constexpr std::string_view runValueText =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run\\Vantrel";

// The quotes keep a path with blanks in one piece. Nothing inside needs escaping, as a Windows
// file name cannot hold a quote.
std::wstring runCommand(const fs::path& program) {
  return L"\"" + program.wstring() + L"\" --hidden";
}

Error registryError(std::string_view op, LSTATUS code) {
  return errorf("start at login: {} {}: {}", op, runValueText,
                lowerFirst(std::system_category().message(static_cast<int>(code))));
}

bool switchedOffInSettings() {
  // A missing record, one of another type or one too long for the buffer makes the call fail, and
  // the entry then counts as switched on.
  BYTE data[64] = {};
  DWORD bytes = sizeof data;
  const LSTATUS r = RegGetValueW(HKEY_CURRENT_USER, approvedKey, valueName, RRF_RT_REG_BINARY,
                                 nullptr, data, &bytes);
  // The first byte is odd while the entry is switched off.
  return r == ERROR_SUCCESS && bytes > 0 && (data[0] & 1) != 0;
}

}  // namespace

Result<void> StartAtLogin::set(bool on) const {
  if (!on) {
    const LSTATUS r = RegDeleteKeyValueW(HKEY_CURRENT_USER, runKey, valueName);
    // A value that is not there is what "off" asks for, so that code is no error.
    if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) {
      return Unexpected(registryError("remove", r));
    }
    RegDeleteKeyValueW(HKEY_CURRENT_USER, approvedKey, valueName);
    return {};
  }
  if (program_.empty()) {
    return Unexpected(noProgram());
  }
  const std::wstring command = runCommand(program_);
  // The size is in bytes and includes the terminating null: a command of 40 characters is written
  // as 82 bytes, at two bytes each.
  const LSTATUS r = RegSetKeyValueW(HKEY_CURRENT_USER, runKey, valueName, REG_SZ, command.c_str(),
                                    static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  if (r != ERROR_SUCCESS) {
    return Unexpected(registryError("write", r));
  }
  // An entry the user once switched off in the Startup settings would stay off.
  RegDeleteKeyValueW(HKEY_CURRENT_USER, approvedKey, valueName);
  return {};
}

StartAtLogin::State StartAtLogin::state() const {
  // The first call passes no buffer: it checks that the value is there and is a string, and yields
  // the size to allocate.
  DWORD bytes = 0;
  LSTATUS r =
      RegGetValueW(HKEY_CURRENT_USER, runKey, valueName, RRF_RT_REG_SZ, nullptr, nullptr, &bytes);
  if (r == ERROR_FILE_NOT_FOUND || switchedOffInSettings()) {
    return State::absent;
  }
  if (r != ERROR_SUCCESS) {
    return State::stale;  // there, but not a text this program writes
  }
  std::wstring value(bytes / sizeof(wchar_t), L'\0');
  r = RegGetValueW(HKEY_CURRENT_USER, runKey, valueName, RRF_RT_REG_SZ, nullptr, value.data(),
                   &bytes);
  if (r != ERROR_SUCCESS) {
    return State::stale;
  }
  // The second call set `bytes` to what it wrote, terminating null included. The nulls must go, or
  // the comparison with runCommand() below would fail for an entry that is current.
  value.resize(bytes / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') {
    value.pop_back();
  }
  return !program_.empty() && value == runCommand(program_) ? State::current : State::stale;
}

std::string StartAtLogin::location() const {
  return std::string(runValueText);
}

Result<std::string> StartAtLogin::moveOldEntry() const {
  return std::string();  // the value has kept its name
}

#else

namespace {

// A relative or empty folder would put the entry under the working directory, so it is an error.
// set() and moveOldEntry() pass that error on, state() reports absent, and location() returns its
// text.
Result<fs::path> entryFile(const fs::path& folder) {
#ifdef __APPLE__
  if (!folder.is_absolute()) {
    return Unexpected(Error("start at login: the home folder is unknown"));
  }
  return folder / (std::string(appId) + ".plist");
#else
  if (!folder.is_absolute()) {
    return Unexpected(Error("start at login: the user's configuration folder is unknown"));
  }
  return folder / (std::string(appId) + ".desktop");
#endif
}

// The name of the entry before it was named after the app id; none on macOS.
std::optional<fs::path> oldEntryFile(const fs::path& folder) {
#ifdef __APPLE__
  (void)folder;
  return std::nullopt;
#else
  return folder / "vantrel.desktop";
#endif
}

// Either choice takes an entry under the old name away: the session would start it too.
Result<void> removeOldEntry(const fs::path& folder) {
  const auto old = oldEntryFile(folder);
  std::error_code ec;
  // remove() returns false both for a missing file and for a failure; only the failure sets `ec`.
  // A missing old entry is thus a success.
  if (old && !fs::remove(*old, ec) && ec) {
    const Error err = osError("remove", *old, ec);
    return Unexpected(wrapf(err, "start at login: {}", err));
  }
  return {};
}

Result<std::string> entryText(const fs::path& program) {
#ifdef __APPLE__
  return launchAgent(program);
#else
  return autostartEntry(program);
#endif
}

// An autostart file stays in place when the desktop's startup settings switch it off.
bool switchedOff([[maybe_unused]] std::string_view text) {
#ifdef __APPLE__
  return false;
#else
  // Only keys in the [Desktop Entry] group count: "Hidden=true" under another heading is passed
  // over. Blanks around "=" are allowed, so "Hidden = true" is recognised.
  bool inEntry = false;
  for (const std::string_view raw : splitOn(text, '\n')) {
    const std::string_view line = trimSpace(raw);
    if (line.starts_with('[')) {
      inEntry = line == "[Desktop Entry]";
      continue;
    }
    const size_t eq = line.find('=');
    if (!inEntry || eq == std::string_view::npos) {
      continue;
    }
    const std::string_view key = trimSpace(line.substr(0, eq));
    const std::string_view value = trimSpace(line.substr(eq + 1));
    if ((key == "Hidden" && value == "true") ||
        (key == "X-GNOME-Autostart-enabled" && value == "false")) {
      return true;
    }
  }
  return false;
#endif
}

}  // namespace

Result<void> StartAtLogin::set(bool on) const {
  ASSIGN_OR_RETURN(auto file, entryFile(entryFolder_));
  if (!on) {
    std::error_code ec;
    fs::remove(file, ec);
    if (ec) {
      const Error err = osError("remove", file, ec);
      return Unexpected(wrapf(err, "start at login: {}", err));
    }
    return removeOldEntry(entryFolder_);
  }
  if (program_.empty()) {
    return Unexpected(noProgram());
  }
  // The text is built before anything is touched, and the entry under the old name goes last. When
  // the path is refused or the write fails, the old entry is therefore still there to start the
  // program.
  ASSIGN_OR_RETURN(auto text, entryText(program_));
  auto written = makeDirAll(file.parent_path(), fs::perms::owner_all);
  if (written) {
    written = writeFileAtomic(file, text, fs::perms::owner_read | fs::perms::owner_write);
  }
  if (!written) {
    return Unexpected(wrapf(written.error(), "start at login: {}", written.error()));
  }
  return removeOldEntry(entryFolder_);
}

StartAtLogin::State StartAtLogin::state() const {
  auto file = entryFile(entryFolder_);
  if (!file) {
    return State::absent;
  }
  // What cannot be read here, the session cannot read either.
  auto text = readFile(*file, 64 * 1024);
  if (!text || switchedOff(*text)) {
    return State::absent;
  }
  auto wanted = entryText(program_);
  // An entry that is there but cannot be matched is stale, also when this program's path is
  // unknown or autostartEntry() refuses it.
  return !program_.empty() && wanted && *text == *wanted ? State::current : State::stale;
}

std::string StartAtLogin::location() const {
  auto file = entryFile(entryFolder_);
  return file ? pathToUtf8(*file) : file.error().text();
}

Result<std::string> StartAtLogin::moveOldEntry() const {
  ASSIGN_OR_RETURN(auto file, entryFile(entryFolder_));
  const auto old = oldEntryFile(entryFolder_);
  std::error_code ec;
  // symlink_status() looks at the link itself, so an entry that is a link to a missing file still
  // counts as being there.
  if (!old || !fs::exists(fs::symlink_status(*old, ec))) {
    return std::string();
  }
  // Moved as it is, so that an entry the user switched off stays off.
  if (fs::exists(fs::symlink_status(file, ec))) {
    RETURN_IF_ERROR(removeOldEntry(entryFolder_));
  } else if (fs::rename(*old, file, ec); ec) {
    const Error err = osError("rename", *old, ec);
    return Unexpected(wrapf(err, "start at login: {}", err));
  }
  // A path that is not empty tells the caller that an old entry was renamed or removed; start-up
  // logs it.
  return pathToUtf8(*old);
}

#endif

}  // namespace vantrel
