/*
 * Tests finding, installing, updating and version-checking yt-dlp, with shell scripts in place of
 * the real program and a loopback server in place of the release site. An install fetches the
 * checksum list first, then the program into a .download file, and renames that into the managed
 * bin folder once its digest matches. Most tests drive ensureYtdlp and then look at three things:
 * the lines it logged, the requests the server saw and the files on disk. init gives each run a
 * new temporary folder and an empty log, so the tests share no state. The later tests cover the
 * helpers for versions, checksum lists and log output.
 */
#include <QTest>

#include <QCryptographicHash>
#include <QSysInfo>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <fstream>

#include "app/folders.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tools/process.h"
#include "tools/tool_paths_internal.h"
#include "tools/ytdlp_install_internal.h"
#include "tools/ytdlp_version.h"

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace {

// Stands for the released program. It has to answer --version with a readable and recent enough
// version, or findYtdlp would turn down the copy just installed; with other arguments it echoes
// them, which shows that it really ran.
const QByteArray downloadedTool =
    "#!/bin/sh\n[ \"$1\" = --version ] && echo 2025.06.30 && exit\n"
    "echo \"installed copy ran with $*\"\n";

QByteArray sha256Hex(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// The stream is a temporary, so the script is flushed and closed before the mode changes and
// before anyone runs it; a file still open for writing cannot be executed on Linux. An existing
// script is overwritten. The folder must already exist.
void writeScript(const fs::path& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

}  // namespace

class YtdlpInstallTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this before each test function and again before each data row.
  void init();

  void pickTool_data();
  void pickTool();
  void resolvesTools();
  void installsAVerifiedCopy();
  void refusesWhatItCannotVerify_data();
  void refusesWhatItCannotVerify();
  void abandonsAStalledServerAtTheDeadline();
  void failedInstallLeavesNoDownload_data();
  void failedInstallLeavesNoDownload();
  void updatesAnExistingCopy();
  void leavesTheUsersOwnToolAlone();
  void copyBesideTheProgramIsTheSystems();
  void machinesWithoutAManagedCopy_data();
  void machinesWithoutAManagedCopy();
  void ytdlpVersions_data();
  void ytdlpVersions();
  void copiesThatWillNotDo_data();
  void copiesThatWillNotDo();
  void versionAskedOncePerFile();
  void findSum_data();
  void findSum();
  void logTail_data();
  void logTail();

 private:
  // Both addresses lie on the given server, which must outlive the install. The asset name is what
  // gets looked up in the checksum list, so the lists in these tests must name yt-dlp_linux. The
  // 30 s deadline is long enough not to matter; the stall test shortens it.
  YtdlpRelease releaseFrom(const LoopbackServer& server) const {
    return {server.url("/download/yt-dlp_linux").toStdString(),
            server.url("/download/SHA2-256SUMS").toStdString(), "yt-dlp_linux", 30s};
  }

  // Owns the folder on disk. Replacing the pointer in init removes the folder of the previous run.
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path cache_;
  fs::path data_;  // the data folder in the cache folder
  fs::path bin_;   // the managed bin folder
  YtdlpPlaces places_;
  QStringList log_;
  // Holds this and appends to log_, so tests read the log from there after the call.
  LogFunc logf_ = [this](const std::string& line) { log_ << QString::fromStdString(line); };
};

// Only the temporary folder itself is created here; the other paths are just worked out. Tests
// count on bin_ being absent when they check that nothing was created, and those that need it
// create it themselves.
void YtdlpInstallTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  cache_ = fs::path(tmp_->path().toStdString()) / "cache";
  data_ = cache_ / "vantrel";
  bin_ = data_ / "bin";
  places_ = YtdlpPlaces::with(bin_);
  log_.clear();
}

