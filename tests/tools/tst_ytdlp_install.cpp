/*
 * Checks how the program finds, installs, updates and judges its yt-dlp. A loopback server plays
 * the release site and a test peer plays yt-dlp, answering as a scenario tells it to, so neither
 * the network nor a real yt-dlp is used. Most tests call ensureYtdlp with places and a release of
 * their own, then look at the log lines, the server's requests and the files left behind. init
 * gives each run a new temporary folder, scenario and empty log, which the tests rely on when they
 * compare whole logs.
 */
#include <QTest>

#include <QCryptographicHash>
#include <QSysInfo>
#include <QTemporaryDir>

#include <atomic>
#include <fstream>
#include <thread>

#include "app/folders.h"
#include "tests/support/fake_ytdlp_scenario.h"
#include "tests/support/files.h"
#include "tests/support/gate.h"
#include "tests/support/loopback_server.h"
#include "tools/process.h"
#include "tools/tool_paths_internal.h"
#include "tools/ytdlp_install_internal.h"
#include "tools/ytdlp_version.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// What the release server hands out: a program of this system, the yt-dlp test peer.
const QByteArray& downloadedTool() {
  // Read on the first call and kept, so the bytes served and the digest worked out from them
  // agree. If the peer cannot be opened the array is empty.
  static const QByteArray bytes = [] {
    QFile peer(fakeYtdlpProgram());
    return peer.open(QIODevice::ReadOnly) ? peer.readAll() : QByteArray();
  }();
  return bytes;
}

QString qPath(const fs::path& path) {
  return QString::fromStdString(pathToUtf8(path));
}

// The digits come out in lower case, the form in which digests appear in the mismatch message.
QByteArray sha256Hex(const QByteArray& data) {
  return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

}  // namespace

class YtdlpInstallTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init before each test function, and again before each row of a table, so rows do
  // not share files or log lines.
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
  // The deadline of 30 s is ample for a loopback server; the test of the deadline itself shortens
  // it.
  YtdlpRelease releaseFrom(const LoopbackServer& server) const {
    return {server.url("/download/yt-dlp_linux").toStdString(),
            server.url("/download/SHA2-256SUMS").toStdString(), "yt-dlp_linux", 30s};
  }

  // Stands in for every copy of yt-dlp the tests run.
  bool placeTool(const fs::path& path, const ToolAnswer& answer) {
    // The result is kept until the scenario is written, so callers can wrap the whole step in
    // QVERIFY and stop there if no copy could be placed.
    const bool placed = scenario_->placeAnsweringCopy(qPath(path), answer);
    scenario_->write();
    return placed;
  }

  // Held by pointer so that init can replace it; a QTemporaryDir removes its folder when it is
  // destroyed.
  std::unique_ptr<QTemporaryDir> tmp_;
  std::unique_ptr<FakeYtdlpScenario> scenario_;
  fs::path cache_;
  fs::path data_;  // the data folder in the cache folder
  fs::path bin_;   // the managed bin folder
  YtdlpPlaces places_;
  QStringList log_;
  // Bound to this object once, while init merely clears log_, so the same function serves all the
  // tests.
  LogFunc logf_ = [this](const std::string& line) { log_ << QString::fromStdString(line); };
};

void YtdlpInstallTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  cache_ = fs::path(tmp_->path().toStdString()) / "cache";
  data_ = cache_ / "vantrel";
  bin_ = data_ / "bin";
  // Needs bin_, so it follows the paths above; a value left from the run before would point into a
  // removed folder.
  places_ = YtdlpPlaces::with(bin_);
  log_.clear();
  scenario_ = std::make_unique<FakeYtdlpScenario>(tmp_->path());
}

