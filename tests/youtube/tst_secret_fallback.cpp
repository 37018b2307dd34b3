// The secret store where no system store answers: ctest gives every test a session bus address
// that leads nowhere, so QtKeychain finds no Secret Service, as on a system without one.

#include <QTest>

#include <sys/stat.h>

#include "tests/support/loopback_server.h"
#include "tests/youtube/secrets_fixture.h"
#include "youtube/youtube_client.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

// A store that answers but cannot be trusted with a secret: it refuses each write, or keeps
// something else than it was given.
class UnreliableStore final : public SecretStore {
 public:
  // The flag picks the fault for the object's lifetime: true makes write() fail outright, false
  // makes it report success and keep a shortened secret.
  explicit UnreliableStore(bool refuses) : refuses_(refuses) {}
  std::string where() const override { return "the unreliable store"; }
  Result<std::string> read(const Context&, std::string_view name) override {
    const auto it = held_.find(name);
    if (it == held_.end()) {
      // Means that the store works and holds no such name; secretsStayInTheirFiles tells this
      // error from that of a store that does not answer.
      return Unexpected(errSecretMissing);
    }
    return it->second;
  }
  Result<void> write(const Context&, std::string_view name, std::string_view secret) override {
    if (refuses_) {
      return Unexpected(Error("the store is locked"));
    }
    // A secret of 10 characters is kept as its first 5, so the write looks fine and it takes a
    // read back to show the loss.
    held_[std::string(name)] = std::string(secret.substr(0, secret.size() / 2));
    return {};
  }
  Result<void> remove(const Context&, std::string_view name) override {
    held_.erase(std::string(name));
    return {};
  }

 private:
  bool refuses_;
  // std::less<> lets find() in read() take the string_view without making a std::string first.
  std::map<std::string, std::string, std::less<>> held_;
};

}  // namespace

class SecretFallbackTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase();
  void secretsStayInTheirFiles();
  void tokenFileIsOwnerOnly();
  void nothingLeavesUnconfirmed_data();
  void nothingLeavesUnconfirmed();
};

void SecretFallbackTest::initTestCase() {
  // When this fails, Qt Test runs none of the test functions, so a run outside ctest stops before
  // it can reach a real secret store.
  QVERIFY2(qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS").contains("/nonexistent/"),
           "run through ctest, which gives the test no session bus");
}

void SecretFallbackTest::secretsStayInTheirFiles() {
  OldSecrets old;
  const std::string tokenBefore = slurp(old.tokenPath);
  const std::string cfgBefore = slurp(old.cfgPath);
  Config cfg = old.load();
  // Kept for the comparison below, which shows that settle() left cfg as it was loaded.
  const Config loaded = cfg;
  auto system = std::make_shared<KeychainStore>();
  // The read must fail, and with another error than errSecretMissing: a store that answers "no
  // such secret" works, and the rest would then test the wrong case.
  const auto probe = system->read(Context::background(), clientSecretSecret);
  QVERIFY(!probe && !is(probe.error(), errSecretMissing));

  const auto tokens = old.settle(system, cfg);
  QCOMPARE(tokens->where(), "the file " + pathToUtf8(old.tokenPath));
  QCOMPARE(cfg, loaded);
  QCOMPARE(slurp(old.tokenPath), tokenBefore);
  QCOMPARE(slurp(old.cfgPath), cfgBefore);
  QCOMPARE(modeOf(old.tokenPath), 0600u);
  const YouTubeClient client(cfg.youTubeClientId, cfg.youTubeClientSecret, tokens);
  QCOMPARE(client.loadToken(Context::background()).value().refreshToken, storedToken.refreshToken);

  const QStringList lines = old.lines();
  QCOMPARE(lines.size(), 1);
  const QString expected = QString::fromStdString(
      "secrets are kept in files: the YouTube token in the file " + pathToUtf8(old.tokenPath) +
      ", the client secret in " + pathToUtf8(old.cfgPath) +
      "; no system secret store answers: the system's secret store: read "
      "\"youtubeClientSecret\": ");
  // Compared by its start, as the text after it is the system's own error and may differ between
  // machines.
  QVERIFY2(lines[0].startsWith(expected), qPrintable(lines[0]));
}