void YtdlpInstallTest::pickTool_data() {
  QTest::addColumn<QString>("configured");
  QTest::addColumn<QString>("bare");
  QTest::addColumn<QStringList>("candidates");  // FILE: an existing file, DIR: a folder
  QTest::addColumn<QString>("expected");
  // A path that differs from the bare name is the user's choice and wins over an existing
  // candidate. Whether it exists is not checked.
  QTest::newRow("own path used unchanged")
      << "/opt/tools/ffmpeg"
      << "ffmpeg" << QStringList{"FILE"} << "/opt/tools/ffmpeg";
  QTest::newRow("bare name finds the file") << "ffmpeg"
                                            << "ffmpeg" << QStringList{"FILE"} << "FILE";
  QTest::newRow("bare name without candidates") << "ffmpeg"
                                                << "ffmpeg" << QStringList{} << "ffmpeg";
  QTest::newRow("a folder is no candidate") << "ffmpeg"
                                            << "ffmpeg" << QStringList{"DIR"} << "ffmpeg";
  QTest::newRow("empty setting takes the file") << ""
                                                << "ffprobe" << QStringList{"FILE"} << "FILE";
  // When nothing is found the setting comes back as it was, here empty, and not the bare name.
  QTest::newRow("empty setting without file") << ""
                                              << "ffprobe" << QStringList{"MISSING"} << "";
  // FFMPEG is not the bare name ffmpeg, so it counts as the user's own choice and the candidate is
  // passed over.
  QTest::newRow("letter case counts") << "FFMPEG"
                                      << "ffmpeg" << QStringList{"FILE"} << "FFMPEG";
  QTest::newRow("first existing candidate wins")
      << "yt-dlp"
      << "yt-dlp" << QStringList{"", "MISSING", "FILE", "FILE2"} << "FILE";
}

void YtdlpInstallTest::pickTool() {
  QFETCH(QString, configured);
  QFETCH(QString, bare);
  QFETCH(QStringList, candidates);
  QFETCH(QString, expected);
  const fs::path root(tmp_->path().toStdString());
  std::ofstream(root / "file") << "x";
  std::ofstream(root / "file2") << "x";
  fs::create_directories(root / "dir");
  // Turns the words in the rows into paths in this run's folder. Other text passes through
  // unchanged, so the same function serves the candidates and the expected result.
  auto place = [&](const QString& name) -> std::string {
    if (name == "FILE")
      return (root / "file").string();
    if (name == "FILE2")
      return (root / "file2").string();
    if (name == "DIR")
      return (root / "dir").string();
    if (name == "MISSING")
      return (root / "missing").string();
    return name.toStdString();
  };
  std::vector<fs::path> paths;
  for (const auto& c : candidates) {
    paths.emplace_back(place(c));
  }
  // The namespace is spelled out because the test method of the same name would otherwise hide the
  // function.
  QCOMPARE(vantrel::pickTool(configured.toStdString(), bare.toStdString(), paths), place(expected));
}

void YtdlpInstallTest::resolvesTools() {
  QCOMPARE(bundledToolPath("ffmpeg"), executableDir() / "ffmpeg");
  QCOMPARE(managedYtdlpPath(bin_), cache_ / "vantrel" / "bin" / "yt-dlp");
  QCOMPARE(managedYtdlpPath(fs::path()), fs::path());  // no managed bin folder is known
  QCOMPARE(places_.managed, managedYtdlpPath(bin_));
  QCOMPARE(places_.bundled, bundledToolPath("yt-dlp"));
  QVERIFY(!fs::exists(bin_));  // not created by asking

  Config cfg = defaultConfig(data_);
  fs::create_directories(bin_);
  // The script answers with the minimum version, just enough for findYtdlp to accept it.
  writeScript(managedYtdlpPath(bin_), "echo 2024.08.01\n");
  QCOMPARE(findYtdlp(Context::background(), cfg, places_).value_or(""),
           managedYtdlpPath(bin_).string());
  cfg.ytdlpPath = "/home/me/yt-dlp";  // the user's own, unchanged and not asked
  // An empty context is enough here, because the user's own path is returned without running it.
  QCOMPARE(findYtdlp(Context(), cfg, places_).value_or(""), cfg.ytdlpPath);
  cfg.ffmpegPath = "/usr/local/bin/ffmpeg";
  QCOMPARE(resolveFfmpeg(cfg), std::string("/usr/local/bin/ffmpeg"));
  // Setting a path for ffmpeg does not carry over to ffprobe, which stays the bare name.
  QCOMPARE(resolveFfprobe(cfg), std::string("ffprobe"));
}

