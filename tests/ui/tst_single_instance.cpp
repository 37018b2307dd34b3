#include <QTest>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>

#include <atomic>
#include <memory>
#include <thread>

#include "ui/single_instance.h"

using namespace vantrel;

#ifdef Q_OS_UNIX
#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

constexpr uid_t nobody = 65534;

// Waits up to 10 s for `fd` to become readable.
bool readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 10000) == 1;
}

sockaddr_un addressOf(const QByteArray& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.constData(),
              std::min<size_t>(path.size(), sizeof(address.sun_path) - 1));
  return address;
}

// Starts a process of its own as another user; its exit status says what it saw. Only async-
// signal-safe calls may follow the fork, as the test has threads.
pid_t asAnotherUser(int (*body)(const sockaddr_un&, int), const sockaddr_un& address, int ready) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) {
      _exit(90);
    }
    _exit(body(address, ready));
  }
  return pid;
}

// Listens where the running copy would and reports whether anyone said anything to it: 0 for
// a connection that was closed unheard, 1 for a word, 2 for no connection at all.
int plantedServer(const sockaddr_un& address, int ready) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(fd, 1) != 0) {
    return 91;
  }
  (void)write(ready, "r", 1);
  if (!readable(fd)) {
    return 2;
  }
  const int peer = accept(fd, nullptr, nullptr);
  char buf[16];
  return readable(peer) && read(peer, buf, sizeof(buf)) > 0 ? 1 : 0;
}

// Asks the running copy to show itself: 0 when it hung up at once, 3 when it kept listening.
int foreignClient(const sockaddr_un& address, int /*ready*/) {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0 || connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    return 92;
  }
  (void)write(fd, "show\n", 5);
  char buf[16];
  return readable(fd) && read(fd, buf, sizeof(buf)) <= 0 ? 0 : 3;
}

}  // namespace
#endif

// The one-copy-per-user guard: who runs, how a second start reaches it, where its socket lives
// and whom it listens to.
class SingleInstanceTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();
  void oneCopyAtATime();
  void lockLeftBehind_data();
  void lockLeftBehind();
#ifdef Q_OS_UNIX
  void socketInRuntimeFolder_data();
  void socketInRuntimeFolder();
  void refusesAnotherUser_data();
  void refusesAnotherUser();
#endif

 private:
  std::unique_ptr<QTemporaryDir> tmp_;
  QByteArray runtimeDir_;
};

void SingleInstanceTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  runtimeDir_ = qgetenv("XDG_RUNTIME_DIR");
}

void SingleInstanceTest::cleanup() {
  qputenv("XDG_RUNTIME_DIR", runtimeDir_);
  if (runtimeDir_.isEmpty()) {
    qunsetenv("XDG_RUNTIME_DIR");
  }
}

void SingleInstanceTest::oneCopyAtATime() {
  const QString config = tmp_->filePath("config");
  QVERIFY(QDir().mkpath(config));
  const QString name = instanceName(config);
  auto running = std::make_unique<SingleInstance>(name, config);
  QVERIFY(running->claim());
  int shown = 0;
  QVERIFY(running->listen([&shown] { ++shown; }));
  SingleInstance second(name, config);
  QVERIFY(!second.claim());
  // From a thread of its own, as from a process of its own: the running copy reads while the
  // second one writes.
  std::atomic<bool> asked = false;
  std::thread asker([&] { asked = second.askRunningToShow(); });
  const auto joined = qScopeGuard([&] {
    if (asker.joinable()) {
      asker.join();
    }
  });
  QTRY_COMPARE(shown, 1);
  asker.join();
  QVERIFY(asked);
  running.reset();
  QVERIFY(second.claim());
}

void SingleInstanceTest::lockLeftBehind_data() {
  QTest::addColumn<bool>("ownNumber");
  QTest::newRow("by a copy that ended") << false;
  // Process numbers come round again, after a restart often in the same order: the copy that
  // died may have had the number this one has now.
  QTest::newRow("by a copy whose number this one now has") << true;
}

// A copy that died leaves its lock file; the next start takes it over.
void SingleInstanceTest::lockLeftBehind() {
  QFETCH(bool, ownNumber);
  const QString config = tmp_->filePath("config");
  QVERIFY(QDir().mkpath(config));
  const QString name = instanceName(config);
  const QString lockPath = config + "/" + QFileInfo(name).fileName() + ".lock";
  QByteArray content;
  {
    // The lock file as a copy writes it: its process number, name, host and boot.
    QLockFile lock(lockPath);
    QVERIFY(lock.tryLock(0));
    QFile written(lockPath);
    QVERIFY(written.open(QIODevice::ReadOnly));
    content = written.readAll();
  }
  QVERIFY(!QFile::exists(lockPath));
  if (!ownNumber) {
    QProcess ended;
    ended.start(QCoreApplication::applicationFilePath(), {"-functions"});
    QVERIFY(ended.waitForStarted(60000));
    const qint64 pid = ended.processId();
    QVERIFY(ended.waitForFinished(60000));
    content = QByteArray::number(pid) + content.mid(content.indexOf('\n'));
  }
  QFile left(lockPath);
  QVERIFY(left.open(QIODevice::WriteOnly));
  QCOMPARE(left.write(content), content.size());
  left.close();
  SingleInstance next(name, config);
  QVERIFY(next.claim());
  QVERIFY(next.listen([] {}));
}