// The words FILE, FILE2, DIR and MISSING stand for paths in the temporary folder, which do not
// exist yet while the table is built. The test swaps them for real paths, in the candidates and in
// the expected result alike.
void YtdlpInstallTest::pickTool_data() {
  QTest::addColumn<QString>("configured");
  QTest::addColumn<QString>("bare");
  QTest::addColumn<QStringList>("candidates");  // FILE: an existing file, DIR: a folder
  QTest::addColumn<QString>("expected");
  // A setting other than the bare name is the user's choice and wins, even though a candidate
  // exists.
  QTest::newRow("own path used unchanged")
      << "/opt/tools/ffmpeg"
      << "ffmpeg" << QStringList{"FILE"} << "/opt/tools/ffmpeg";
  QTest::newRow("bare name finds the file") << "ffmpeg"
                                            << "ffmpeg" << QStringList{"FILE"} << "FILE";
  // With nothing to pick, the bare name itself is the answer. A folder at the candidate's path
  // counts as nothing in the row below.
  QTest::newRow("bare name without candidates") << "ffmpeg"
                                                << "ffmpeg" << QStringList{} << "ffmpeg";
  QTest::newRow("a folder is no candidate") << "ffmpeg"
                                            << "ffmpeg" << QStringList{"DIR"} << "ffmpeg";
  // An empty setting searches the candidates as the bare name does, but when none exists it stays
  // empty and does not turn into "ffprobe".
  QTest::newRow("empty setting takes the file") << ""
                                                << "ffprobe" << QStringList{"FILE"} << "FILE";
  QTest::newRow("empty setting without file") << ""
                                              << "ffprobe" << QStringList{"MISSING"} << "";
  // "FFMPEG" is not the bare name "ffmpeg", so it is taken for the user's own setting and the
  // existing file is not used.
  QTest::newRow("letter case counts") << "FFMPEG"
                                      << "ffmpeg" << QStringList{"FILE"} << "FFMPEG";
  // An empty candidate and a missing one are passed over, and FILE2 shows that the search stops at
  // the first hit.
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
  // The unnamed stream is closed at the end of the statement, so the file is there before the
  // paths are tried.
  std::ofstream(root / "file") << "x";
  std::ofstream(root / "file2") << "x";
  fs::create_directories(root / "dir");
  // Texts other than the four words pass through unchanged, which lets the expected column hold a
  // plain name or path as well.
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
  // The namespace is needed: inside the class, plain pickTool would name this test slot.
  QCOMPARE(vantrel::pickTool(configured.toStdString(), bare.toStdString(), paths), place(expected));
}

void YtdlpInstallTest::resolvesTools() {
  QCOMPARE(bundledToolPath("ffmpeg"), programIn(executableDir(), "ffmpeg"));
  QCOMPARE(managedYtdlpPath(bin_), programIn(cache_ / "vantrel" / "bin", "yt-dlp"));
  QCOMPARE(managedYtdlpPath(fs::path()), fs::path());  // no managed bin folder is known
  QCOMPARE(places_.managed, managedYtdlpPath(bin_));
  QCOMPARE(places_.bundled, bundledToolPath("yt-dlp"));
  QVERIFY(!fs::exists(bin_));  // not created by asking

  Config cfg = defaultConfig(data_);
  fs::create_directories(bin_);
  // The copy answers with the oldest version that is accepted, as finding a copy includes asking
  // for its version.
  QVERIFY(placeTool(managedYtdlpPath(bin_), {.out = "2024.08.01\n"}));
  QCOMPARE(findYtdlp(Context::background(), cfg, places_).value_or(""),
           managedYtdlpPath(bin_).string());
  cfg.ytdlpPath = "/home/me/yt-dlp";  // the user's own, unchanged and not asked
  QCOMPARE(findYtdlp(Context(), cfg, places_).value_or(""), cfg.ytdlpPath);
  // A setting for ffmpeg has no effect on ffprobe, which is resolved from its own setting.
  cfg.ffmpegPath = "/usr/local/bin/ffmpeg";
  QCOMPARE(resolveFfmpeg(cfg), std::string("/usr/local/bin/ffmpeg"));
  QCOMPARE(resolveFfprobe(cfg), std::string("ffprobe"));
}