void YtdlpInstallTest::installsAVerifiedCopy() {
  // The list is made awkward on purpose: another file's entry first, an upper-case digest, an
  // asterisk before the name and Windows line ends. The install must get past all four.
  LoopbackServer server([](const ServerRequest& r) {
    if (r.path == "/download/SHA2-256SUMS") {
      return HttpReply::ok("0000  yt-dlp.exe\r\n" + sha256Hex(downloadedTool).toUpper() +
                           " *yt-dlp_linux\r\n");
    }
    return HttpReply::ok(downloadedTool);
  });
  const YtdlpRelease release = releaseFrom(server);
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, release, places_);

  const fs::path target = managedYtdlpPath(bin_);
  QCOMPARE(log_, (QStringList{"downloading yt-dlp from " + QString::fromStdString(release.exeURL),
                              "installed yt-dlp at " + QString::fromStdString(target.string())}));
  QVERIFY(fileExists(target));
  // Only the owner may read, write or run the program, and its folder gives the group no write
  // access.
  QCOMPARE(modeOf(target), 0700u);
  QCOMPARE(modeOf(target.parent_path()), 0750u);
  QVERIFY(!fs::exists(target.string() + ".download"));
  const auto requests = server.requests();
  QCOMPARE(requests.size(), 2);
  QCOMPARE(requests[0].path, QString("/download/SHA2-256SUMS"));  // the list comes first
  QCOMPARE(requests[1].path, QString("/download/yt-dlp_linux"));

  // The installed copy is the one the tools now resolve to, and it runs.
  const auto found = findYtdlp(Context::background(), defaultConfig(data_), places_);
  QCOMPARE(found.value_or(""), target.string());
  // The argument is -v and not --version, so the script reaches its last line and echoes it.
  auto ran = runOutput(newCommand(Context::background(), found.value_or(""), {"-v"}));
  QVERIFY(ran.has_value());
  QCOMPARE(*ran, std::string("installed copy ran with -v\n"));
}

void YtdlpInstallTest::refusesWhatItCannotVerify_data() {
  QTest::addColumn<int>("sumsStatus");
  QTest::addColumn<QByteArray>("reason");  // the phrase the server sends
  QTest::addColumn<QByteArray>("sums");
  QTest::addColumn<QString>("error");  // {SUMS}: the list's address
  QTest::addColumn<int>("requests");
  // The list names the asset, so the program is fetched and only then found not to match, hence
  // two requests. In the other rows the install stops after the list, with one request.
  QTest::newRow("digest mismatch")
      << 200 << QByteArray("OK") << QByteArray(QByteArray(64, 'a') + "  yt-dlp_linux\n")
      << QString::fromLatin1("yt-dlp checksum mismatch: got " + sha256Hex(downloadedTool) +
                             " want " + QByteArray(64, 'a'))
      << 2;
  QTest::newRow("list answers 404") << 404 << QByteArray("Not Found") << QByteArray("not here")
                                    << "GET {SUMS}: 404 Not Found" << 1;
  // HTTP/2 has no reason phrase; the message reads the same.
  QTest::newRow("404 without a reason phrase")
      << 404 << QByteArray() << QByteArray("not here") << "GET {SUMS}: 404 Not Found" << 1;
  // The message takes its phrase from the status code, so a server cannot put its own words into
  // the log.
  QTest::newRow("the server's own phrase is not shown")
      << 503 << QByteArray("Go Away") << QByteArray() << "GET {SUMS}: 503 Service Unavailable" << 1;
  // Without a known phrase the message ends at the number, with no trailing blank.
  QTest::newRow("a code without a standard phrase")
      << 599 << QByteArray() << QByteArray() << "GET {SUMS}: 599" << 1;
  // Three near misses: another file, the same name in other letter case, and the right name
  // followed by a third field.
  QTest::newRow("no entry for the asset")
      << 200 << QByteArray("OK")
      << QByteArray("abc  yt-dlp.exe\nabc  YT-DLP_LINUX\nabc  yt-dlp_linux extra\n")
      << "no checksum for yt-dlp_linux in release checksum list" << 1;
}

