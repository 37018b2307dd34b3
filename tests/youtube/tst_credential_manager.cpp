// The secret store on Windows against the system's Credential Manager (Wine's under the test
// runner). What it holds is asked of Credential Manager with its own call, not through the code
// under test. Every run keeps its secrets under a service name of its own, so that it never meets
// a user's credential, and removes them.

#include <QTest>

#include <QUuid>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
// Needs the types of <windows.h>.
#include <wincred.h>

#include <optional>

#include "youtube/secret_store.h"

using namespace vantrel;

Q_DECLARE_METATYPE(std::optional<QByteArray>)

namespace {

const std::string service =
    "vantrel-test-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
const std::string otherService = service + "-other";
constexpr std::string_view name = youTubeTokenSecret;

// What Credential Manager holds under `target`, with how it keeps it; none when it holds nothing.
struct Held {
  QByteArray blob;
  DWORD persist = 0;
};
std::optional<Held> held(const std::string& target) {
  PCREDENTIALW cred = nullptr;
  if (!CredReadW(QString::fromStdString(target).toStdWString().c_str(), CRED_TYPE_GENERIC, 0,
                 &cred)) {
    return std::nullopt;
  }
  Held out{QByteArray(reinterpret_cast<const char*>(cred->CredentialBlob),
                      qsizetype(cred->CredentialBlobSize)),
           cred->Persist};
  CredFree(cred);
  return out;
}

// What one credential holds since Windows 7; MinGW's header still gives the 512 of before.
constexpr qsizetype maxBlob = 5 * 512;

QByteArray sized(qsizetype bytes) {
  return QByteArray(bytes, 'k');
}

}  // namespace

class CredentialManagerTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup();
  void keeps_data();
  void keeps();
  void endedContextTouchesNothing();
};

void CredentialManagerTest::cleanup() {
  KeychainStore mine(service);
  KeychainStore other(otherService);
  // Removing what is not there succeeds too.
  QVERIFY(mine.remove(Context::background(), name).has_value());
  QVERIFY(other.remove(Context::background(), name).has_value());
  QVERIFY(!held(service + "/" + std::string(name)));
  QVERIFY(!held(otherService + "/" + std::string(name)));
}

void CredentialManagerTest::keeps_data() {
  QTest::addColumn<QList<QByteArray>>("writes");         // each must be kept
  QTest::addColumn<QByteArray>("refused");               // written last, must be refused
  QTest::addColumn<bool>("removed");                     // removed before the read
  QTest::addColumn<bool>("byOther");                     // read by a store of another service
  QTest::addColumn<std::optional<QByteArray>>("found");  // what the read gives back

  const QByteArray token = "1//REFRESH-value";
  using Found = std::optional<QByteArray>;
  QTest::newRow("write, read back")
      << QList{token} << QByteArray() << false << false << Found(token);
  QTest::newRow("overwrite") << QList<QByteArray>{"1//OLD-value", token} << QByteArray() << false
                             << false << Found(token);
  QTest::newRow("remove") << QList{token} << QByteArray() << true << false << Found();
  QTest::newRow("missing") << QList<QByteArray>() << QByteArray() << false << false << Found();
  const QByteArray nonAscii = QStringLiteral("Grüße, Żółw, 日本語, 🔑").toUtf8();
  QTest::newRow("non-ASCII") << QList{nonAscii} << QByteArray() << false << false
                             << Found(nonAscii);
  QTest::newRow("at the limit") << QList{sized(maxBlob)} << QByteArray() << false << false
                                << Found(sized(maxBlob));
  // Never cut to fit: the earlier secret stays whole.
  QTest::newRow("over the limit") << QList{token} << sized(maxBlob + 1) << false << false
                                  << Found(token);
  QTest::newRow("another service") << QList{token} << QByteArray() << false << true << Found();
}

void CredentialManagerTest::keeps() {
  QFETCH(QList<QByteArray>, writes);
  QFETCH(QByteArray, refused);
  QFETCH(bool, removed);
  QFETCH(bool, byOther);
  QFETCH(std::optional<QByteArray>, found);
  const Context ctx = Context::background();
  KeychainStore mine(service);
  KeychainStore other(otherService);

  for (const QByteArray& secret : writes) {
    const auto written = mine.write(ctx, name, secret.toStdString());
    QVERIFY2(written.has_value(), written ? "" : written.error().text().c_str());
  }
  if (!refused.isEmpty()) {
    const auto written = mine.write(ctx, name, refused.toStdString());
    QVERIFY(!written);
    const QString text = QString::fromStdString(written.error().text());
    QVERIFY2(text.contains(QString::number(maxBlob)), qPrintable(text));
    QVERIFY2(!text.contains(QLatin1String("kkkk")), "the secret is in the error");
  }
  if (removed) {
    QVERIFY(mine.remove(ctx, name).has_value());
  }
  KeychainStore& reader = byOther ? other : mine;
  const auto read = reader.read(ctx, name);
  const auto kept = held(service + "/" + std::string(name));
  if (!found) {
    QVERIFY(!read);
    QVERIFY2(is(read.error(), errSecretMissing), read.error().text().c_str());
    QCOMPARE(kept.has_value(), byOther);
    if (byOther) {
      QVERIFY(other.remove(ctx, name).has_value());
      QCOMPARE(mine.read(ctx, name).value_or(""), std::string(writes.last().toStdString()));
    }
    return;
  }
  QVERIFY2(read.has_value(), read ? "" : read.error().text().c_str());
  QCOMPARE(QByteArray::fromStdString(*read), *found);
  QVERIFY(kept.has_value());
  QCOMPARE(kept->blob, *found);
  QCOMPARE(kept->persist, DWORD(CRED_PERSIST_ENTERPRISE));  // with the user's roaming profile
  QVERIFY(!held(otherService + "/" + std::string(name)));
}

void CredentialManagerTest::endedContextTouchesNothing() {
  KeychainStore mine(service);
  QVERIFY(mine.write(Context::background(), name, "1//REFRESH-value").has_value());
  auto [ended, cancel] = Context::withCancel(Context::background());
  cancel();
  const auto written = mine.write(ended, name, "1//OTHER-value");
  QVERIFY(!written);
  QVERIFY2(is(written.error(), errCanceled), written.error().text().c_str());
  QVERIFY(!mine.remove(ended, name));
  QVERIFY(!mine.read(ended, name));
  QCOMPARE(held(service + "/" + std::string(name)).value_or(Held{}).blob,
           QByteArray("1//REFRESH-value"));
}

QTEST_GUILESS_MAIN(CredentialManagerTest)
#include "tst_credential_manager.moc"