#ifdef Q_OS_UNIX
void SingleInstanceTest::socketInRuntimeFolder_data() {
  QTest::addColumn<QString>("runtime");  // a folder under the test's, or none
  QTest::addColumn<int>("mode");
  QTest::addColumn<bool>("inRuntime");
  QTest::newRow("the user's runtime folder") << "run" << 0700 << true;
  QTest::newRow("no runtime folder") << "" << 0 << false;
  // Another user may have made it: the socket stays where it was.
  QTest::newRow("runtime folder open to others") << "run" << 0755 << false;
}

void SingleInstanceTest::socketInRuntimeFolder() {
  QFETCH(QString, runtime);
  QFETCH(int, mode);
  QFETCH(bool, inRuntime);
  const QString config = tmp_->filePath("config");
  QVERIFY(QDir().mkpath(config));
  const QString runtimeDir = tmp_->filePath(runtime);
  if (runtime.isEmpty()) {
    qunsetenv("XDG_RUNTIME_DIR");
  } else {
    QVERIFY(QDir().mkpath(runtimeDir));
    QVERIFY(::chmod(QFile::encodeName(runtimeDir).constData(), mode_t(mode)) == 0);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtimeDir));
  }
  const QString name = instanceName(config);
  QCOMPARE(name.startsWith(runtimeDir + "/"), inRuntime);
  if (!inRuntime) {
    QVERIFY2(!name.contains('/'), qPrintable(name));  // the system's folder for sockets
  }
  SingleInstance first(name, config);
  QVERIFY(first.claim());
  QVERIFY(first.listen([] {}));
  if (inRuntime) {
    QVERIFY(QFileInfo::exists(name));
  }
  // The same folder gives the same name, another folder another one.
  QCOMPARE(instanceName(config), name);
  QVERIFY(instanceName(config + "2") != name);
}

void SingleInstanceTest::refusesAnotherUser_data() {
  QTest::addColumn<bool>("planted");  // else another user's copy asks this one to show
  QTest::newRow("a socket another user planted") << true;
  QTest::newRow("another user knocks") << false;
}

// The socket's folder is shared when there is no runtime folder: a peer of another user is
// never told anything, nor obeyed.
void SingleInstanceTest::refusesAnotherUser() {
  QFETCH(bool, planted);
  if (geteuid() != 0) {
    QSKIP("only root can play another user");
  }
  qunsetenv("XDG_RUNTIME_DIR");
  const QString config = tmp_->filePath("config");
  QVERIFY(QDir().mkpath(config));
  const QString name = instanceName(config);
  const QByteArray path = QFile::encodeName(QDir::tempPath() + "/" + name);
  const auto removed = qScopeGuard([&] { ::unlink(path.constData()); });
  int ready[2];
  QVERIFY(pipe(ready) == 0);
  const auto closed = qScopeGuard([&] {
    ::close(ready[0]);
    ::close(ready[1]);
  });
  SingleInstance running(name, config);
  bool shown = false;
  pid_t child = 0;
  if (planted) {
    child = asAnotherUser(plantedServer, addressOf(path), ready[1]);
    QVERIFY(readable(ready[0]));
    SingleInstance second(name, config);
    QVERIFY(!second.askRunningToShow());
  } else {
    QVERIFY(running.claim());
    QVERIFY(running.listen([&] { shown = true; }));
    // As if the system had ignored the socket's mode.
    QVERIFY(::chmod(path.constData(), 0777) == 0);
    child = asAnotherUser(foreignClient, addressOf(path), ready[1]);
  }
  int status = -1;
  bool exited = false;  // reaped once: a second waitpid would fail
  const auto reaped = [&] {
    exited = exited || waitpid(child, &status, WNOHANG) == child;
    return exited;
  };
  QTRY_VERIFY_WITH_TIMEOUT(reaped(), 20000);
  QVERIFY(WIFEXITED(status));
  QCOMPARE(WEXITSTATUS(status), 0);
  QVERIFY(!shown);
}
#endif

QTEST_GUILESS_MAIN(SingleInstanceTest)
#include "tst_single_instance.moc"