void YtdlpInstallTest::refusesWhatItCannotVerify() {
  QFETCH(int, sumsStatus);
  QFETCH(QByteArray, reason);
  QFETCH(QByteArray, sums);
  QFETCH(QString, error);
  QFETCH(int, requests);
  LoopbackServer server([&](const ServerRequest& r) {
    if (r.path == "/download/SHA2-256SUMS") {
      return HttpReply::withStatus(sumsStatus, reason, sums);
    }
    return HttpReply::ok(downloadedTool);
  });
  const YtdlpRelease release = releaseFrom(server);
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, release, places_);
  // The server's address is known only once it runs, so the row carries a placeholder.
  error.replace("{SUMS}", QString::fromStdString(release.sumsURL));
  // The first line announces the download and the second gives the reason for the failure; nothing
  // is logged after that.
  QCOMPARE(log_.size(), 2);
  QCOMPARE(log_[1], "yt-dlp install failed (falling back to PATH): " + error);
  QCOMPARE(server.requests().size(), requests);
  const fs::path target = managedYtdlpPath(bin_);
  QVERIFY(!fs::exists(target));
  QVERIFY(!fs::exists(target.string() + ".download"));
  if (requests == 1) {
    QVERIFY(!fs::exists(bin_));  // nothing is created before the list is known
  }
  // What is found instead depends on the machine's PATH, so the test only rules out the managed
  // path.
  QVERIFY(findYtdlp(Context::background(), defaultConfig(data_), places_).value_or("") !=
          target.string());
}

void YtdlpInstallTest::abandonsAStalledServerAtTheDeadline() {
  LoopbackServer server([](const ServerRequest& r) {
    if (r.path == "/download/SHA2-256SUMS") {
      return HttpReply::ok(sha256Hex(downloadedTool) + "  yt-dlp_linux\n");
    }
    // The list is answered properly and only the program stalls, so the deadline runs out in the
    // second request.
    HttpReply stall;
    stall.stall = true;
    return stall;
  });
  YtdlpRelease release = releaseFrom(server);
  release.deadline = 700ms;
  const auto started = std::chrono::steady_clock::now();
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, release, places_);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower bound shows that the install waited for the deadline rather than failing early, with
  // 100 ms of slack. The upper bound is wide so that a slow machine does not fail the test.
  QVERIFY(took >= 600ms && took < 10s);
  QCOMPARE(log_.size(), 2);
  QCOMPARE(log_[1], "yt-dlp install failed (falling back to PATH): Get \"" +
                        QString::fromStdString(release.exeURL) + "\": context deadline exceeded");
  QVERIFY(!fs::exists(managedYtdlpPath(bin_)));

  // The same wait ends at once when the program shuts down.
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // cancel comes from a structured binding, which C++17 lambdas cannot capture by name alone; the
  // init capture makes a copy.
  std::thread quitter([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  auto got = downloadToFile(ctx, release.exeURL, cache_ / "partial");
  // Join before the checks: a failing QVERIFY returns from the function, and destroying a thread
  // that is still joinable ends the program.
  quitter.join();
  QVERIFY(!got);
  // The error must say cancelled, not deadline exceeded, so that the two cases can be told apart.
  QVERIFY(is(got.error(), errCanceled));
}

void YtdlpInstallTest::failedInstallLeavesNoDownload_data() {
  QTest::addColumn<QString>("failure");
  QTest::addColumn<QString>("error");  // the start of the logged reason
  QTest::newRow("connection lost in the body") << "cut" << "Get \"";
  QTest::newRow("rename refused") << "rename" << "rename ";
  QTest::newRow("cancelled, after a killed attempt") << "cancel" << "Get \"";
}

void YtdlpInstallTest::failedInstallLeavesNoDownload() {
  QFETCH(QString, failure);
  QFETCH(QString, error);
  const fs::path target = managedYtdlpPath(bin_);
  const fs::path partial = target.string() + ".download";
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // A large chunked body that ends before its last chunk: bytes reach the file, then the
  // connection drops.
  const QByteArray tool(1 << 20, 'y');
  LoopbackServer server([&, cancel = cancel](const ServerRequest& r) {
    if (r.path == "/download/SHA2-256SUMS") {
      return HttpReply::ok(sha256Hex(tool) + "  yt-dlp_linux\n");
    }
    if (failure == "cut") {
      // The body is one chunk: its size in hex, 100000 for 1 MiB, then the data. The zero-length
      // chunk that ends a chunked body is missing, so the client can tell that the transfer was
      // cut short.
      HttpReply cut = HttpReply::ok(QByteArray::number(tool.size(), 16) + "\r\n" + tool);
      cut.headers = {{"Transfer-Encoding", "chunked"}};
      return cut;
    }
    if (failure == "cancel") {
      // Cancelling from inside the handler makes sure that the request is already under way, which
      // a timer could not promise.
      cancel();  // the program quits while it waits for the answer
      HttpReply stall;
      stall.stall = true;
      return stall;
    }
    return HttpReply::ok(tool);
  });
  fs::create_directories(bin_);
  if (failure == "rename") {
    // A folder that is not empty sits at the target path. A file cannot be renamed over it, so the
    // download and the digest check succeed and only the last step fails.
    fs::create_directories(target / "in the way");
  }
  if (failure == "cancel") {
    // The new attempt gets no bytes at all, yet the old partial file must be gone afterwards.
    std::ofstream(partial) << std::string(1 << 20, 'k');  // left by a kill
  }
  ensureYtdlp(ctx, defaultConfig(data_), logf_, releaseFrom(server), places_);
  QCOMPARE(log_.size(), 2);
  // Only the start is compared, since the rest holds the address or the system's own wording.
  QVERIFY2(log_[1].startsWith("yt-dlp install failed (falling back to PATH): " + error),
           qPrintable(log_[1]));
  QVERIFY2(!fs::exists(partial), qPrintable(log_[1]));
  // fileExists is used instead of fs::exists because the rename row leaves its folder at this
  // path.
  QVERIFY(!fileExists(target));
}

void YtdlpInstallTest::updatesAnExistingCopy() {
  const fs::path target = managedYtdlpPath(bin_);
  fs::create_directories(target.parent_path());
  const fs::path argsFile = cache_ / "args";
  // The redirection overwrites the file, so it holds the arguments of the latest run, which the
  // test expects to be -U.
  std::string body = "echo \"$@\" > '" + argsFile.string() + "'\n";
  for (int i = 1; i <= 14; ++i) {
    body += i == 8 ? "echo\n" : "echo line " + std::to_string(i) + "\n";
  }
  writeScript(target, body + "echo problem >&2\nexit 1\n");
  // The server is there only to count requests: a managed copy that exists updates itself with -U
  // and nothing is fetched.
  LoopbackServer server([](const ServerRequest&) { return HttpReply::withStatus(500, "Oops"); });

  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, releaseFrom(server), places_);
  QCOMPARE(server.requests().size(), 0);
  std::ifstream args(argsFile);
  std::string passed;
  std::getline(args, passed);
  QCOMPARE(passed, std::string("-U"));
  // The last ten lines, the empty one among them skipped.
  QCOMPARE(log_, (QStringList{"yt-dlp -U: line 6", "yt-dlp -U: line 7", "yt-dlp -U: line 9",
                              "yt-dlp -U: line 10", "yt-dlp -U: line 11", "yt-dlp -U: line 12",
                              "yt-dlp -U: line 13", "yt-dlp -U: line 14", "yt-dlp -U: problem",
                              "yt-dlp update failed (keeping current copy): yt-dlp -U: exit "
                              "status 1"}));
  // A failed update must leave the old copy in place, since it may still work.
  QVERIFY(fileExists(target));

  log_.clear();
  writeScript(target, "echo yt-dlp is up to date\n");
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, releaseFrom(server), places_);
  // After an update that succeeds only the tool's own output is logged, with no closing line.
  QCOMPARE(log_, QStringList{"yt-dlp -U: yt-dlp is up to date"});
}

