#pragma once

#include <QStringList>

#include <string>

#include "app/folders.h"
#include "app/fs.h"
#include "app/logger.h"

namespace vantrel::test {

// Vantrel's folders below `root`, laid out as a user's are: "config/vantrel" and "state/vantrel"
// (created 0700, as start-up makes them), "cache/vantrel", "cache/vantrel/bin" and
// "config/autostart" (not created).
Folders foldersIn(const fs::path& root);
// The whole file; empty when it cannot be read.
std::string slurp(const fs::path& path);
// The permission bits of a file or folder.
unsigned modeOf(const fs::path& path);
// The log's recent messages without their timestamps.
QStringList messages(const Logger& log);
// True once the process has ended (a zombie counts as ended).
bool processGone(qint64 pid);
// Ends the process at once, as a crash or a power cut would: no handler of its own runs.
bool killHard(qint64 pid);
// True in a Windows program that Wine runs: a test that meets a gap of Wine's skips only there.
bool underWine();

}  // namespace vantrel::test
