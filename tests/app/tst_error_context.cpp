/*
 * Checks that errors keep their identity through wrapping, how text is quoted and durations are
 * printed, and how a cancel or a deadline passes from a Context to its descendants, waiters and
 * callbacks. A slot whose name ends in _data fills a table, and Qt Test runs the slot of the same
 * name once per row, which reads its values with QFETCH. The slots share no members: the contexts
 * they test grow from Context::background(), which no cancel ends. The threaded slots meet through
 * promises, so that a cancel lands at a chosen moment.
 */
#include <QTest>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "app/context.h"
#include "app/error.h"
#include "app/text.h"

using namespace vantrel;
using namespace std::chrono_literals;

class ErrorContextTest : public QObject {
  Q_OBJECT

 private slots:
  void wrappingKeepsIdentity_data();
  void wrappingKeepsIdentity();
  void exitStatusThroughWrapping();
  void quotedEscapes_data();
  void quotedEscapes();
  void durationsAsText_data();
  void durationsAsText();

  void cancelReachesEveryDescendant();
  void deadlineEndsWithDeadlineExceeded();
  void parentCancelWinsOverLaterDeadline();
  void waiterOnAnotherThreadWakesPromptly();
  void callbacksRunOnceAndLateOnesAtOnce();
  void unregisteredCallbackNeverRuns();
  void cancelMeetingAWaitAsItBegins_data();
  void cancelMeetingAWaitAsItBegins();
  void unregisteringWaitsForARunningCallback();
  void progressTravelsWithTheContext();
  void signalWaitEndsOnCloseOrCancel();
};

void ErrorContextTest::wrappingKeepsIdentity_data() {
  QTest::addColumn<int>("depth");
  QTest::newRow("bare") << 0;
  QTest::newRow("one wrap") << 1;
  QTest::newRow("three wraps") << 3;
  QTest::newRow("ten wraps") << 10;
}

void ErrorContextTest::wrappingKeepsIdentity() {
  QFETCH(int, depth);
  const Error sentinel("no scene change found");
  Error e = sentinel;
  for (int i = 0; i < depth; ++i) {
    // The old error is both the cause and the text put into the new one, so the newest layer
    // stands first: depth 3 gives "step 2: step 1: step 0: no scene change found".
    e = wrapf(e, "step {}: {}", i, e);
  }
  QVERIFY(is(e, sentinel));
  QVERIFY(!is(e, errCanceled));
  // An error with the same text is another error.
  QVERIFY(!is(e, Error("no scene change found")));
  QVERIFY(e.text().ends_with("no scene change found"));
  if (depth > 0) {
    // One "step " for each layer shows that no wrap dropped or repeated the text below it.
    QCOMPARE(QString::fromStdString(e.text()).count(QStringLiteral("step ")), depth);
  }
}

void ErrorContextTest::exitStatusThroughWrapping() {
  const Error status = Error::exitStatus(101);
  const Error wrapped = wrapf(status, "yt-dlp: {}", status);
  QCOMPARE(wrapped.text(), std::string("yt-dlp: exit status 101"));
  QCOMPARE(exitCode(wrapped), std::optional<int>(101));
  // An error without an exit status gives an empty optional, which cannot be mistaken for status
  // 0.
  QCOMPARE(exitCode(Error("plain")), std::optional<int>());
}

void ErrorContextTest::quotedEscapes_data() {
  QTest::addColumn<QByteArray>("input");
  QTest::addColumn<QByteArray>("expected");
  QTest::newRow("plain") << QByteArray("shroud") << QByteArray("\"shroud\"");
  QTest::newRow("empty") << QByteArray("") << QByteArray("\"\"");
  QTest::newRow("quote and backslash") << QByteArray("a\"b\\c") << QByteArray("\"a\\\"b\\\\c\"");
  QTest::newRow("named controls") << QByteArray("\n\t\r\a\b\f\v")
                                  << QByteArray("\"\\n\\t\\r\\a\\b\\f\\v\"");
  // The escape \x01 ends at the x, which is no hex digit, so the input is three bytes: 0x01, 'x'
  // and 0x7f.
  QTest::newRow("other control") << QByteArray("\x01x\x7f") << QByteArray("\"\\x01x\\x7f\"");
  // The byte 0xff occurs nowhere in valid UTF-8, so it is shown by its byte value.
  QTest::newRow("invalid utf-8") << QByteArray("a\xff") << QByteArray("\"a\\xff\"");
  QTest::newRow("printable unicode") << QByteArray("caf\xc3\xa9 \xf0\x9f\x8e\xae")
                                     << QByteArray("\"caf\xc3\xa9 \xf0\x9f\x8e\xae\"");
  QTest::newRow("no-break space") << QByteArray("a\xc2\xa0") << QByteArray("\"a\\u00a0\"");
  // These are the first two bytes of a three-byte sequence; with the third missing, both are
  // escaped one by one.
  QTest::newRow("truncated sequence") << QByteArray("\xe2\x82") << QByteArray("\"\\xe2\\x82\"");
}