void YtdlpInstallTest::leavesTheUsersOwnToolAlone() {
  LoopbackServer server([](const ServerRequest&) { return HttpReply::ok("x"); });
  // Any setting other than the bare name or an empty one is the user's own, including one that
  // differs only in letter case.
  for (const char* own : {"/home/me/bin/yt-dlp", "YT-DLP"}) {
    Config cfg = defaultConfig(data_);
    cfg.ytdlpPath = own;
    ensureYtdlp(Context::background(), cfg, logf_, releaseFrom(server), places_);
  }
  // Without a context or a log function the call returns before it sends a request or creates a
  // folder, even though the default settings would lead to an install.
  ensureYtdlp(Context(), defaultConfig(data_), logf_, releaseFrom(server), places_);
  ensureYtdlp(Context::background(), defaultConfig(data_), nullptr, releaseFrom(server), places_);
  QCOMPARE(server.requests().size(), 0);
  QVERIFY(log_.isEmpty());
  QVERIFY(!fs::exists(bin_));

  // An empty setting behaves like the bare name.
  Config empty = defaultConfig(data_);
  empty.ytdlpPath = "";
  ensureYtdlp(Context::background(), empty, logf_, releaseFrom(server), places_);
  // The answer "x" is no checksum list, so this install fails; the request alone shows that it was
  // tried.
  QVERIFY(server.requests().size() >= 1);
}

