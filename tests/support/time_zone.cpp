#include "tests/support/time_zone.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <ctime>

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/support/files.h"

namespace vantrel::testing {

namespace {

#ifdef _WIN32
// Set in the child that runs one case in its zone, to that zone.
constexpr char childZone[] = "VANTREL_TEST_ZONE";

// The case that is running, as its test program is told to run it alone.
QString currentCase() {
  const char* tag = QTest::currentDataTag();
  return QString::fromLatin1(QTest::currentTestFunction()) +
         (tag != nullptr ? QLatin1Char(':') + QString::fromUtf8(tag) : QString());
}

// The case as its report names it: "function(tag)".
QString currentCaseShown() {
  const char* tag = QTest::currentDataTag();
  return QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('(') +
         (tag != nullptr ? QString::fromUtf8(tag) : QString()) + QLatin1Char(')');
}

// The Windows path of a file of this system, through Wine's own call; empty elsewhere.
QString windowsPathOf(const char* unixPath) {
  using Convert = wchar_t* (*)(const char*);
  const auto convert = reinterpret_cast<Convert>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
  wchar_t* path = convert != nullptr ? convert(unixPath) : nullptr;
  if (path == nullptr) {
    return {};
  }
  const QString out = QString::fromWCharArray(path);
  HeapFree(GetProcessHeap(), 0, path);
  return out;
}

// Wine makes the system's zone from the TZ of the process of this system that it starts a
// program in, which a Windows child shares with its parent. So the child is started through
// this system's env, which sets TZ, and Wine. A Windows program can neither wait for a program
// of this system nor read its exit code, so the child's own report tells when it is done and
// whether the case passed.
ZoneCase runInChild(const QByteArray& tz, QString* report) {
  QTemporaryDir dir;
  const QString reportFile = dir.filePath(QStringLiteral("report.txt"));
  const QString zone = QString::fromLatin1(tz);
  QProcess child;
  child.start(
      windowsPathOf("/usr/bin/env"),
      {QStringLiteral("TZ=") + zone, QString::fromLatin1(childZone) + QLatin1Char('=') + zone,
       QStringLiteral("wine"), QCoreApplication::applicationFilePath(), currentCase(),
       QStringLiteral("-o"), reportFile + QStringLiteral(",txt")});
  if (!child.waitForStarted()) {
    *report =
        QStringLiteral("the child in the zone %1 did not start: %2").arg(zone, child.errorString());
    return ZoneCase::failed;
  }
  QString said;
  const QDeadlineTimer deadline(std::chrono::minutes(4));
  while (!said.contains(QStringLiteral("********* Finished testing")) && !deadline.hasExpired()) {
    QThread::msleep(50);
    QFile file(reportFile);
    if (file.open(QIODevice::ReadOnly)) {
      said = QString::fromUtf8(file.readAll());
    }
  }
  child.waitForFinished(10000);
  *report = QStringLiteral("in a child in the zone %1:\n%2")
                .arg(zone, said.isEmpty() ? QStringLiteral("(no report within 4 minutes)") : said);
  const bool passed = said.contains(QStringLiteral("::") + currentCaseShown()) &&
                      said.contains(QStringLiteral(", 0 failed,"));
  return passed ? ZoneCase::ranInChild : ZoneCase::failed;
}
#endif

}  // namespace

void followSystemZone() {
#ifdef _WIN32
  qunsetenv("TZ");
  _tzset();
#endif
}

ZoneCase enterZone(const QByteArray& tz, QString* report) {
#ifdef _WIN32
  if (tz != "UTC") {
    if (qgetenv(childZone) == tz) {
      followSystemZone();
      return ZoneCase::here;
    }
    return underWine() ? runInChild(tz, report) : ZoneCase::impossible;
  }
#else
  (void)report;
#endif
  qputenv("TZ", tz);
  ::tzset();
  return ZoneCase::here;
}

}  // namespace vantrel::testing
