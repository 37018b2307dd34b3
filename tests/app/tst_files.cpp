#include <QTest>

#include <QCoreApplication>
#include <QScopeGuard>
#include <QTemporaryDir>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <csignal>
#endif
#include <atomic>
#include <fstream>
#include <thread>
#include <utility>

#include "app/context.h"
#include "app/fs.h"
#include "app/fs_internal.h"
#include "tests/support/files.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// The temporaries in `dir` that are to become `target`.
[[maybe_unused]] std::vector<fs::path> temporariesOf(const fs::path& dir, const fs::path& target) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (temporaryTarget(e.path().filename().string()) == target.filename().string()) {
      out.push_back(e.path());
    }
  }
  return out;
}

#ifdef _WIN32
constexpr bool isWindows = true;
#else
constexpr bool isWindows = false;
#endif

// Holds a file open as another program would, a virus scanner or an editor, until it goes.
// `shared`: it lets others replace or remove the file meanwhile, as this program's readers do.
class OpenElsewhere {
 public:
  OpenElsewhere(const fs::path& path, bool shared) {
#ifdef _WIN32
    const DWORD share = FILE_SHARE_READ | (shared ? FILE_SHARE_WRITE | FILE_SHARE_DELETE : 0);
    handle_ = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
#else
    (void)shared;  // POSIX systems have no such choice: every open file may be replaced
    in_.open(path);
#endif
  }
  ~OpenElsewhere() { close(); }
  OpenElsewhere(const OpenElsewhere&) = delete;
  OpenElsewhere& operator=(const OpenElsewhere&) = delete;
  bool isOpen() const {
#ifdef _WIN32
    return handle_ != INVALID_HANDLE_VALUE;
#else
    return in_.is_open();
#endif
  }
  void close() {
#ifdef _WIN32
    if (handle_ != INVALID_HANDLE_VALUE) {
      CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE));
    }
#else
    in_.close();
#endif
  }

 private:
#ifdef _WIN32
  HANDLE handle_ = INVALID_HANDLE_VALUE;
#else
  std::ifstream in_;
#endif
};

}  // namespace

// How files are written: a copy is never seen half done, delivered videos keep the user's umask,
// and a write that fails says why.
class FilesTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void copyIsNeverSeenHalfDone();
  void copyKeepsTheUmask_data();
  void copyKeepsTheUmask();
  void failedWritesSayWhy_data();
  void failedWritesSayWhy();
  void failedCopyKeepsSourceAndMoveCrossesFileSystems();
  void cancelEndsACopy_data();
  void cancelEndsACopy();
  void readsOnlyRegularFiles_data();
  void readsOnlyRegularFiles();
  void windowsErrorsKeepTheirMeaning_data();
  void windowsErrorsKeepTheirMeaning();
  void replacesAFileThatIsOpen_data();
  void replacesAFileThatIsOpen();

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path root_;
};

void FilesTest::init() {
  // Runs before each test and each data row. Replacing tmp_ deletes the previous folder with its
  // contents, so fixed names such as incoming can be made again; mkfifo fails on a name that
  // exists.
  tmp_ = std::make_unique<QTemporaryDir>();
  root_ = fs::path(tmp_->path().toStdString());
}