// The whole way of a good install: the checksum list, the program, the check of its digest, and
// the file put in place under its final name.
void YtdlpInstallTest::installsAVerifiedCopy() {
  LoopbackServer server([](const ServerRequest& r) {
    if (r.path == "/download/SHA2-256SUMS") {
      // The list is awkward on purpose: another file comes first, the digest is in upper case, an
      // asterisk stands before the name and the lines end in CR LF. None of this may spoil the
      // match.
      return HttpReply::ok("0000  yt-dlp.exe\r\n" + sha256Hex(downloadedTool()).toUpper() +
                           " *yt-dlp_linux\r\n");
    }
    return HttpReply::ok(downloadedTool());
  });
  const YtdlpRelease release = releaseFrom(server);
  const fs::path target = managedYtdlpPath(bin_);
  // The answer is tied to the path where the copy will end up, and is set beforehand because no
  // file is there yet. Version 2025.06.30 is recent enough to be accepted.
  scenario_->answerAt(qPath(target),
                      {.out = "installed copy ran with %ARGS%\n", .version = "2025.06.30"});
  scenario_->write();
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, release, places_);

  QCOMPARE(log_, (QStringList{"downloading yt-dlp from " + QString::fromStdString(release.exeUrl),
                              "installed yt-dlp at " + QString::fromStdString(target.string())}));
  QVERIFY(fileExists(target));
#ifndef _WIN32
  // The program is for its owner alone, 0700, while the folder also lets the group read and enter,
  // 0750. These modes do not exist on Windows.
  QCOMPARE(modeOf(target), 0700u);
  QCOMPARE(modeOf(target.parent_path()), 0750u);
#endif
  // The program is written under this second name first, so a file under the real name is a
  // finished one.
  QVERIFY(!fs::exists(target.string() + ".download"));
  const auto requests = server.requests();
  // Two requests and no more: one for the list, one for the program, without a repeat.
  QCOMPARE(requests.size(), 2);
  QCOMPARE(requests[0].path, QString("/download/SHA2-256SUMS"));  // the list comes first
  QCOMPARE(requests[1].path, QString("/download/yt-dlp_linux"));

  // The installed copy is the one the tools now resolve to, and it runs.
  const auto found = findYtdlp(Context::background(), defaultConfig(data_), places_);
  QCOMPARE(QString::fromStdString(found.value_or("")), qPath(target));
  // The peer puts its arguments in place of %ARGS%, so the "-v" in the output shows that this copy
  // ran and with what.
  auto ran = runOutput(newCommand(Context::background(), found.value_or(""), {"-v"}));
  QVERIFY(ran.has_value());
  // With the line end of the system it runs on.
  QCOMPARE(QString::fromStdString(*ran).trimmed(), QString("installed copy ran with -v"));
}

// The requests column tells how far the install came: 1 when the list already stopped it, 2 when
// the program was fetched and its digest turned out wrong.
void YtdlpInstallTest::refusesWhatItCannotVerify_data() {
  QTest::addColumn<int>("sumsStatus");
  QTest::addColumn<QByteArray>("reason");  // the phrase the server sends
  QTest::addColumn<QByteArray>("sums");
  QTest::addColumn<QString>("error");  // {SUMS}: the list's address
  QTest::addColumn<int>("requests");
  // Sixty-four times "a" has the form of a SHA-256 digest, so the entry is accepted and the
  // failure comes from the comparison.
  QTest::newRow("digest mismatch")
      << 200 << QByteArray("OK") << QByteArray(QByteArray(64, 'a') + "  yt-dlp_linux\n")
      << QString::fromLatin1("yt-dlp checksum mismatch: got " + sha256Hex(downloadedTool()) +
                             " want " + QByteArray(64, 'a'))
      << 2;
  QTest::newRow("list answers 404") << 404 << QByteArray("Not Found") << QByteArray("not here")
                                    << "GET {SUMS}: 404 Not Found" << 1;
  // HTTP/2 has no reason phrase; the message reads the same.
  QTest::newRow("404 without a reason phrase")
      << 404 << QByteArray() << QByteArray("not here") << "GET {SUMS}: 404 Not Found" << 1;
  QTest::newRow("the server's own phrase is not shown")
      << 503 << QByteArray("Go Away") << QByteArray() << "GET {SUMS}: 503 Service Unavailable" << 1;
  // No standard phrase belongs to 599, so the message ends after the number, without a blank or a
  // made-up text.
  QTest::newRow("a code without a standard phrase")
      << 599 << QByteArray() << QByteArray() << "GET {SUMS}: 599" << 1;
  // Three near misses: another name, the right name in other letter case, and a line with a third
  // field. None of them may count as the entry.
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
    return HttpReply::ok(downloadedTool());
  });
  const YtdlpRelease release = releaseFrom(server);
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, release, places_);
  error.replace("{SUMS}", QString::fromStdString(release.sumsUrl));
  // One line says that the download starts, the other why it failed. A failed install is logged
  // and goes no further, as the program can fall back to the PATH.
  QCOMPARE(log_.size(), 2);
  QCOMPARE(log_[1], "yt-dlp install failed (falling back to PATH): " + error);
  QCOMPARE(server.requests().size(), requests);
  const fs::path target = managedYtdlpPath(bin_);
  QVERIFY(!fs::exists(target));
  QVERIFY(!fs::exists(target.string() + ".download"));
  if (requests == 1) {
    QVERIFY(!fs::exists(bin_));  // nothing is created before the list is known
  }
  // Another yt-dlp, or none, may be found here; what matters is that the refused one is not
  // offered.
  QVERIFY(findYtdlp(Context::background(), defaultConfig(data_), places_).value_or("") !=
          target.string());
}

