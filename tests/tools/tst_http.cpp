/*
 * Checks that an HTTP call gives up once the peer has been silent for the request limit. A
 * loopback server either never answers or stops partway through the body. Both rows must end in
 * the same error text, whether the failure surfaces in httpSend or later in readBody.
 */
#include <QTest>

#include "tests/support/loopback_server.h"
#include "tools/http.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

// The HTTP client against a loopback server that stops halfway.
class HttpTest : public QObject {
  Q_OBJECT

 private slots:
  void silentPeerFailsAfterTheLimit_data();
  void silentPeerFailsAfterTheLimit();
};

void HttpTest::silentPeerFailsAfterTheLimit_data() {
  QTest::addColumn<QByteArray>("method");
  QTest::addColumn<int>("stallAfter");  // body bytes sent before the stall; -1: no answer at all
  QTest::newRow("no answer") << QByteArray("POST") << -1;
  QTest::newRow("the answer's body stops") << QByteArray("GET") << 10;
}

void HttpTest::silentPeerFailsAfterTheLimit() {
  QFETCH(QByteArray, method);
  QFETCH(int, stallAfter);
  LoopbackServer server([stallAfter](const ServerRequest&) {
    HttpReply reply = HttpReply::ok(QByteArray(100, 'x'));
    reply.stall = stallAfter < 0;
    reply.stallAfter = stallAfter;
    return reply;
  });
  const std::string url = server.url("/a").toStdString();
  HttpRequest request{.method = method.toStdString(), .url = url, .body = "form"};
  request.limits.request = 1500ms;
  // The bound a hang would run into.
  const Context ctx = Context::withTimeout(Context::background(), 30s).first;
  const auto started = std::chrono::steady_clock::now();
  // Holds a placeholder error until one of the branches below replaces it, so both kinds of
  // failure meet in one variable.
  Result<std::string> body = Unexpected(Error("not sent"));
  if (auto resp = httpSend(ctx, request); !resp) {
    body = Unexpected(resp.error());
  } else {
    QCOMPARE((*resp)->status(), 200);
    body = readBody(**resp, 1 << 20);
  }
  const auto took = std::chrono::steady_clock::now() - started;
  QVERIFY(!body);
  const std::string verb = method == "GET" ? "Get" : "Post";
  QCOMPARE(
      QString::fromStdString(body.error().text()),
      QString::fromStdString(verb + " \"" + url + "\": timed out after 1.5s without progress"));
  // The 30 s context must still be running, which shows that the 1.5 s limit ended the call. The
  // lower bound on the time shows that it did not give up early.
  QVERIFY(!ctx.done());
  QVERIFY2(took >= 1500ms, std::to_string(took.count()).c_str());
}

QTEST_GUILESS_MAIN(HttpTest)
#include "tst_http.moc"