void FilesTest::copyIsNeverSeenHalfDone() {
#ifdef _WIN32
  QSKIP("no fifos on Windows: nothing holds a copy still half-way");
#else
  // The source is a pipe, so the copy stands still half-way, where a kill could meet it.
  const fs::path src = root_ / "incoming";
  QCOMPARE(::mkfifo(src.c_str(), 0600), 0);
  const fs::path dst = root_ / "20240105-v1.mp4";
  std::ofstream(dst) << "an earlier finished video";
  Result<void> copied;
  std::thread copier([&] { copied = copyFile(Context::background(), src, dst); });
  int fd = ::open(src.c_str(), O_WRONLY);
  const auto finish = qScopeGuard([&] {
    if (fd >= 0) {
      ::close(fd);
    }
    if (copier.joinable()) {
      copier.join();
    }
  });
  QVERIFY(fd >= 0);
  const std::string first(300000, 'a');
  QCOMPARE(::write(fd, first.data(), first.size()), ssize_t(first.size()));
  QTRY_VERIFY_WITH_TIMEOUT(temporariesOf(root_, dst).size() == 1 &&
                               fs::file_size(temporariesOf(root_, dst)[0]) == first.size(),
                           10000);
  QCOMPARE(slurp(dst), std::string("an earlier finished video"));

  const std::string rest(100000, 'b');
  QCOMPARE(::write(fd, rest.data(), rest.size()), ssize_t(rest.size()));
  ::close(std::exchange(fd, -1));
  copier.join();
  QVERIFY2(copied.has_value(), copied ? "" : copied.error().text().c_str());
  QVERIFY(slurp(dst) == first + rest);
  QVERIFY(temporariesOf(root_, dst).empty());
#endif
}

void FilesTest::copyKeepsTheUmask_data() {
  QTest::addColumn<unsigned>("umask");
  QTest::addColumn<unsigned>("mode");
  // Each mode is 0666 with the umask's bits removed: 0666 & ~022 is 0644, ~027 leaves 0640 and
  // ~077 leaves 0600.
  QTest::newRow("the usual umask") << 022u << 0644u;
  QTest::newRow("group only") << 027u << 0640u;
  QTest::newRow("private") << 077u << 0600u;
}

void FilesTest::copyKeepsTheUmask() {
#ifdef _WIN32
  QSKIP("no umask nor file modes on Windows");
#else
  QFETCH(unsigned, umask);
  QFETCH(unsigned, mode);
  const mode_t before = ::umask(umask);
  const auto restore = qScopeGuard([&] { ::umask(before); });
  const fs::path src = root_ / "raw.mp4";
  std::ofstream(src) << "video";
  QCOMPARE(::chmod(src.c_str(), 0600), 0);
  QVERIFY(copyFile(Context::background(), src, root_ / "out.mp4").has_value());
  QCOMPARE(modeOf(root_ / "out.mp4"), mode);
#endif
}

void FilesTest::failedWritesSayWhy_data() {
  QTest::addColumn<QString>("writer");
  QTest::addColumn<QString>("target");  // in the temporary folder, or an absolute path
  QTest::addColumn<QString>("reason");
  // Past the file size limit a write stops short and the next one fails: the case where the
  // reason used to get lost, as on a disk that fills up.
  QTest::newRow("copy past the size limit") << "copy"
                                            << "video.mp4"
                                            << "file too large";
  QTest::newRow("rewrite past the size limit") << "rewrite"
                                               << "archive.txt"
                                               << "file too large";
  QTest::newRow("append past the size limit") << "append"
                                              << "scanned.txt"
                                              << "file too large";
  QTest::newRow("append to a full disk") << "append"
                                         << "/dev/full"
                                         << "no space left on device";
}

void FilesTest::failedWritesSayWhy() {
#ifdef _WIN32
  QSKIP("no file size limit nor /dev/full on Windows to make a write fail half-way");
#else
  QFETCH(QString, writer);
  QFETCH(QString, target);
  QFETCH(QString, reason);
  const fs::path dst =
      target.startsWith('/') ? fs::path(target.toStdString()) : root_ / target.toStdString();
  const bool local = !target.startsWith('/');
  if (local) {
    std::ofstream(dst) << "kept";
  }
  const std::string data(256 * 1024, 'x');
  const fs::path src = root_ / "source";
  std::ofstream(src) << data;

  rlimit limit{};
  QCOMPARE(::getrlimit(RLIMIT_FSIZE, &limit), 0);
  const rlimit before = limit;
  limit.rlim_cur = 64 * 1024;
  QCOMPARE(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  const auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
  const auto restore = qScopeGuard([&] {
    ::setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, oldSignal);
  });
  constexpr auto mode = fs::perms::owner_read | fs::perms::owner_write;
  const Result<void> r = writer == "copy"      ? copyFile(Context::background(), src, dst)
                         : writer == "rewrite" ? writeFileAtomic(dst, data, mode)
                                               : appendFile(dst, data, mode);
  QVERIFY(!r);
  QCOMPARE(QString::fromStdString(r.error().text()),
           QString::fromStdString("write " + dst.string() + ": ") + reason);
  if (local && writer != "append") {
    QCOMPARE(slurp(dst), std::string("kept"));
    QVERIFY(temporariesOf(root_, dst).empty());
  }
#endif
}

