#pragma once

// What the secret store tests share: a configuration folder as an earlier Vantrel left it, and
// the check that no secret reached the log.

#include <QTest>

#include <QTemporaryDir>

#include <memory>

#include "app/config.h"
#include "app/logger.h"
#include "tests/support/files.h"
#include "youtube/secret_store.h"
#include "youtube/token_file.h"

namespace vantrel::testing {

inline constexpr const char* clientSecretValue = "GOCSPX-client-secret-value";
inline const YouTubeToken storedToken{"ya29.ACCESS-value", "1//REFRESH-value",
                                      WallClock::now() + std::chrono::hours(1)};

// A configuration folder with a token file (0600) and a "config.json" that holds the client
// secret, as Vantrel kept them before the system's store.
struct OldSecrets {
  QTemporaryDir tmp;
  fs::path dir = pathFromUtf8(tmp.path().toStdString());
  fs::path cfgPath = dir / "config.json";
  fs::path tokenPath = dir / "youtube_token.json";
  Logger log;

  OldSecrets() {
    Config cfg = defaultConfig(dir);
    cfg.youTubeClientId = "client-123.apps";
    cfg.youTubeClientSecret = clientSecretValue;
    QVERIFY(cfg.save(cfgPath).has_value());
    QVERIFY(writeFileAtomic(tokenPath, encodeToken(storedToken),
                            fs::perms::owner_read | fs::perms::owner_write)
                .has_value());
  }
  Config load() { return loadConfig(cfgPath, dir).value(); }
  // Start-up's step with `system` as the system's store.
  std::shared_ptr<SecretStore> settle(const std::shared_ptr<SecretStore>& system, Config& cfg,
                                      bool mayWrite = true) {
    return settleSecrets(Context::background(), system, dir, cfg, cfgPath, mayWrite, log.logFunc());
  }
  // The log's lines, after checking that none holds a secret.
  QStringList lines() {
    const QStringList all = messages(log);
    for (const char* secret : {clientSecretValue, "ACCESS-value", "REFRESH-value"}) {
      for (const QString& line : all) {
        if (line.contains(QLatin1String(secret))) {
          QTest::qFail(qPrintable("a secret in the log: " + line), __FILE__, __LINE__);
        }
      }
    }
    return all;
  }
};

}  // namespace vantrel::testing