void YtdlpInstallTest::copyBesideTheProgramIsTheSystems() {
  // A packaged install puts yt-dlp beside the program in /usr/bin: the distribution updates it.
  const fs::path programDir = fs::path(tmp_->path().toStdString()) / "usr-bin";
  fs::create_directories(programDir);
  // The copy beside the program comes first in the struct, the managed one second. Only the first
  // exists here.
  const YtdlpPlaces places{programDir / "yt-dlp", managedYtdlpPath(bin_)};
  const fs::path ran = programDir / "ran";
  // A question for the version is answered without a trace, while a run with other arguments, such
  // as -U, leaves the file named ran behind. Its absence shows that the copy was not told to
  // update itself.
  writeScript(places.bundled,
              "[ \"$1\" = --version ] && echo 2024.08.06 && exit\ntouch '" + ran.string() + "'\n");
  LoopbackServer server([](const ServerRequest&) { return HttpReply::ok("x"); });
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, releaseFrom(server), places);
  QCOMPARE(log_, QStringList{"using yt-dlp at " + QString::fromStdString(places.bundled.string()) +
                             " as installed; Vantrel updates only its own copy"});
  QVERIFY(!fs::exists(ran));
  QCOMPARE(server.requests().size(), 0);
  QVERIFY(!fs::exists(bin_));
}

// The names are those Qt uses for CPU architectures. An empty asset means that there is no managed
// copy for that machine.
void YtdlpInstallTest::machinesWithoutAManagedCopy_data() {
  QTest::addColumn<QString>("arch");
  QTest::addColumn<QString>("asset");
  QTest::newRow("x86_64") << "x86_64"
                          << "yt-dlp_linux";
  QTest::newRow("arm64") << "arm64"
                         << "yt-dlp_linux_aarch64";
  QTest::newRow("32-bit x86") << "i386"
                              << "";
  QTest::newRow("32-bit arm") << "arm"
                              << "";
  QTest::newRow("risc-v") << "riscv64"
                          << "";
  QTest::newRow("power") << "power64"
                         << "";
}

void YtdlpInstallTest::machinesWithoutAManagedCopy() {
  QFETCH(QString, arch);
  QFETCH(QString, asset);
  QCOMPARE(QString::fromStdString(linuxYtdlpAsset(arch.toStdString())), asset);
  // Rows with an asset end here; the rest of the test is about machines without one.
  if (!asset.isEmpty()) {
    return;
  }
  // No release download is tried there: an x86_64 binary would not run.
  LoopbackServer server([](const ServerRequest&) { return HttpReply::ok("x"); });
  YtdlpRelease none = releaseFrom(server);
  none.asset.clear();
  // The cleared asset is what stops the install. The places name a bundled copy that does not
  // exist and no managed path, so nothing is left but the settings and the PATH.
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, none,
              {fs::path(tmp_->path().toStdString()) / "no-such-bundled", {}});
  // The message names the architecture this test was built for, not the one in the row.
  QCOMPARE(log_, QStringList{"there is no managed yt-dlp for this machine (" +
                             QSysInfo::buildCpuArchitecture() +
                             "); using yt-dlp from the settings or the PATH"});
  QCOMPARE(server.requests().size(), 0);
  QVERIFY(!fs::exists(bin_));
}

void YtdlpInstallTest::ytdlpVersions_data() {
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("other");
  QTest::addColumn<int>("order");  // of version against other; 2: version is unreadable
  // fromUtf8 reads up to a null character, so the constant must be null-terminated. The dates in
  // the rows are written out: raising the minimum means changing them, and the scripts and
  // messages in other tests that mention 2024.08.01.
  const QString minimum = QString::fromUtf8(ytdlpMinimumVersion.data());
  QTest::newRow("Debian 12's is too old") << "2023.03.04" << minimum << -1;
  QTest::newRow("the minimum itself will do") << "2024.08.01" << minimum << 0;
  QTest::newRow("a later release") << "2024.08.06" << minimum << 1;
  QTest::newRow("the day before") << "2024.07.31" << minimum << -1;
  QTest::newRow("a later year, earlier month") << "2025.01.02" << "2024.12.31" << 1;
  QTest::newRow("a build of the minimum's day") << "2024.08.01.1" << minimum << 1;
  // A fourth part counts as a build number. A version without one sorts before any build of the
  // same day, and every build sorts before the next day.
  QTest::newRow("a nightly after its day's release") << "2024.08.06.232955" << "2024.08.06" << 1;
  QTest::newRow("a nightly before the next day") << "2024.08.06.232955" << "2024.08.07" << -1;
  // As text, 10 would sort before 9; the parts must be compared as numbers.
  QTest::newRow("build numbers are numbers") << "2024.08.06.9" << "2024.08.06.10" << -1;
  // The parser takes the bare version only, so the newline that the program prints has to be
  // trimmed before parsing.
  QTest::newRow("white space around it") << " 2024.08.06\n" << "2024.08.06" << 2;
  QTest::newRow("empty") << "" << minimum << 2;
  QTest::newRow("with the program's name") << "yt-dlp 2024.08.06" << minimum << 2;
  QTest::newRow("no day") << "2024.08" << minimum << 2;
  QTest::newRow("no such month") << "2024.13.01" << minimum << 2;
  QTest::newRow("a word after it") << "2024.08.06-nightly" << minimum << 2;
  QTest::newRow("a v before it") << "v2024.08.06" << minimum << 2;
  QTest::newRow("a build that is no number") << "2024.08.06.x" << minimum << 2;
}

