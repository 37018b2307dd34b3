// The Secret Service path of the secret store, against a real gnome-keyring on a private session
// bus (tests/with_keyring.sh). What the store holds is asked of the Secret Service with its own
// tool, secret-tool, not through the code under test.

#include <QTest>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QScopeGuard>

#include <signal.h>

#include <optional>
#include <thread>

#include "tests/support/loopback_server.h"
#include "tests/youtube/secrets_fixture.h"
#include "youtube/youtube_client.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

namespace {

// Passed as the `server` attribute of each lookup. It has to match the service that a
// KeychainStore made without arguments files its secrets under, or lookup() comes back empty
// although the store works.
const QString service = QStringLiteral("vantrel");

// The secret that the Secret Service holds for `name`, asked with secret-tool; none when it holds
// none.
std::optional<std::string> lookup(std::string_view name) {
  // A separate process with its own D-Bus connection, so what it sees has really reached the
  // daemon and is not something the store remembers.
  QProcess tool;
  tool.start(QStringLiteral("secret-tool"), {QStringLiteral("lookup"), QStringLiteral("user"),
                                             QString::fromUtf8(name.data(), qsizetype(name.size())),
                                             QStringLiteral("server"), service});
  // A tool that cannot start, runs past 60 s, crashes or exits with a code other than 0 gives
  // nullopt, just like a secret that is not there. An empty lookup therefore says something only
  // beside another one that found its secret.
  if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit ||
      tool.exitCode() != 0) {
    return std::nullopt;
  }
  // Taken as it comes, without trimming: the callers compare it whole with the value they wrote.
  return tool.readAllStandardOutput().toStdString();
}

// Runs `work` on a thread that Qt did not start and that runs no event loop, as a run's job does.
template <class Work>
void onJobThread(bool jobThread, Work work) {
  if (jobThread) {
    // The thread gets a copy of `work`, but what the lambda captured by reference still lies in
    // the caller's frame. The join keeps that frame alive and makes the results visible before the
    // caller checks them.
    std::thread(work).join();
  } else {
    work();
  }
}

}  // namespace

class KeychainTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void cleanup();
  void roundTrip_data();
  void roundTrip();
  void tokenFileMoves();
  void clientSecretMoves();
  void refreshOnJobThread();
  void endedContextTouchesNothing();
  // Last: it leaves the store's queue behind a job that answers only once the daemon goes on.
  void storeThatNeverAnswers();
};

// A failed check here keeps Qt Test from running the tests and with them cleanup(), which would
// delete both secrets from whatever keyring answers.
void KeychainTest::initTestCase() {
  // Run bare, it would write into the user's own keyring.
  QVERIFY2(qEnvironmentVariableIsSet("VANTREL_TEST_PRIVATE_KEYRING"),
           "run through tests/with_keyring.sh, which gives the test a keyring of its own");
}

void KeychainTest::cleanup() {
  KeychainStore store;
  for (auto name : {youTubeTokenSecret, clientSecretSecret}) {
    QVERIFY(store.remove(Context::background(), name).has_value());
  }
}

void KeychainTest::roundTrip_data() {
  QTest::addColumn<QString>("name");
  QTest::addColumn<QString>("secret");
  QTest::addColumn<bool>("jobThread");
  QTest::newRow("client secret") << QString::fromUtf8(clientSecretSecret.data()) << "GOCSPX-abc123"
                                 << false;
  QTest::newRow("token, from a job's thread")
      << QString::fromUtf8(youTubeTokenSecret.data())
      << QString::fromStdString(encodeToken(storedToken)) << true;
  QTest::newRow("text beyond ASCII")
      << "other" << QString::fromUtf8("p\xc3\xa4ss \xe2\x9c\x93") << false;
}

void KeychainTest::roundTrip() {
  QFETCH(QString, name);
  QFETCH(QString, secret);
  QFETCH(bool, jobThread);
  const std::string key = name.toStdString();
  const std::string value = secret.toStdString();
  KeychainStore store;
  const Context ctx = Context::background();
  // Filled on the job's thread, checked on the test's own: a failing QVERIFY returns only from the
  // function it stands in, so inside the lambda it would not end the test.
  Result<void> wrote, rewrote, removed, removedAgain;
  Result<std::string> read, reread, gone;
  std::optional<std::string> heldAfterWrite;
  onJobThread(jobThread, [&] {
    wrote = store.write(ctx, key, value);
    read = store.read(ctx, key);
    // Has to stand between the two writes, so that it sees the first value and not the one with
    // "2" at its end.
    heldAfterWrite = lookup(key);
    rewrote = store.write(ctx, key, value + "2");
    reread = store.read(ctx, key);
    removed = store.remove(ctx, key);
    gone = store.read(ctx, key);
    removedAgain = store.remove(ctx, key);
  });
  QVERIFY2(wrote.has_value(), wrote ? "" : wrote.error().text().c_str());
  QCOMPARE(read.value_or("?"), value);
  QCOMPARE(heldAfterWrite.value_or("?"), value);
  QVERIFY(rewrote.has_value());
  QCOMPARE(reread.value_or("?"), value + "2");
  QVERIFY(removed.has_value());
  // A removed secret must read as errSecretMissing and not as just some error, because a store
  // that cannot be reached also fails its reads, but with another error.
  QVERIFY(!gone && is(gone.error(), errSecretMissing));
  QVERIFY(!lookup(key));
  QVERIFY(removedAgain.has_value());
}