void FilesTest::failedCopyKeepsSourceAndMoveCrossesFileSystems() {
  QCOMPARE(moveFile(Context::background(), "", "/x").error().text(),
           std::string("move paths missing"));

  // A copy that fails leaves no destination and keeps the source.
  const fs::path dst = root_ / "copy.mp4";
  fs::create_directory(root_ / "work");
  QVERIFY(
      !copyFile(Context::background(), root_ / "work", dst));  // a folder cannot be read as a file
  QVERIFY(!fs::exists(dst));
  const fs::path src = root_ / "source.mp4";
  std::ofstream(src) << "video bytes";
  QVERIFY(!copyFile(Context::background(), src, root_ / "no" / "such" / "dir.mp4"));
  QVERIFY(fs::exists(src));
  QVERIFY(copyFile(Context::background(), src, dst).has_value());
  // Across file systems a move copies and removes the source.
  const auto other = otherFileSystem(root_);
  if (!other) {
    QSKIP("no second file system to move across");
  }
  const fs::path moved =
      *other / ("vantrel-move-" + std::to_string(QCoreApplication::applicationPid()));
  QVERIFY(moveFile(Context::background(), src, moved).has_value());
  QVERIFY(!fs::exists(src));
  QCOMPARE(fs::file_size(moved), uintmax_t(11));
  fs::remove(moved);
}

void FilesTest::cancelEndsACopy_data() {
  QTest::addColumn<bool>("move");
  QTest::newRow("copy") << false;
  QTest::newRow("move to another file system") << true;
}

void FilesTest::cancelEndsACopy() {
#ifdef _WIN32
  QSKIP("no fifos on Windows: nothing holds a copy still while it is cancelled");
#else
  QFETCH(bool, move);
  fs::path dstDir = root_;
  std::unique_ptr<QTemporaryDir> elsewhere;
  if (move) {
    const auto other = otherFileSystem(root_);
    if (!other) {
      QSKIP("no second file system to move across");
    }
    elsewhere = std::make_unique<QTemporaryDir>(
        QString::fromStdString(pathToUtf8(*other / "vantrel-move-XXXXXX")));
    QVERIFY(elsewhere->isValid());
    dstDir = elsewhere->path().toStdString();
  }
  // The source is a pipe: each read returns what has arrived so moved, as from a slow disk, so
  // the copy is surely still going when it is cancelled.
  const fs::path src = root_ / "incoming";
  QCOMPARE(::mkfifo(src.c_str(), 0600), 0);
  const fs::path dst = dstDir / "20240105-v1.mp4";
  std::ofstream(dst) << "an earlier finished video";
  auto [ctx, cancel] = Context::withCancel(Context::background());
  Result<void> result;
  std::atomic<bool> ended = false;
  std::thread worker([&, ctx = ctx] {
    result = move ? moveFile(ctx, src, dst) : copyFile(ctx, src, dst);
    ended = true;
  });
  int fd = ::open(src.c_str(), O_WRONLY);
  const auto finish = qScopeGuard([&] {
    if (fd >= 0) {
      ::close(fd);
    }
    worker.join();
  });
  QVERIFY(fd >= 0);
  const std::string first(300000, 'a');
  QCOMPARE(::write(fd, first.data(), first.size()), ssize_t(first.size()));
  QTRY_VERIFY_WITH_TIMEOUT(temporariesOf(dstDir, dst).size() == 1 &&
                               fs::file_size(temporariesOf(dstDir, dst)[0]) == first.size(),
                           10000);

  cancel();
  const std::string more(1000, 'b');  // the next piece, short enough never to block
  QCOMPARE(::write(fd, more.data(), more.size()), ssize_t(more.size()));
  QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
  QVERIFY(!result);
  QVERIFY2(is(result.error(), errCanceled), result.error().text().c_str());
  QVERIFY(temporariesOf(dstDir, dst).empty());
  QCOMPARE(slurp(dst), std::string("an earlier finished video"));
  QVERIFY(fs::is_fifo(src));  // a cancelled move keeps its source
#endif
}