// Covers two ways out of a download that stops answering: the release's deadline, and a context
// that is cancelled during the wait.
void YtdlpInstallTest::abandonsAStalledServerAtTheDeadline() {
  Gate stalled;
  // Null during the first download, so that one does not open the gate. It is atomic because the
  // handler may read it on another thread than the one that sets it.
  std::atomic<Gate*> watched{nullptr};  // the stall the test waits for
  LoopbackServer server([&watched](const ServerRequest& r) {
    if (r.path == "/download/SHA2-256SUMS") {
      return HttpReply::ok(sha256Hex(downloadedTool()) + "  yt-dlp_linux\n");
    }
    if (Gate* gate = watched.load()) {
      gate->open();
    }
    HttpReply stall;
    stall.stall = true;
    return stall;
  });
  YtdlpRelease release = releaseFrom(server);
  // Short enough to keep the test quick. The list is answered at once, so the time is spent on the
  // stalled program.
  release.deadline = 700ms;
  const auto started = std::chrono::steady_clock::now();
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, release, places_);
  const auto took = std::chrono::steady_clock::now() - started;
  // The lower limit shows that the deadline ended the wait and not an early failure; the upper one
  // is wide to allow for a busy machine.
  QVERIFY(took >= 600ms && took < 10s);
  QCOMPARE(log_.size(), 2);
  QCOMPARE(log_[1], "yt-dlp install failed (falling back to PATH): Get \"" +
                        QString::fromStdString(release.exeUrl) + "\": took too long");
  QVERIFY(!fs::exists(managedYtdlpPath(bin_)));

  // The same wait ends at once when the program shuts down.
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // Set after the first download is over, so that the gate is opened by the second one.
  watched = &stalled;
  // Cancelling waits for the gate, so it hits a request the server already has, not one that has
  // yet to start.
  std::thread quitter([&stalled, cancel = cancel] {
    stalled.waitOpen();  // the server stalls the download it has already
    cancel();
  });
  auto got = downloadToFile(ctx, release.exeUrl, cache_ / "partial");
  // Joined before the checks: a failing QVERIFY returns from the function, and destroying a thread
  // that is still joinable ends the program.
  quitter.join();
  QVERIFY(!got);
  QVERIFY(is(got.error(), errCanceled));
}