void ErrorContextTest::quotedEscapes() {
  QFETCH(QByteArray, input);
  QFETCH(QByteArray, expected);
  // The comparison is on bytes: a QString would turn the invalid UTF-8 of some rows into
  // replacement characters and hide a difference.
  QCOMPARE(QByteArray::fromStdString(quoted(input.toStdString())), expected);
}

void ErrorContextTest::durationsAsText_data() {
  QTest::addColumn<int>("milliseconds");
  // Qt Test stores a plain literal streamed into a row as a QString, so the column has to have
  // that type.
  QTest::addColumn<QString>("expected");
  QTest::newRow("whole seconds") << 10000 << "10s";
  QTest::newRow("under a second") << 200 << "200ms";
  QTest::newRow("fraction of seconds") << 1500 << "1.5s";
}

void ErrorContextTest::durationsAsText() {
  QFETCH(int, milliseconds);
  QFETCH(QString, expected);
  QCOMPARE(QString::fromStdString(formatDuration(std::chrono::milliseconds(milliseconds))),
           expected);
}

void ErrorContextTest::cancelReachesEveryDescendant() {
  auto [root, cancelRoot] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withCancel(root);
  // An hour is far longer than the test runs, so the cancel from above must be what ends this
  // context, with errCanceled as its reason.
  auto [grandchild, cancelGrandchild] = Context::withTimeout(child, 1h);
  const Context withReporter = withProgress(grandchild, [](const std::string&) {});
  auto [sibling, cancelSibling] = Context::withCancel(root);

  // A cancel goes down the tree, to the grandchild and the context made from it by withProgress,
  // but neither up to root nor across to sibling. It has reached them by the time the call
  // returns, as the checks do not wait.
  cancelChild();
  QVERIFY(child.done());
  QVERIFY(grandchild.done());
  QVERIFY(withReporter.done());
  QVERIFY(is(grandchild.err(), errCanceled));
  QVERIFY(!root.done());
  QVERIFY(!sibling.done());

  cancelRoot();
  QVERIFY(sibling.done());
  QVERIFY(is(sibling.err(), errCanceled));
  QVERIFY(!Context::background().done());
  QVERIFY(!Context::background().err());

  // A child of an ended context is born ended.
  auto [late, cancelLate] = Context::withCancel(root);
  QVERIFY(late.done());
}

void ErrorContextTest::deadlineEndsWithDeadlineExceeded() {
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 30ms);
  auto [child, cancelChild] = Context::withCancel(ctx);
  QVERIFY(!ctx.done());
  // Waiting on the child, which has no deadline of its own, shows that the parent's passes down.
  // The 10 s are a ceiling; waitFor gives true as soon as the context ends.
  QVERIFY(child.waitFor(10s));
  QVERIFY(is(ctx.err(), errDeadlineExceeded));
  QVERIFY(is(child.err(), errDeadlineExceeded));
  cancel();  // cancelling afterwards does not change the reason
  QVERIFY(is(ctx.err(), errDeadlineExceeded));

  // A timeout already past ends the context while it is being made, so done() holds without a
  // wait.
  auto [past, cancelPast] = Context::withTimeout(Context::background(), -1ms);
  QVERIFY(past.done());
  QVERIFY(is(past.err(), errDeadlineExceeded));
}

void ErrorContextTest::parentCancelWinsOverLaterDeadline() {
  auto [parent, cancelParent] = Context::withCancel(Context::background());
  auto [child, cancelChild] = Context::withTimeout(parent, 50ms);
  cancelParent();
  QVERIFY(child.done());
  QVERIFY(is(child.err(), errCanceled));
  // Deadlines end in the order they fall, so once a later one has ended the child's has passed
  // too, which changes nothing.
  auto [later, cancelLater] = Context::withTimeout(Context::background(), 60ms);
  QVERIFY(later.waitFor(10s));
  QVERIFY(is(child.err(), errCanceled));
}

