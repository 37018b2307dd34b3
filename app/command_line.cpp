#include "app/command_line.h"
#include "app/command_line_internal.h"

#include <QCommandLineParser>
#include <QStringList>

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

// Qt's own options (of QGuiApplication, QApplication and the X11 platform), which QApplication
// takes out of the arguments: accepted here and left to it.
constexpr const char* qtOptionsWithValue =
    "platform platformpluginpath platformtheme plugin qwindowgeometry qwindowicon qwindowtitle "
    "session qmljsdebugger style stylesheet display geometry title icon name visual ncols im";
constexpr const char* qtFlags = "reverse testability widgetcount cmap nograb dograb sync";

void addQtOptions(QCommandLineParser& parser) {
  for (const char* names : {qtOptionsWithValue, qtFlags}) {
    for (const QString& name : QString::fromLatin1(names).split(QLatin1Char(' '))) {
      QCommandLineOption option(name);
      if (names == qtOptionsWithValue) {
        option.setValueName(QStringLiteral("value"));
      }
      option.setFlags(QCommandLineOption::HiddenFromHelp);
      parser.addOption(option);
    }
  }
}

// The argument that the parser found no option for, as it was written ("--frobnicate=3").
std::string_view unknownArgument(const QString& name, std::span<const std::string_view> args) {
  for (const std::string_view arg : args) {
    if (arg == "--") {
      break;
    }
    QString written = QString::fromLocal8Bit(arg.data(), static_cast<qsizetype>(arg.size()));
    written = written.section(QLatin1Char('='), 0, 0);
    if (written == QLatin1Char('-') + name || written == QStringLiteral("--") + name) {
      return arg;
    }
  }
  return {};
}

Error parseError(const QCommandLineParser& parser, std::span<const std::string_view> args) {
  const QStringList unknown = parser.unknownOptionNames();
  if (!unknown.isEmpty()) {
    const std::string_view arg = unknownArgument(unknown.first(), args);
    return errorf("unknown option {}",
                  quoted(arg.empty() ? "-" + unknown.first().toStdString() : std::string(arg)));
  }
  // A value missing, or one given to an option that takes none: in Qt's words.
  std::string text = lowerFirst(parser.errorText().toStdString());
  if (text.ends_with('.')) {
    text.pop_back();
  }
  return Error(text);
}

}  // namespace

Result<Options> parseOptions(std::span<const std::string_view> args) {
  QCommandLineParser parser;
  // Qt's options are words after one dash; so may Vantrel's be then, as in any Qt program.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption hidden(QStringLiteral("hidden"));
  const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
  const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
  parser.addOptions({hidden, version, help});
  addQtOptions(parser);
  QStringList list{QStringLiteral("vantrel")};
  for (const std::string_view arg : args) {
    list << QString::fromLocal8Bit(arg.data(), static_cast<qsizetype>(arg.size()));
  }
  if (!parser.parse(list)) {
    return Unexpected(parseError(parser, args));
  }
  if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
    return Unexpected(errorf("unexpected argument {}", quoted(extra.first().toStdString())));
  }
  return Options{
      .hidden = parser.isSet(hidden), .version = parser.isSet(version), .help = parser.isSet(help)};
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
         "  --hidden       start in the tray without showing the window, as at login; where\n"
         "                 the desktop has no tray, the window shows anyway\n"
         "  -v, --version  print the version and exit\n"
         "  -h, --help     print this help and exit\n"
         "  --             end the options\n"
         "\n"
         "Qt's own options, such as -platform <name> and the session manager's -session <id>,\n"
         "are passed on to Qt.\n";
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