// The failure word steers both the server's answer and what is put on disk beforehand. The
// expected reason is a beginning, since the rest depends on the port, the path or the system.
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
      // The chunk announces its size in hexadecimal, 100000 for 1048576 bytes. The closing chunk
      // of size 0 is left out, so the client has the bytes but not the end of the body.
      HttpReply cut = HttpReply::ok(QByteArray::number(tool.size(), 16) + "\r\n" + tool);
      cut.headers = {{"Transfer-Encoding", "chunked"}};
      return cut;
    }
    if (failure == "cancel") {
      cancel();  // the program quits while it waits for the answer
      HttpReply stall;
      stall.stall = true;
      return stall;
    }
    // For the rename case the download is whole and its digest matches, so the install gets as far
    // as its last step.
    return HttpReply::ok(tool);
  });
  fs::create_directories(bin_);
  if (failure == "rename") {
    // A folder with something in it stands where the program should go, and a file cannot be
    // renamed over that.
    fs::create_directories(target / "in the way");
  }
  if (failure == "cancel") {
    // The leftover must go too, although the cancelled download delivers no bytes of its own.
    std::ofstream(partial) << std::string(1 << 20, 'k');  // left by a kill
  }
  ensureYtdlp(ctx, defaultConfig(data_), logf_, releaseFrom(server), places_);
  QCOMPARE(log_.size(), 2);
  QVERIFY2(log_[1].startsWith("yt-dlp install failed (falling back to PATH): " + error),
           qPrintable(log_[1]));
  QVERIFY2(!fs::exists(partial), qPrintable(log_[1]));
  // Asks for a file, not for mere existence, because in the rename case the folder in the way is
  // still there.
  QVERIFY(!fileExists(target));
}

// A managed copy that exists is told to update itself with -U and is not downloaded again. If that
// fails, the old copy stays in use.
void YtdlpInstallTest::updatesAnExistingCopy() {
  const fs::path target = managedYtdlpPath(bin_);
  fs::create_directories(target.parent_path());
  QString out;
  for (int i = 1; i <= 14; ++i) {
    out += i == 8 ? "\n" : QString("line %1\n").arg(i);
  }
  QVERIFY(placeTool(target, {.out = out, .err = "problem\n", .status = 1}));
  LoopbackServer server([](const ServerRequest&) { return HttpReply::withStatus(500, "Oops"); });

  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, releaseFrom(server), places_);
  QCOMPARE(server.requests().size(), 0);
  // A single call with -U and no other: the version is not asked before an update.
  QCOMPARE(scenario_->callsOf(qPath(target)), QList<QStringList>{{"-U"}});
  // The last ten lines, the empty one among them skipped.
  QCOMPARE(log_, (QStringList{"yt-dlp -U: line 6", "yt-dlp -U: line 7", "yt-dlp -U: line 9",
                              "yt-dlp -U: line 10", "yt-dlp -U: line 11", "yt-dlp -U: line 12",
                              "yt-dlp -U: line 13", "yt-dlp -U: line 14", "yt-dlp -U: problem",
                              "yt-dlp update failed (keeping current copy): yt-dlp -U: exit "
                              "status 1"}));
  QVERIFY(fileExists(target));

  // Second round: a successful update logs what yt-dlp said and adds no closing line.
  log_.clear();
  QVERIFY(placeTool(target, {.out = "yt-dlp is up to date\n"}));
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, releaseFrom(server), places_);
  QCOMPARE(log_, QStringList{"yt-dlp -U: yt-dlp is up to date"});
}

void YtdlpInstallTest::leavesTheUsersOwnToolAlone() {
  LoopbackServer server([](const ServerRequest&) { return HttpReply::ok("x"); });
  // The second name differs from the bare one in letter case alone, and that is enough to make it
  // the user's own.
  for (const char* own : {"/home/me/bin/yt-dlp", "YT-DLP"}) {
    Config cfg = defaultConfig(data_);
    cfg.ytdlpPath = own;
    ensureYtdlp(Context::background(), cfg, logf_, releaseFrom(server), places_);
  }
  // An empty context or a missing log function makes ensureYtdlp do nothing at all: no request, no
  // log line and no folder.
  ensureYtdlp(Context(), defaultConfig(data_), logf_, releaseFrom(server), places_);
  ensureYtdlp(Context::background(), defaultConfig(data_), nullptr, releaseFrom(server), places_);
  QCOMPARE(server.requests().size(), 0);
  QVERIFY(log_.isEmpty());
  QVERIFY(!fs::exists(bin_));

  // An empty setting behaves like the bare name.
  Config empty = defaultConfig(data_);
  empty.ytdlpPath = "";
  ensureYtdlp(Context::background(), empty, logf_, releaseFrom(server), places_);
  // The server's "x" is no usable checksum list, so the install fails; the request alone shows
  // that it was tried.
  QVERIFY(server.requests().size() >= 1);
}