void SecretFallbackTest::tokenFileIsOwnerOnly() {
  OldSecrets old;
  // A file that lost its mode, say through a copy, gets 0600 again with the next write.
  const YouTubeToken expired{"ya29.ACCESS-value", "1//REFRESH-value", WallClock::now()};
  // The file starts with mode 0604: the read bit for others is what the next write has to take
  // away.
  QVERIFY(writeFileAtomic(old.tokenPath, encodeToken(expired),
                          fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read));
  Config cfg = old.load();
  const auto tokens = old.settle(std::make_shared<KeychainStore>(), cfg);
  LoopbackServer google([](const ServerRequest&) {
    return HttpReply::ok(R"({"access_token":"ya29.fresh","expires_in":3600})");
  });
  const mode_t mask = ::umask(0);  // the file's mode must not rest on the user's umask
  YouTubeClient client(cfg.youTubeClientId, cfg.youTubeClientSecret, tokens,
                       YouTubeEndpoints{.token = google.url("/token").toStdString()});
  // The token expired when it was made, so this call fetches a new one and writes the file again.
  // The result is checked after the umask is put back, as a failing QCOMPARE returns at once and
  // would leave the process with mask 0.
  const auto access = client.freshAccessToken(Context::background());
  ::umask(mask);
  QCOMPARE(access.value_or("?"), std::string("ya29.fresh"));
  QCOMPARE(decodeToken(slurp(old.tokenPath)).value().accessToken, std::string("ya29.fresh"));
  QCOMPARE(modeOf(old.tokenPath), 0600u);

  // Removing the secret deletes the file, and the client then reports a missing sign-in rather
  // than a file error.
  QVERIFY(tokens->remove(Context::background(), youTubeTokenSecret));
  QVERIFY(!fs::exists(old.tokenPath));
  const auto gone = client.loadToken(Context::background());
  QCOMPARE(gone.error().text(),
           std::string("youtube is not connected yet; press Connect YouTube in Settings"));
  (void)old.lines();
}

void SecretFallbackTest::nothingLeavesUnconfirmed_data() {
  QTest::addColumn<bool>("refuses");
  QTest::addColumn<QString>("why");
  QTest::newRow("write refused") << true << "the store is locked";
  QTest::newRow("read back differs")
      << false << "the unreliable store gave back another value for \"youtubeClientSecret\"";
}

// Both faults must end alike: the files keep their bytes, cfg keeps the client secret, and the log
// says why the client secret stays and that the token stays too.
void SecretFallbackTest::nothingLeavesUnconfirmed() {
  QFETCH(bool, refuses);
  QFETCH(QString, why);
  OldSecrets old;
  const std::string tokenBefore = slurp(old.tokenPath);
  const std::string cfgBefore = slurp(old.cfgPath);
  Config cfg = old.load();
  (void)old.settle(std::make_shared<UnreliableStore>(refuses), cfg);
  QCOMPARE(slurp(old.tokenPath), tokenBefore);
  QCOMPARE(slurp(old.cfgPath), cfgBefore);
  QVERIFY(!cfg.clientSecretInStore);
  QCOMPARE(cfg.youTubeClientSecret, std::string(clientSecretValue));
  const QString lines = old.lines().join('\n');
  QVERIFY2(lines.contains("the YouTube client secret stays in " +
                          QString::fromStdString(pathToUtf8(old.cfgPath)) + ": " + why),
           qPrintable(lines));
  QVERIFY2(lines.contains("the YouTube token stays in the file"), qPrintable(lines));
}

QTEST_GUILESS_MAIN(SecretFallbackTest)
#include "tst_secret_fallback.moc"