void ErrorContextTest::waiterOnAnotherThreadWakesPromptly() {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  constexpr auto limit = 60s;
  std::atomic<bool> woke{false};
  std::atomic<bool> waitResult{false};
  std::atomic<std::chrono::steady_clock::rep> wokeAt{0};
  std::promise<void> aboutToWait;
  // ctx names a structured binding, which not every compiler lets a lambda capture by default, so
  // the thread gets a copy of its own.
  std::thread waiter([&, ctx = ctx] {
    // This comes before the wait, so the cancel may arrive just before waitFor begins or during
    // it; both must give true.
    aboutToWait.set_value();
    waitResult = ctx.waitFor(limit);
    wokeAt = std::chrono::steady_clock::now().time_since_epoch().count();
    woke = true;
  });
  aboutToWait.get_future().wait();
  QVERIFY(!woke);
  // Taken before the cancel, so the latency includes the time the cancel itself takes.
  const auto cancelledAt = std::chrono::steady_clock::now();
  cancel();
  waiter.join();
  QVERIFY(waitResult);
  const auto latency =
      std::chrono::steady_clock::duration(wokeAt.load()) - cancelledAt.time_since_epoch();
  // A tenth of the limit is 6 s: ample for a busy machine, yet far from the 60 s of a wait that
  // missed its cancel.
  QVERIFY2(latency < limit / 10, "the waiter should wake on the cancel, long before its limit");

  // A blocking wait on a condition wakes on cancellation as well.
  auto [ctx2, cancel2] = Context::withCancel(Context::background());
  std::mutex mu;
  std::condition_variable_any cv;
  std::atomic<int> outcome{-1};
  std::thread condWaiter([&, ctx2 = ctx2] {
    std::unique_lock lock(mu);
    // The predicate is never true, so the cancel has to end the wait, and waitUntil then gives
    // false, stored as 0. The initial -1 would mean that the thread stored nothing.
    outcome = ctx2.waitUntil(lock, cv, [] { return false; }) ? 1 : 0;
  });
  cancel2();
  condWaiter.join();
  QCOMPARE(outcome.load(), 0);
}

void ErrorContextTest::callbacksRunOnceAndLateOnesAtOnce() {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::atomic<int> early{0};
  // The registration must be kept: once it is destroyed, the callback is unregistered. The counter
  // is atomic because a cancelling thread may run the callback.
  auto reg = ctx.onCancel([&] { ++early; });

  // Several threads cancel at once; the callback still runs once.
  std::vector<std::thread> cancellers;
  cancellers.reserve(8);
  for (int i = 0; i < 8; ++i) {
    cancellers.emplace_back([c = cancel] { c(); });
  }
  for (auto& t : cancellers) {
    t.join();
  }
  cancel();
  QCOMPARE(early.load(), 1);

  int late = 0;
  const auto lateThread = std::this_thread::get_id();
  std::thread::id ranOn;
  auto lateReg = ctx.onCancel([&] {
    ++late;
    ranOn = std::this_thread::get_id();
  });
  QCOMPARE(late, 1);  // ran before onCancel returned
  // A callback added to an ended context runs on the thread that adds it, so a plain int is enough
  // for its count.
  QCOMPARE(ranOn, lateThread);
  cancel();
  QCOMPARE(late, 1);
}

void ErrorContextTest::unregisteredCallbackNeverRuns() {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  int calls = 0;
  {
    auto reg = ctx.onCancel([&] { ++calls; });
  }
  // Adding 10 tells the two callbacks apart: a count of 1 would mean that the scoped one ran, 10
  // this one and 11 both.
  auto reg2 = ctx.onCancel([&] { calls += 10; });
  reg2.reset();
  cancel();
  QCOMPARE(calls, 0);
  // The background context never ends, so its callbacks never run.
  auto bg = Context::background().onCancel([&] { ++calls; });
  QCOMPARE(calls, 0);
}

void ErrorContextTest::cancelMeetingAWaitAsItBegins_data() {
  QTest::addColumn<bool>("onCondition");
  QTest::newRow("timed wait") << false;
  QTest::newRow("wait on a condition") << true;
}