void YtdlpInstallTest::copyBesideTheProgramIsTheSystems() {
  // A packaged install puts yt-dlp beside the program in /usr/bin: the distribution updates it.
  const fs::path programDir = fs::path(tmp_->path().toStdString()) / "usr-bin";
  fs::create_directories(programDir);
  // Names both places directly, so the bundled copy is looked for in the temporary folder and not
  // beside the test program.
  const YtdlpPlaces places{programIn(programDir, "yt-dlp"), managedYtdlpPath(bin_)};
  QVERIFY(placeTool(places.bundled, {.out = "ran\n", .version = "2024.08.06"}));
  LoopbackServer server([](const ServerRequest&) { return HttpReply::ok("x"); });
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, releaseFrom(server), places);
#ifdef __linux__
  QCOMPARE(log_, QStringList{"using yt-dlp at " + QString::fromStdString(places.bundled.string()) +
                             " as installed; Vantrel updates only its own copy"});
  // Passes with no calls as well: the version may have been remembered, but other arguments, above
  // all -U, are not allowed.
  for (const QStringList& call : scenario_->callsOf(qPath(places.bundled))) {
    QCOMPARE(call, QStringList{"--version"});  // asked, never run
  }
#else
  // Elsewhere the program's installer put it there, and it is Vantrel's to keep up to date.
  QCOMPARE(log_, QStringList{"yt-dlp -U: ran"});
  // Looks at the last call alone, which leaves room for a question about the version before the
  // update.
  QCOMPARE(scenario_->callsOf(qPath(places.bundled)).last(), QStringList{"-U"});
#endif
  QCOMPARE(server.requests().size(), 0);
  QVERIFY(!fs::exists(bin_));
}

// An empty asset means that there is no release to download for that machine.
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
  // Machines with an asset are done here; the rest go on to show that no download is tried.
  if (!asset.isEmpty()) {
    return;
  }
  // No release download is tried there: an x86_64 binary would not run.
  LoopbackServer server([](const ServerRequest&) { return HttpReply::ok("x"); });
  YtdlpRelease none = releaseFrom(server);
  none.asset.clear();
  // The asset is cleared, the bundled path does not exist and the managed path is empty, so there
  // is nothing to update and nothing to install.
  ensureYtdlp(Context::background(), defaultConfig(data_), logf_, none,
              {fs::path(tmp_->path().toStdString()) / "no-such-bundled", {}});
  // The message names the processor Qt was built for, not the one in the row, so its text is the
  // same for all these rows.
  QCOMPARE(log_, QStringList{"there is no managed yt-dlp for this machine (" +
                             QSysInfo::buildCpuArchitecture() +
                             "); using yt-dlp from the settings or the PATH"});
  QCOMPARE(server.requests().size(), 0);
  QVERIFY(!fs::exists(bin_));
}

// A version is year, month and day, with an optional build number. They are compared from left to
// right, so 2025.01.02 is later than 2024.12.31 although its month is smaller.
void YtdlpInstallTest::ytdlpVersions_data() {
  QTest::addColumn<QString>("version");
  QTest::addColumn<QString>("other");
  QTest::addColumn<int>("order");  // of version against other; 2: version is unreadable
  const QString minimum = QString::fromUtf8(ytdlpMinimumVersion.data());
  QTest::newRow("Debian 12's is too old") << "2023.03.04" << minimum << -1;
  QTest::newRow("the minimum itself will do") << "2024.08.01" << minimum << 0;
  QTest::newRow("a later release") << "2024.08.06" << minimum << 1;
  QTest::newRow("the day before") << "2024.07.31" << minimum << -1;
  QTest::newRow("a later year, earlier month") << "2025.01.02" << "2024.12.31" << 1;
  // A build number makes a version later than the same day without one, but does not lift it past
  // the next day.
  QTest::newRow("a build of the minimum's day") << "2024.08.01.1" << minimum << 1;
  QTest::newRow("a nightly after its day's release") << "2024.08.06.232955" << "2024.08.06" << 1;
  QTest::newRow("a nightly before the next day") << "2024.08.06.232955" << "2024.08.07" << -1;
  // As text "9" would sort after "10"; the numbers must be compared by value.
  QTest::newRow("build numbers are numbers") << "2024.08.06.9" << "2024.08.06.10" << -1;
  // The parser takes the version and nothing else, so whoever reads it from a program's output has
  // to strip the line end first.
  QTest::newRow("white space around it") << " 2024.08.06\n" << "2024.08.06" << 2;
  QTest::newRow("empty") << "" << minimum << 2;
  QTest::newRow("with the program's name") << "yt-dlp 2024.08.06" << minimum << 2;
  QTest::newRow("no day") << "2024.08" << minimum << 2;
  // Three numbers in the right places are not enough; the month must exist too.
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
  // The second version must be readable in all rows, as it is used below without another check.
  QVERIFY(o.has_value());
  QCOMPARE(v.has_value(), order != 2);
  if (v) {
    // Three comparisons for one order, so that less, equal and greater cannot contradict each
    // other.
    QCOMPARE(*v < *o, order < 0);
    QCOMPARE(*v == *o, order == 0);
    QCOMPARE(*v > *o, order > 0);
  }
}