void YtdlpInstallTest::ytdlpVersions() {
  QFETCH(QString, version);
  QFETCH(QString, other);
  QFETCH(int, order);
  const auto v = parseYtdlpVersion(version.toStdString());
  const auto o = parseYtdlpVersion(other.toStdString());
  // The other version is readable in each row. Only version may be refused, which the 2 stands
  // for.
  QVERIFY(o.has_value());
  QCOMPARE(v.has_value(), order != 2);
  if (v) {
    QCOMPARE(*v < *o, order < 0);
    QCOMPARE(*v == *o, order == 0);
    QCOMPARE(*v > *o, order > 0);
  }
}

void YtdlpInstallTest::copiesThatWillNotDo_data() {
  QTest::addColumn<QString>("script");
  QTest::addColumn<QString>("error");  // {P}: the copy's path; empty: it will do
  const QString next = "; Vantrel will download its own copy when it is online";
  QTest::newRow("too old") << "echo 2023.03.04"
                           << "yt-dlp 2023.03.04 at {P} is too old (Vantrel needs 2024.08.01 or "
                              "newer)" +
                                  next;
  QTest::newRow("recent enough") << "echo 2024.08.01" << "";
  QTest::newRow("an answer that is no version")
      << "echo 'Python 3.11.2'"
      << "yt-dlp at {P} gave no version Vantrel can read (\"Python 3.11.2\")" + next;
  // The format prints an x and none of its argument, once for each of the 100 numbers. The answer
  // is cut to 60 characters and dots are added, which keeps the message short.
  QTest::newRow("a long answer is cut")
      << "printf 'x%.0s' $(seq 100)"
      << "yt-dlp at {P} gave no version Vantrel can read (\"" + QString(60, 'x') + "...\")" + next;
  // The exit status goes into the message, but what the program wrote to stderr does not.
  QTest::newRow("it fails") << "echo broken >&2; exit 1"
                            << "yt-dlp at {P} did not tell its version (exit status 1)" + next;
}

void YtdlpInstallTest::copiesThatWillNotDo() {
  QFETCH(QString, script);
  QFETCH(QString, error);
  const fs::path copy = cache_ / "yt-dlp";
  fs::create_directories(cache_);
  writeScript(copy, script.toStdString() + "\n");
  auto checked = checkYtdlp(Context::background(), copy);
  // Success is turned into an empty text so that one comparison serves both kinds of row.
  QCOMPARE(checked ? QString() : QString::fromStdString(checked.error().text()),
           error.replace("{P}", QString::fromStdString(copy.string())));
  // Whatever the reason, a refusal must match errNoUsableYtdlp, so that callers can recognise it
  // without reading the text.
  QCOMPARE(!checked && is(checked.error(), errNoUsableYtdlp), !error.isEmpty());
}

