#include <QTcpSocket>
#include <QTest>

#include "tests/support/loopback_server.h"

using namespace vantrel::testing;

// The tests' stand-in server, spoken to byte by byte: what a client library never sends on its
// own (requests in pieces, several requests at once, broken ones).
class LoopbackServerTest : public QObject {
  Q_OBJECT

 private slots:
  void answersWhatArrives_data();
  void answersWhatArrives();
};

namespace {

// What the handler saw of a request, in one line.
QString summary(const ServerRequest& req) {
  return QString::fromLatin1(req.method) + ' ' + req.path + '?' + req.query.toString() + ' ' +
         QString::fromLatin1(req.header("x-probe")) + ' ' + QString::fromLatin1(req.body);
}

}  // namespace

void LoopbackServerTest::answersWhatArrives_data() {
  QTest::addColumn<QByteArrayList>("pieces");  // written one after the other
  QTest::addColumn<int>("status");
  QTest::addColumn<QStringList>("handled");  // summary() of each request the handler saw

  const QByteArray post =
      "POST /up%20load?a=1&b=two HTTP/1.1\r\nHost: 127.0.0.1\r\nX-PROBE: seen\r\n"
      "Content-Length: 11\r\n\r\nhello world";
  const QStringList posted{"POST /up load?a=1&b=two seen hello world"};
  QTest::newRow("whole") << QByteArrayList{post} << 200 << posted;
  QTest::newRow("head in pieces") << QByteArrayList{post.left(3), post.mid(3, 20), post.mid(23, 30),
                                                    post.mid(53)}
                                  << 200 << posted;
  QTest::newRow("blank line alone") << QByteArrayList{post.left(post.indexOf("\r\n\r\n") + 2),
                                                      post.mid(post.indexOf("\r\n\r\n") + 2)}
                                    << 200 << posted;
  QTest::newRow("body split across reads")
      << QByteArrayList{post.left(post.size() - 8), post.right(8).left(3), post.right(5)} << 200
      << posted;
  QTest::newRow("two requests on one connection")
      << QByteArrayList{"GET /first HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
                        "GET /second HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"}
      << 200 << QStringList{"GET /first?  "};

  const QStringList none;
  QTest::newRow("no request line") << QByteArrayList{"hello\r\n\r\n"} << 400 << none;
  QTest::newRow("not HTTP") << QByteArrayList{"GET / SMTP/1.0\r\n\r\n"} << 400 << none;
  QTest::newRow("target is no path")
      << QByteArrayList{"GET nowhere HTTP/1.1\r\n\r\n"} << 400 << none;
  QTest::newRow("header without colon")
      << QByteArrayList{"GET / HTTP/1.1\r\nHost 127.0.0.1\r\n\r\n"} << 400 << none;
  QTest::newRow("length not a number")
      << QByteArrayList{"POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n12345"} << 400 << none;
  QTest::newRow("negative length")
      << QByteArrayList{"POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n"} << 400 << none;
  QTest::newRow("two lengths")
      << QByteArrayList{"POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab"}
      << 400 << none;
  QTest::newRow("chunked body")
      << QByteArrayList{"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n"} << 501
      << none;
  QTest::newRow("head without end")
      << QByteArrayList{"GET / HTTP/1.1\r\nX-Big: " + QByteArray(100 * 1024, 'a')} << 431 << none;
}

void LoopbackServerTest::answersWhatArrives() {
  QFETCH(QByteArrayList, pieces);
  QFETCH(int, status);
  QFETCH(QStringList, handled);
  LoopbackServer server([](const ServerRequest& req) { return HttpReply::ok("got " + req.body); });

  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, server.port());
  QVERIFY(socket.waitForConnected(10000));
  for (qsizetype i = 0; i < pieces.size(); ++i) {
    socket.write(pieces[i]);
    QVERIFY(socket.waitForBytesWritten(10000));
    if (i + 1 < pieces.size()) {
      // Nothing may be answered before the request is whole; the wait also lets the server read
      // this piece on its own.
      QVERIFY2(!socket.waitForReadyRead(200), socket.readAll().constData());
    }
  }
  // The server hangs up after its answer; a server that hangs instead fails here.
  while (socket.state() == QAbstractSocket::ConnectedState) {
    QVERIFY2(socket.waitForReadyRead(10000) || socket.state() != QAbstractSocket::ConnectedState,
             "no answer");
  }
  const QByteArray answer = socket.readAll();
  const QByteArray statusLine = answer.left(answer.indexOf("\r\n"));
  QVERIFY2(statusLine.startsWith("HTTP/1.1 " + QByteArray::number(status) + ' '),
           answer.constData());
  QVERIFY2(answer.contains("\r\nConnection: close\r\n"), answer.constData());
  // One answer only: what follows the first request is not read.
  QCOMPARE(answer.count("HTTP/1.1 "), 1);

  QStringList seen;
  for (const ServerRequest& req : server.requests()) {
    seen << summary(req);
  }
  QCOMPARE(seen, handled);
  if (status == 200) {
    QVERIFY2(answer.endsWith("\r\n\r\ngot " + server.requests().first().body), answer.constData());
  }
}

QTEST_GUILESS_MAIN(LoopbackServerTest)
#include "tst_loopback_server.moc"