// The messages name the copy and say what comes next. {P} stands for its path, which is not known
// until the test has its temporary folder.
void YtdlpInstallTest::copiesThatWillNotDo_data() {
  QTest::addColumn<QString>("out");
  QTest::addColumn<QString>("err");
  QTest::addColumn<int>("status");
  QTest::addColumn<QString>("error");  // {P}: the copy's path; empty: it will do
  const QString next = "; Vantrel will download its own copy when it is online";
  QTest::newRow("too old") << "2023.03.04\n"
                           << "" << 0
                           << "yt-dlp 2023.03.04 at {P} is too old (Vantrel needs 2024.08.01 or "
                              "newer)" +
                                  next;
  // The line end after the version is no obstacle here, though the version parser by itself
  // refuses it.
  QTest::newRow("recent enough") << "2024.08.01\n" << "" << 0 << "";
  QTest::newRow("an answer that is no version")
      << "Python 3.11.2\n"
      << "" << 0 << "yt-dlp at {P} gave no version Vantrel can read (\"Python 3.11.2\")" + next;
  // Of 100 characters, 60 are quoted and "..." shows the cut, so a tool that prints pages cannot
  // flood the message.
  QTest::newRow("a long answer is cut")
      << QString(100, 'x') << "" << 0
      << "yt-dlp at {P} gave no version Vantrel can read (\"" + QString(60, 'x') + "...\")" + next;
  // The exit status is what the message reports; the text from standard error is left out.
  QTest::newRow("it fails") << "" << "broken\n"
                            << 1 << "yt-dlp at {P} did not tell its version (exit status 1)" + next;
}

void YtdlpInstallTest::copiesThatWillNotDo() {
  QFETCH(QString, out);
  QFETCH(QString, err);
  QFETCH(int, status);
  QFETCH(QString, error);
  const fs::path copy = programIn(cache_, "yt-dlp");
  QVERIFY(placeTool(copy, {.out = out, .err = err, .status = status}));
  auto checked = checkYtdlp(Context::background(), copy);
  // A copy that will do gives an empty text, which matches the empty error column, so one
  // comparison covers both outcomes.
  QCOMPARE(checked ? QString() : QString::fromStdString(checked.error().text()),
           error.replace("{P}", QString::fromStdString(copy.string())));
  // The kind of error matters as well as its text: errNoUsableYtdlp must be there exactly when the
  // row expects a refusal.
  QCOMPARE(!checked && is(checked.error(), errNoUsableYtdlp), !error.isEmpty());
}

// Starting yt-dlp costs time, so its answer is remembered for as long as the file stays the same.
// A refusal is remembered too: the second check below starts nothing.
void YtdlpInstallTest::versionAskedOncePerFile() {
  const fs::path copy = programIn(cache_, "yt-dlp");
  QVERIFY(placeTool(copy, {.out = "2023.03.04\n"}));
  QVERIFY(!checkYtdlp(Context::background(), copy));
  QVERIFY(!checkYtdlp(Context::background(), copy));
  QCOMPARE(scenario_->callsOf(qPath(copy)).size(), 1);
  // An update replaces the file: the new copy is asked.
  const auto before = fs::last_write_time(copy);
  QVERIFY(placeTool(copy, {.out = "2024.08.06.232955\n"}));
  // The time is set by hand because two files written in quick succession could carry the same
  // one, and the change would go unnoticed.
  fs::last_write_time(copy, before + 1s);
  QVERIFY(checkYtdlp(Context::background(), copy));
  QVERIFY(checkYtdlp(Context::background(), copy));
  // The count includes the call to the old copy: one for each of the two files, though four checks
  // were made.
  QCOMPARE(scenario_->callsOf(qPath(copy)).size(), 2);
}