// Many rounds of a cancel that comes just as the wait starts: none may be missed, and a round
// that hangs makes the test time out.
void ErrorContextTest::cancelMeetingAWaitAsItBegins() {
  QFETCH(bool, onCondition);
  for (int round = 0; round < 300; ++round) {
    auto [ctx, cancel] = Context::withCancel(Context::background());
    std::promise<void> aboutToWait;
    std::atomic<int> outcome{-1};
    std::thread waiter([&, ctx = ctx] {
      // The mutex and condition belong to this thread and nobody notifies them, so a wake-up has
      // to come through the context.
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      aboutToWait.set_value();
      if (onCondition) {
        outcome = ctx.waitUntil(lock, cv, [] { return false; }) ? 1 : 0;
      } else {
        outcome = ctx.waitFor(60s) ? 1 : 0;
      }
    });
    aboutToWait.get_future().wait();
    cancel();
    waiter.join();
    // The two waits report a cancel in opposite ways: waitUntil gives false as its predicate never
    // held, waitFor gives true as the context ended within the limit.
    QCOMPARE(outcome.load(), onCondition ? 0 : 1);
  }
}

void ErrorContextTest::unregisteringWaitsForARunningCallback() {
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::promise<void> entered;
  std::promise<void> release;
  std::atomic<bool> finished{false};
  auto reg = ctx.onCancel([&] {
    entered.set_value();
    // Holds the callback, and with it the cancelling thread, until the test lets go.
    release.get_future().wait();
    finished = true;
  });
  std::thread canceller([c = cancel] { c(); });
  // Without this wait the remover could unregister the callback before it starts, and there would
  // be nothing to wait for.
  entered.get_future().wait();
  std::atomic<bool> unregistered{false};
  std::thread remover([&] {
    reg.reset();
    unregistered = true;
  });
  // The remover must still be waiting: the callback it unregisters has not returned.
  QVERIFY(!QTest::qWaitFor([&] { return unregistered.load(); }, 200));
  // The release must precede both joins, since the remover waits for the callback and the
  // canceller is running it.
  release.set_value();
  remover.join();
  canceller.join();
  QVERIFY(finished);
}

void ErrorContextTest::progressTravelsWithTheContext() {
  std::vector<std::string> seen;
  // A default-made Context is not valid. Adding a reporter leaves it so, and reporting to it does
  // nothing.
  const Context missing;
  QVERIFY(!hasProgress(missing));
  QVERIFY(!withProgress(missing, [&](const std::string& s) { seen.push_back(s); }).valid());
  reportProgress(missing, "nothing");

  const Context bg = Context::background();
  QVERIFY(!hasProgress(bg));
  // A null reporter counts as none, so callers can pass one on unchecked.
  QVERIFY(!hasProgress(withProgress(bg, nullptr)));

  const Context ctx = withProgress(bg, [&](const std::string& s) { seen.push_back(s); });
  QVERIFY(hasProgress(ctx));
  auto [child, cancel] = Context::withCancel(ctx);
  QVERIFY(hasProgress(child));
  reportProgress(child, "downloading 5%");
  // withProgress made a new context and left bg as it was, so this text reaches nobody.
  reportProgress(bg, "lost");
  QCOMPARE(seen, std::vector<std::string>{"downloading 5%"});
}

void ErrorContextTest::signalWaitEndsOnCloseOrCancel() {
  Signal ready;
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::promise<void> waiting;
  std::thread closer([&, waited = waiting.get_future()] {
    waited.wait();
    ready.close();
  });
  // The closer may close the signal before or after the wait below begins; both must succeed.
  waiting.set_value();
  QVERIFY(ready.wait(ctx).has_value());
  closer.join();
  QVERIFY(ready.closed());
  ready.close();  // closing twice is harmless
  QVERIFY(ready.wait(ctx).has_value());

  Signal never;
  auto [ctx2, cancel2] = Context::withTimeout(Context::background(), 20ms);
  auto waited = never.wait(ctx2);
  QVERIFY(!waited);
  // A wait that fails passes on the reason its context ended, here the 20 ms deadline.
  QVERIFY(is(waited.error(), errDeadlineExceeded));
}

// Runs the slots under a QCoreApplication, without a GUI. The .moc include must stay, as it holds
// the meta-object code of a Q_OBJECT class declared in a .cpp.
QTEST_GUILESS_MAIN(ErrorContextTest)
#include "tst_error_context.moc"