void FilesTest::readsOnlyRegularFiles_data() {
  QTest::addColumn<QString>("kind");
  QTest::newRow("a pipe nobody writes to") << "fifo";
#ifdef _WIN32
  // Windows takes a file named NUL, in any folder, for its null device.
  QTest::newRow("an empty device") << "NUL";
#else
  QTest::newRow("a link to a pipe") << "link to fifo";
  QTest::newRow("an endless device") << "/dev/zero";
  QTest::newRow("an empty device") << "/dev/null";
#endif
}

void FilesTest::readsOnlyRegularFiles() {
  QFETCH(QString, kind);
#ifdef _WIN32
  // The system's own pipe, of which this test holds the only end that could write.
  const fs::path fifo =
      L"\\\\.\\pipe\\vantrel-" + std::to_wstring(GetCurrentProcessId()) + L"-unread";
  HANDLE pipe = CreateNamedPipeW(fifo.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                                 0, 0, 0, nullptr);
  QVERIFY(pipe != INVALID_HANDLE_VALUE);
  const auto closePipe = qScopeGuard([pipe] { CloseHandle(pipe); });
  const fs::path path = kind == QStringLiteral("NUL") ? root_ / "NUL" : fifo;
#else
  const fs::path fifo = root_ / "pipe";
  QCOMPARE(::mkfifo(fifo.c_str(), 0600), 0);
  fs::path path = fifo;
  if (kind == QStringLiteral("link to fifo")) {
    path = root_ / "config.json";
    fs::create_symlink(fifo, path);
  } else if (kind.startsWith('/')) {
    path = root_ / "config.json";
    fs::create_symlink(kind.toStdString(), path);
  }
#endif
  Result<std::string> read;
  std::atomic<bool> ended = false;
  std::thread reader([&] {
    read = readFile(path, 1 << 20);
    ended = true;
  });
  const auto finish = qScopeGuard([&] {
#ifdef _WIN32
    if (!ended) {  // a reader stuck on the pipe is let go when it breaks
      DisconnectNamedPipe(pipe);
    }
#else
    if (!ended) {  // a reader stuck in opening the pipe is let go by a writer that leaves at once
      ::close(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
    }
#endif
    reader.join();
  });
  QTRY_VERIFY_WITH_TIMEOUT(ended, 10000);
  QVERIFY(!read);
  QCOMPARE(read.error().text(), "read " + shown(path) + ": not a regular file");
}

void FilesTest::windowsErrorsKeepTheirMeaning_data() {
  QTest::addColumn<unsigned>("code");
  QTest::addColumn<int>("errc");
  // The codes' values, as the platform's headers define them.
  QTest::newRow("ERROR_FILE_NOT_FOUND") << 2u << int(std::errc::no_such_file_or_directory);
  QTest::newRow("ERROR_PATH_NOT_FOUND") << 3u << int(std::errc::no_such_file_or_directory);
  QTest::newRow("ERROR_ACCESS_DENIED") << 5u << int(std::errc::permission_denied);
  QTest::newRow("ERROR_NOT_SAME_DEVICE") << 17u << int(std::errc::cross_device_link);
  QTest::newRow("ERROR_WRITE_PROTECT") << 19u << int(std::errc::read_only_file_system);
  QTest::newRow("ERROR_SHARING_VIOLATION") << 32u << int(std::errc::device_or_resource_busy);
  QTest::newRow("ERROR_LOCK_VIOLATION") << 33u << int(std::errc::device_or_resource_busy);
  QTest::newRow("ERROR_HANDLE_DISK_FULL") << 39u << int(std::errc::no_space_on_device);
  QTest::newRow("ERROR_FILE_EXISTS") << 80u << int(std::errc::file_exists);
  QTest::newRow("ERROR_DISK_FULL") << 112u << int(std::errc::no_space_on_device);
  QTest::newRow("ERROR_INVALID_NAME") << 123u << int(std::errc::invalid_argument);
  QTest::newRow("ERROR_DIR_NOT_EMPTY") << 145u << int(std::errc::directory_not_empty);
  QTest::newRow("ERROR_ALREADY_EXISTS") << 183u << int(std::errc::file_exists);
  QTest::newRow("ERROR_FILENAME_EXCED_RANGE") << 206u << int(std::errc::filename_too_long);
  QTest::newRow("ERROR_USER_MAPPED_FILE") << 1224u << int(std::errc::device_or_resource_busy);
  QTest::newRow("ERROR_DISK_QUOTA_EXCEEDED") << 1295u << int(std::errc::no_space_on_device);
  // Stands for the codes without a closer match, which fall back to io_error.
  QTest::newRow("ERROR_IO_DEVICE, and any other") << 1117u << int(std::errc::io_error);
}

void FilesTest::windowsErrorsKeepTheirMeaning() {
  QFETCH(unsigned, code);
  QFETCH(int, errc);
  // The mapping takes the number as an argument and does not ask the system for it, so it can be
  // tested away from Windows.
  QCOMPARE(int(errcFromWindowsError(code)), errc);
}

void FilesTest::replacesAFileThatIsOpen_data() {
  QTest::addColumn<bool>("shared");
  QTest::addColumn<int>("heldMs");  // how long the other program holds it; 0 for throughout
  QTest::addColumn<bool>("replaced");
  QTest::newRow("open, and shared") << true << 0 << true;
  QTest::newRow("open for a moment") << false << 400 << true;
  // Windows refuses to replace it while it is open unshared; elsewhere it is replaced at once.
  QTest::newRow("open throughout") << false << 0 << !isWindows;
}

// Settings and the lists are rewritten through a temporary file renamed over the old one, which
// another program may hold open just then.
void FilesTest::replacesAFileThatIsOpen() {
  QFETCH(bool, shared);
  QFETCH(int, heldMs);
  QFETCH(bool, replaced);
  if (shared && underWine()) {
    QSKIP("Wine: it has no rename that replaces a file open with FILE_SHARE_DELETE");
  }
  const fs::path target = root_ / "vods.txt";
  QVERIFY(writeFileAtomic(target, "old\n", fs::perms::owner_read | fs::perms::owner_write));
  OpenElsewhere other(target, shared);
  QVERIFY(other.isOpen());
  std::thread letGo;
  if (heldMs > 0) {
    letGo = std::thread([&other, heldMs] {
      std::this_thread::sleep_for(std::chrono::milliseconds(heldMs));
      other.close();
    });
  }
  const auto written =
      writeFileAtomic(target, "new\n", fs::perms::owner_read | fs::perms::owner_write);
  if (letGo.joinable()) {
    letGo.join();
  }
  other.close();
  QVERIFY(temporariesOf(root_, target).empty());
  if (replaced) {
    QVERIFY2(written.has_value(), written ? "" : written.error().text().c_str());
    QCOMPARE(slurp(target), std::string("new\n"));
  } else {
    QVERIFY(!written);
    QCOMPARE(written.error().text(), "rename " + shown(target) + ": permission denied");
    QCOMPARE(slurp(target), std::string("old\n"));
  }
}

QTEST_GUILESS_MAIN(FilesTest)
#include "tst_files.moc"
