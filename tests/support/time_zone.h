#pragma once

#include <QByteArray>
#include <QString>

namespace vantrel::testing {

// How a test case that needs the time zone `tz` gets it. `tz` is a TZ value: "UTC", a zone such
// as "Europe/Berlin", or a rule such as "CET-1CEST,M3.5.0,M10.5.0/3".
//
// Where TZ sets the zone, the process takes it at once. Windows takes its zone from the system's
// settings alone, and its C runtime reads from TZ only the rules of the USA; UTC, which has no
// rules, is the one zone set there through TZ. Wine, though, makes the system's zone from the TZ
// a program starts with, so under Wine the case runs again in a child of its own, started with
// TZ, whose C runtime then follows the system's zone.
enum class ZoneCase {
  here,        // the rest of the case runs in this process, now in `tz`
  ranInChild,  // the case ran in a child in `tz` and passed: nothing is left to do here
  failed,      // it ran there and failed; the report says how
  impossible,  // Windows itself: a program cannot choose its zone
};
ZoneCase enterZone(const QByteArray& tz, QString* report);

// The zone of the whole test program, set before it starts (a ctest ENVIRONMENT of TZ): on
// Windows the C runtime is told to follow the system's zone, which Wine made from TZ.
void followSystemZone();

}  // namespace vantrel::testing

// Runs the rest of the test function in the time zone `tz`, in a child where that is how.
#define VANTREL_IN_ZONE(tz)                                                                    \
  do {                                                                                         \
    QString zoneReport_;                                                                       \
    switch (::vantrel::testing::enterZone(tz, &zoneReport_)) {                                 \
      case ::vantrel::testing::ZoneCase::here:                                                 \
        break;                                                                                 \
      case ::vantrel::testing::ZoneCase::ranInChild:                                           \
        return;                                                                                \
      case ::vantrel::testing::ZoneCase::failed:                                               \
        QFAIL(qPrintable(zoneReport_));                                                        \
      case ::vantrel::testing::ZoneCase::impossible:                                           \
        QSKIP(                                                                                 \
            "Windows takes the time zone from the system's settings: a program cannot choose " \
            "one of its own");                                                                 \
    }                                                                                          \
  } while (false)