void KeychainTest::tokenFileMoves() {
  OldSecrets old;
  Config cfg = old.load();
  const auto tokens = old.settle(std::make_shared<KeychainStore>(), cfg);
  QCOMPARE(tokens->where(), std::string("the system's secret store"));
  QVERIFY(!fs::exists(old.tokenPath));
  QCOMPARE(lookup(youTubeTokenSecret).value_or("?"), encodeToken(storedToken));
  const YouTubeClient client(cfg.youTubeClientId, cfg.youTubeClientSecret, tokens);
  QCOMPARE(client.loadToken(Context::background()).value().refreshToken, storedToken.refreshToken);
  const QStringList lines = old.lines();
  QVERIFY2(lines.contains("secrets are kept in the system's secret store"),
           qPrintable(lines.join('\n')));
  QVERIFY(lines.contains(QString::fromStdString("moved the YouTube token from the file " +
                                                pathToUtf8(old.tokenPath) +
                                                " into the system's secret store")));

  // An older Vantrel, without the store, signed in again: its newer file wins, once.
  const YouTubeToken newer{"ya29.newer", "1//newer", storedToken.expiry};
  QVERIFY(writeFileAtomic(old.tokenPath, encodeToken(newer),
                          fs::perms::owner_read | fs::perms::owner_write)
              .has_value());
  (void)old.settle(std::make_shared<KeychainStore>(), cfg);
  QCOMPARE(lookup(youTubeTokenSecret).value_or("?"), encodeToken(newer));
  QVERIFY(!fs::exists(old.tokenPath));
  (void)old.settle(std::make_shared<KeychainStore>(), cfg);
  QCOMPARE(lookup(youTubeTokenSecret).value_or("?"), encodeToken(newer));
}

void KeychainTest::clientSecretMoves() {
  OldSecrets old;
  // Settings that cannot be written now keep their secret where it is.
  Config kept = old.load();
  (void)old.settle(std::make_shared<KeychainStore>(), kept, false);
  // The last argument of settle() was false, so nothing may move: the flag stays off, the store
  // stays empty and config.json still holds the secret.
  QVERIFY(!kept.clientSecretInStore);
  QVERIFY(!lookup(clientSecretSecret));
  QCOMPARE(old.load().youTubeClientSecret, std::string(clientSecretValue));

  Config cfg = old.load();
  auto store = old.settle(std::make_shared<KeychainStore>(), cfg);
  QVERIFY(cfg.clientSecretInStore);
  QCOMPARE(cfg.youTubeClientSecret, std::string(clientSecretValue));
  QCOMPARE(lookup(clientSecretSecret).value_or("?"), std::string(clientSecretValue));
  // The key stays in the file with an empty value. The secret is gone from the text as a whole,
  // not only from that key.
  const std::string file = slurp(old.cfgPath);
  QVERIFY2(!file.contains(clientSecretValue), file.c_str());
  QVERIFY(file.contains("\"youtubeClientSecret\": \"\""));
  QCOMPARE(modeOf(old.cfgPath), 0600u);

  // The next start finds it in the store, and so does the Settings field.
  Config next = old.load();
  // The loaded settings have no secret at first; settle() fills it in from the store, so later
  // code finds it in the same field as before.
  QVERIFY(next.youTubeClientSecret.empty());
  (void)old.settle(std::make_shared<KeychainStore>(), next);
  QCOMPARE(next.youTubeClientSecret, std::string(clientSecretValue));
  QVERIFY(next.clientSecretInStore);

  // A secret changed in Settings goes to the store, never to the file; an empty one is removed.
  Config edited = next;
  edited.youTubeClientSecret = "GOCSPX-changed";
  // Takes the settings before and after the edit and puts the changed secret into the store.
  // Saving comes second; `edited` is a copy of `next`, so its clientSecretInStore is still set and
  // save() leaves the new value out of the file.
  QVERIFY(keepClientSecret(Context::background(), *store, next, edited).has_value());
  QVERIFY(edited.save(old.cfgPath).has_value());
  QCOMPARE(lookup(clientSecretSecret).value_or("?"), std::string("GOCSPX-changed"));
  QVERIFY(!slurp(old.cfgPath).contains("GOCSPX-changed"));
  Config cleared = edited;
  cleared.youTubeClientSecret.clear();
  QVERIFY(keepClientSecret(Context::background(), *store, edited, cleared).has_value());
  QVERIFY(!lookup(clientSecretSecret));

  const QStringList lines = old.lines();
  QVERIFY(lines.contains(QString::fromStdString("moved the YouTube client secret from " +
                                                pathToUtf8(old.cfgPath) +
                                                " into the system's secret store")));
}

