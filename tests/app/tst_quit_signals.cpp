#include <QTest>

#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <iostream>
#include <thread>

#include "app/quit_signals.h"

// The test runs a copy of itself as the program under test: it installs the quit signals as
// the program does, starts two processes the way the desktop opens a folder (one from its main
// thread, one from another), says "ready", and on a quit signal "shutting down"; that shutdown
// lasts until a line arrives on its standard input.
namespace {

constexpr const char* childMode = "VANTREL_QUIT_SIGNALS_CHILD";

void say(const char* line) {
  std::cout << line << '\n' << std::flush;
}

// What a started process finds: its blocked and its ignored signals.
void startRecorder(const QString& file) {
  QProcess::startDetached("sh", {"-c", "grep -E '^Sig(Blk|Ign)' /proc/self/status > '" + file +
                                           ".tmp' && mv '" + file + ".tmp' '" + file + "'"});
}

int runChild(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  vantrel::QuitSignals quitSignals([] {
    say("quitting");
    QCoreApplication::quit();
  });
  const QString dir = qEnvironmentVariable(childMode);
  startRecorder(dir + "/main-thread");
  std::thread([&] { startRecorder(dir + "/worker-thread"); }).join();
  say("ready");
  app.exec();
  vantrel::QuitSignals::shuttingDown();
  say("shutting down");
  std::string line;
  std::getline(std::cin, line);
  say("ended");
  return 0;
}

}  // namespace

class QuitSignalsTest : public QObject {
  Q_OBJECT

 private slots:
  void quitInOrderOrAtOnce_data();
  void quitInOrderOrAtOnce();

 private:
  static bool waitForLine(QProcess& p, const QByteArray& line) {
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000) {
      if (p.canReadLine()) {
        if (p.readLine().trimmed() == line) {
          return true;
        }
        continue;
      }
      if (!p.waitForReadyRead(1000) && p.state() == QProcess::NotRunning) {
        return false;
      }
    }
    return false;
  }
};

void QuitSignalsTest::quitInOrderOrAtOnce_data() {
  QTest::addColumn<int>("first");
  QTest::addColumn<int>("second");  // 0: the shutdown runs to its end
  QTest::newRow("Ctrl+C") << SIGINT << 0;
  QTest::newRow("SIGTERM") << SIGTERM << 0;
  QTest::newRow("Ctrl+C twice") << SIGINT << SIGINT;
  QTest::newRow("SIGTERM, then Ctrl+C") << SIGTERM << SIGINT;
  QTest::newRow("Ctrl+C, then SIGTERM") << SIGINT << SIGTERM;
}

void QuitSignalsTest::quitInOrderOrAtOnce() {
  QFETCH(int, first);
  QFETCH(int, second);
  QTemporaryDir dir;
  QProcess child;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(childMode, dir.path());
  child.setProcessEnvironment(env);
  child.start(QCoreApplication::applicationFilePath(), {});
  QVERIFY(waitForLine(child, "ready"));

  // Whatever the program starts, from any thread, gets the default mask and handlers.
  for (const QString name : {"main-thread", "worker-thread"}) {
    QFile status(dir.path() + "/" + name);
    QTRY_VERIFY_WITH_TIMEOUT(status.exists(), 10000);
    QVERIFY(status.open(QIODevice::ReadOnly));
    const QByteArray text = status.readAll();
    QVERIFY2(text.contains("SigBlk:\t0000000000000000\n"), text.constData());
    const qulonglong ignored = text.mid(text.indexOf("SigIgn:\t") + 8, 16).toULongLong(nullptr, 16);
    QCOMPARE(ignored & ((1ull << (SIGINT - 1)) | (1ull << (SIGTERM - 1))), 0ull);
  }

  ::kill(static_cast<pid_t>(child.processId()), first);
  QVERIFY(waitForLine(child, "quitting"));
  QVERIFY(waitForLine(child, "shutting down"));
  if (second == 0) {
    child.write("go\n");
    QVERIFY(waitForLine(child, "ended"));
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
  } else {
    // The shutdown never gets its line: only the signal can end it.
    ::kill(static_cast<pid_t>(child.processId()), second);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    QCOMPARE(child.exitCode(), second);
    QVERIFY(!child.readAll().contains("ended"));
  }
}

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsSet(childMode)) {
    return runChild(argc, argv);
  }
  QCoreApplication app(argc, argv);
  QuitSignalsTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tst_quit_signals.moc"
