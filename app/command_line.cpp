#include "app/command_line.h"
#include "app/command_line_internal.h"

#include <cstdio>
#include <vector>

#include "app/build_info.h"
#include "app/text.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace vantrel {

namespace {

// A windowed program on Windows has no console of its own: write into the one it was started
// from, unless the output goes to a file or a pipe already.
void useStartingConsole() {
#ifdef _WIN32
  if (GetFileType(GetStdHandle(STD_OUTPUT_HANDLE)) != FILE_TYPE_UNKNOWN) {
    return;
  }
  if (AttachConsole(ATTACH_PARENT_PROCESS)) {
    (void)std::freopen("CONOUT$", "w", stdout);
    (void)std::freopen("CONOUT$", "w", stderr);
  }
#endif
}

}  // namespace

Result<Options> parseOptions(std::span<const std::string_view> args) {
  Options options;
  for (const std::string_view arg : args) {
    if (arg == "--hidden") {
      options.hidden = true;
    } else if (arg == "--version") {
      options.version = true;
    } else if (arg == "--help" || arg == "-h") {
      options.help = true;
    } else if (arg.starts_with('-')) {
      return Unexpected(errorf("unknown option {}", quoted(arg)));
    } else {
      return Unexpected(errorf("unexpected argument {}", quoted(arg)));
    }
  }
  return options;
}

namespace {

// "Vantrel 0.1.0" and a line feed.
std::string versionText() {
  return fmt::format("Vantrel {}\n", programVersion);
}

}  // namespace

std::string helpText() {
  return "Usage: vantrel [--hidden]\n"
         "\n"
         "Vantrel fetches a Twitch channel's new VODs once a day, cuts off the waiting screen,\n"
         "puts your intro in front and delivers the videos to your output folder. It runs in\n"
         "the tray; everything else is set in its window. Starting it again while it runs\n"
         "shows the running window.\n"
         "\n"
         "Options:\n"
         "  --hidden    start in the tray without showing the window, as at login; where the\n"
         "              desktop has no tray, the window shows anyway\n"
         "  --version   print the version and exit\n"
         "  -h, --help  print this help and exit\n";
}

std::optional<int> answerCommandLine(int argc, char** argv, Options& options) {
  const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  auto parsed = parseOptions(args);
  if (!parsed || parsed->help || parsed->version) {
    useStartingConsole();
  }
  if (!parsed) {
    std::fprintf(stderr, "vantrel: %s\nRun \"vantrel --help\" to see the options.\n",
                 parsed.error().text().c_str());
    return badUsageExit;
  }
  if (parsed->help || parsed->version) {
    std::fputs((parsed->help ? helpText() : versionText()).c_str(), stdout);
    // Output that could not be written, as into a full disk, is a failure.
    return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
  }
  options = *parsed;
  return std::nullopt;
}

}  // namespace vantrel
