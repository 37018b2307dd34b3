/*
 * Helpers that lay out folders for tests and look into files, logs and processes, the last through
 * Linux's /proc.
 */
#include "tests/support/files.h"

#include <sys/stat.h>

#include <csignal>
#include <fstream>

namespace vantrel::test {

Folders foldersIn(const fs::path& root) {
  const Folders folders{root / "config" / "vantrel", root / "cache" / "vantrel",
                        root / "cache" / "vantrel" / "bin", root / "config" / "autostart",
                        root / "state" / "vantrel"};
  for (const fs::path& made : {folders.config, folders.state}) {
    fs::create_directories(made);
    // The umask limits what create_directories grants, so the mode is set explicitly.
    fs::permissions(made, fs::perms::owner_all);
  }
  return folders;
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

unsigned modeOf(const fs::path& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

QStringList messages(const Logger& log) {
  QStringList out;
  for (const auto& line : log.recent()) {
    // The stamp and its blank take 20 characters; substr throws on a shorter line.
    out << QString::fromStdString(line.substr(20));  // after "YYYY-MM-DD HH:MM:SS "
  }
  return out;
}

bool processGone(pid_t pid) {
  if (pid <= 0 || ::kill(pid, 0) != 0) {
    return true;
  }
  const std::string stat = slurp("/proc/" + std::to_string(pid) + "/stat");
  // The name in brackets may itself hold ")", so the state letter is sought after the last one: "7
  // (a) b) Z" gives 'Z'.
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

}  // namespace vantrel::test
