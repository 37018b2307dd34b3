#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/error.h"

namespace vantrel {

// What the command line asks for.
struct Options {
  bool hidden = false;   // start in the tray without showing the window
  bool version = false;  // print the version and end
  bool help = false;     // print the options and end
};

// The exit code of a command line that the program does not understand.
inline constexpr int badUsageExit = 2;

// Reads the arguments that follow the program's name: Vantrel's options and Qt's own, which
// QApplication takes later, up to "--". Anything else is an error that names the argument.
Result<Options> parseOptions(std::span<const std::string_view> args);

// Answers --version, --help and a command line it does not understand on the console, and
// returns the exit code then; otherwise fills `options` and returns nothing, and the program
// starts. Needs no display: it runs before the window toolkit does.
std::optional<int> answerCommandLine(int argc, char** argv, Options& options);

}  // namespace vantrel