// A line of the list is a digest, white space and a file name. The digest comes back in lower
// case, so it can be compared with one computed here.
void YtdlpInstallTest::findSum_data() {
  QTest::addColumn<QByteArray>("list");
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("expected");  // starting with "error:" for an error text
  QTest::newRow("plain") << QByteArray("ABCDEF  yt-dlp.exe\n") << "yt-dlp.exe"
                         << "abcdef";
  // The asterisk marks binary mode in such lists and is not part of the name. The last line also
  // needs no line end.
  QTest::newRow("asterisk") << QByteArray("aa *yt-dlp.exe") << "yt-dlp.exe"
                            << "aa";
  QTest::newRow("windows line ends") << QByteArray("11  a\r\n22  yt-dlp.exe\r\n") << "yt-dlp.exe"
                                     << "22";
  QTest::newRow("first match wins") << QByteArray("11 x\n22 x\n") << "x"
                                    << "11";
  // A no-break space, two bytes in UTF-8, separates fields like a tab and does not stick to the
  // name.
  QTest::newRow("tabs and no-break spaces") << QByteArray("33\t\xc2\xa0x\n") << "x"
                                            << "33";
  QTest::newRow("other case is another file")
      << QByteArray("11  YT-DLP.EXE\n") << "yt-dlp.exe"
      << "error:no checksum for yt-dlp.exe in release checksum list";
  QTest::newRow("three fields ignored")
      << QByteArray("11 yt-dlp.exe x\n") << "yt-dlp.exe"
      << "error:no checksum for yt-dlp.exe in release checksum list";
  // An empty name gets an error of its own and is not searched for.
  QTest::newRow("empty name") << QByteArray("11 x\n") << ""
                              << "error:checksum name is empty";
}

void YtdlpInstallTest::findSum() {
  QFETCH(QByteArray, list);
  QFETCH(QString, name);
  QFETCH(QString, expected);
  // Qualified because the slot of the same name hides the function inside this class.
  auto sum = vantrel::findSum(list.toStdString(), name.toStdString());
  if (expected.startsWith("error:")) {
    QVERIFY(!sum);
    // Skips the six characters of "error:", which are the table's mark and not part of the
    // message.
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
  // The output is trimmed as a whole before it is split: "a" loses the blanks before it, where the
  // output begins, but keeps those after it, and the empty lines at both ends vanish.
  QTest::newRow("lines keep their inner spaces")
      << QByteArray("\n  a  \nb\n\n") << QStringList{"yt-dlp: a  ", "yt-dlp: b"};
  // As a Windows program ends them.
  QTest::newRow("windows line ends") << QByteArray("line 1 \r\n\r\nline 2\r\n")
                                     << QStringList{"yt-dlp: line 1 ", "yt-dlp: line 2"};
  // Of twelve lines the first two are dropped. The last one counts although no line end follows
  // it.
  QTest::newRow("only the last ten")
      << QByteArray("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\n11\n12")
      << QStringList{"yt-dlp: 3", "yt-dlp: 4", "yt-dlp: 5",  "yt-dlp: 6",  "yt-dlp: 7",
                     "yt-dlp: 8", "yt-dlp: 9", "yt-dlp: 10", "yt-dlp: 11", "yt-dlp: 12"};
}

void YtdlpInstallTest::logTail() {
  QFETCH(QByteArray, output);
  QFETCH(QStringList, logged);
  vantrel::logTail(logf_, "yt-dlp", output.toStdString());
  // The whole log is compared, so the order of the lines and the prefix on each are checked as
  // well.
  QCOMPARE(log_, logged);
}

// Needs no display, as the tests use files, processes and a local server but no windows.
QTEST_GUILESS_MAIN(YtdlpInstallTest)
#include "tst_ytdlp_install.moc"