void KeychainTest::refreshOnJobThread() {
  LoopbackServer google([](const ServerRequest&) {
    return HttpReply::ok(R"({"access_token":"ya29.fresh","expires_in":3600})");
  });
  auto store = std::make_shared<KeychainStore>();
  const YouTubeToken expired{"ya29.old", "1//REFRESH-value", WallClock::now()};
  QVERIFY(store->write(Context::background(), youTubeTokenSecret, encodeToken(expired)));
  YouTubeClient client("client-123.apps", "s3cret", store,
                       YouTubeEndpoints{.token = google.url("/token").toStdString()});
  Result<std::string> access;
  onJobThread(true, [&] { access = client.freshAccessToken(Context::background()); });
  QCOMPARE(access.value_or("?"), std::string("ya29.fresh"));
  const auto held = decodeToken(lookup(youTubeTokenSecret).value_or("?"));
  QCOMPARE(held.value().accessToken, std::string("ya29.fresh"));
  QCOMPARE(held.value().refreshToken, std::string("1//REFRESH-value"));
}

// A run that was cancelled, or timed out, leaves the store as it was.
void KeychainTest::endedContextTouchesNothing() {
  KeychainStore store;
  QVERIFY(store.write(Context::background(), youTubeTokenSecret, "1//REFRESH-value"));
  auto [ended, cancel] = Context::withCancel(Context::background());
  cancel();
  const auto written = store.write(ended, youTubeTokenSecret, "1//OTHER-value");
  QVERIFY(!written);
  QVERIFY2(is(written.error(), errCanceled), written.error().text().c_str());
  QVERIFY(!store.remove(ended, youTubeTokenSecret));
  QVERIFY(!store.read(ended, youTubeTokenSecret));
  QCOMPARE(lookup(youTubeTokenSecret).value_or("?"), std::string("1//REFRESH-value"));
}

void KeychainTest::storeThatNeverAnswers() {
  // The daemon, stopped, still owns its name: calls reach it and are never answered.
  const QDBusReply<uint> pid = QDBusConnection::sessionBus().interface()->servicePid(
      QStringLiteral("org.freedesktop.secrets"));
  QVERIFY2(pid.isValid() && pid.value() > 0, qPrintable(pid.error().message()));
  const auto daemon = static_cast<pid_t>(pid.value());
  QCOMPARE(::kill(daemon, SIGSTOP), 0);
  // Set up right after the stop, so that a failing check, which returns early, wakes the daemon
  // too. cleanup() runs afterwards and needs its answers.
  const auto goOn = qScopeGuard([daemon] { ::kill(daemon, SIGCONT); });

  OldSecrets old;
  const std::string tokenBefore = slurp(old.tokenPath);
  const std::string cfgBefore = slurp(old.cfgPath);
  Config cfg = old.load();
  // The store gets 2 s for an answer. When they pass, settle() must fall back to the files and
  // leave both as they were.
  const auto tokens =
      old.settle(std::make_shared<KeychainStore>(std::string(secretService), 2s), cfg);
  QCOMPARE(tokens->where(), "the file " + pathToUtf8(old.tokenPath));
  QCOMPARE(slurp(old.tokenPath), tokenBefore);
  QCOMPARE(slurp(old.cfgPath), cfgBefore);
  QVERIFY(!cfg.clientSecretInStore);
  const QStringList lines = old.lines();
  // One line for both secrets: the client secret is read first, and its timeout already decides
  // that the files stay in use.
  QCOMPARE(lines.size(), 1);
  QVERIFY2(lines[0].endsWith("the system's secret store: read \"youtubeClientSecret\": no "
                             "answer within 2 s"),
           qPrintable(lines[0]));
}

QTEST_GUILESS_MAIN(KeychainTest)
#include "tst_keychain.moc"