void YtdlpInstallTest::versionAskedOncePerFile() {
  const fs::path copy = cache_ / "yt-dlp";
  const fs::path asked = cache_ / "asked";
  fs::create_directories(cache_);
  // Each run appends a line to the asked file, so its content counts how often the copy was
  // started.
  const auto answering = [&](const std::string& version) {
    writeScript(copy, "echo x >> '" + asked.string() + "'\necho " + version + "\n");
  };
  answering("2023.03.04");
  QVERIFY(!checkYtdlp(Context::background(), copy));
  // A refusal is remembered like an acceptance: the second call fails again without running the
  // script.
  QVERIFY(!checkYtdlp(Context::background(), copy));
  QCOMPARE(slurp(asked), std::string("x\n"));
  // An update replaces the file: the new copy is asked.
  answering("2024.08.06.232955");
  // Both writes may fall within one tick of the file system's clock. Moving the time on by a
  // second makes sure that the file looks changed.
  fs::last_write_time(copy, fs::last_write_time(copy) + 1s);
  QVERIFY(checkYtdlp(Context::background(), copy));
  QVERIFY(checkYtdlp(Context::background(), copy));
  QCOMPARE(slurp(asked), std::string("x\nx\n"));
}

void YtdlpInstallTest::findSum_data() {
  QTest::addColumn<QByteArray>("list");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("expected");  // starting with "error:" for an error text
  // The digest is returned in lower case, the form that toHex gives, so the two can be compared
  // directly.
  QTest::newRow("plain") << QByteArray("ABCDEF  yt-dlp.exe\n") << "yt-dlp.exe"
                         << "abcdef";
  // The asterisk is sha256sum's mark for binary mode and not part of the name. The last line needs
  // no line end.
  QTest::newRow("asterisk") << QByteArray("aa *yt-dlp.exe") << "yt-dlp.exe"
                            << "aa";
  QTest::newRow("windows line ends") << QByteArray("11  a\r\n22  yt-dlp.exe\r\n") << "yt-dlp.exe"
                                     << "22";
  QTest::newRow("first match wins") << QByteArray("11 x\n22 x\n") << "x"
                                    << "11";
  // The bytes c2 a0 are a no-break space in UTF-8 and separate fields just as a tab does.
  QTest::newRow("tabs and no-break spaces") << QByteArray("33\t\xc2\xa0x\n") << "x"
                                            << "33";
  QTest::newRow("other case is another file")
      << QByteArray("11  YT-DLP.EXE\n") << "yt-dlp.exe"
      << "error:no checksum for yt-dlp.exe in release checksum list";
  QTest::newRow("three fields ignored")
      << QByteArray("11 yt-dlp.exe x\n") << "yt-dlp.exe"
      << "error:no checksum for yt-dlp.exe in release checksum list";
  // An empty name is refused up front, with a message different from the one for a missing entry.
  QTest::newRow("empty name") << QByteArray("11 x\n") << ""
                              << "error:checksum name is empty";
}

void YtdlpInstallTest::findSum() {
  QFETCH(QByteArray, list);
  QFETCH(QString, name);
  QFETCH(QString, expected);
  auto sum = vantrel::findSum(list.toStdString(), name.toStdString());
  if (expected.startsWith("error:")) {
    QVERIFY(!sum);
    // Six is the length of "error:", which only marks the row.
    QCOMPARE(QString::fromStdString(sum.error().text()), expected.mid(6));
  } else {
    QVERIFY(sum.has_value());
    QCOMPARE(QString::fromStdString(*sum), expected);
  }
}

void YtdlpInstallTest::logTail_data() {
  QTest::addColumn<QByteArray>("output");
  QTest::addColumn<QStringList>("logged");
  QTest::newRow("nothing") << QByteArray("  \n ") << QStringList{};
  // Blanks are trimmed from the output as a whole, not line by line: the two before a go, while
  // the two after it stay because more text follows.
  QTest::newRow("lines keep their inner spaces")
      << QByteArray("\n  a  \nb\n\n") << QStringList{"yt-dlp: a  ", "yt-dlp: b"};
  // Of twelve lines the first two are left out.
  QTest::newRow("only the last ten")
      << QByteArray("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12")
      << QStringList{"yt-dlp: 3", "yt-dlp: 4", "yt-dlp: 5",  "yt-dlp: 6",  "yt-dlp: 7",
                     "yt-dlp: 8", "yt-dlp: 9", "yt-dlp: 10", "yt-dlp: 11", "yt-dlp: 12"};
}

void YtdlpInstallTest::logTail() {
  QFETCH(QByteArray, output);
  QFETCH(QStringList, logged);
  // Qualified for the same reason as in pickTool: the method hides the function.
  vantrel::logTail(logf_, "yt-dlp", output.toStdString());
  QCOMPARE(log_, logged);
}

QTEST_GUILESS_MAIN(YtdlpInstallTest)
#include "tst_ytdlp_install.moc"
