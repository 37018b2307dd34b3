#include <QtTest>

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>
#include <fstream>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/upload_sink.h"
#include "youtube/youtube_client.h"

using namespace vantrel;
using namespace vantrel::test;
using namespace std::chrono_literals;

namespace {

struct BrowserAnswer {
  int status = 0;  // 0: no answer (refused or closed)
  QByteArray body;
  QString url;
};

// Plays the browser: a GET from a thread of its own, as the real browser is another process.
class Browser {
 public:
  void get(const QString& url) {
    threads_.emplace_back([this, url] {
      QNetworkAccessManager manager;
      QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
      QEventLoop loop;
      QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      QTimer::singleShot(10000, &loop, &QEventLoop::quit);
      loop.exec();
      BrowserAnswer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->readAll(), url};
      std::lock_guard lock(mu_);
      answers_.append(a);
    });
  }
  QList<BrowserAnswer> finish() {
    for (auto& t : threads_) {
      t.join();
    }
    threads_.clear();
    return answers_;
  }
  ~Browser() { finish(); }

 private:
  std::vector<std::thread> threads_;
  std::mutex mu_;
  QList<BrowserAnswer> answers_;
};

QUrlQuery queryOf(const QString& url) {
  return QUrlQuery(QUrl(url).query(QUrl::FullyEncoded));
}

QByteArray tokenAnswer(const QJsonObject& o) {
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

qint64 peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      return std::stoll(line.substr(6));
    }
  }
  return -1;
}

}  // namespace

// Sign-in, tokens and uploads against a loopback server playing Google and YouTube.
class YouTubeTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void signIn();
  void signInOnAPlainThread();
  void browserAnswersThatFail_data();
  void browserAnswersThatFail();
  void tokenEndpointFailures_data();
  void tokenEndpointFailures();
  void givesUpAtTheDeadline();
  void twoBrowserRequestsAtOnce();
  void slowBrowserIsDropped();
  void refusesWithoutCredentialsOrOpener();
  void refresh();
  void damagedTokenFile_data();
  void damagedTokenFile();
  void tokenFileFormat_data();
  void tokenFileFormat();
  void uploadSendsExactRequests();
  void uploadFailures_data();
  void uploadFailures();
  void cancelDuringTransfer();
  void largeUploadStreamsFromDisk();
  void titles_data();
  void titles();

 private:
  std::unique_ptr<YouTubeClient> client(const LoopbackServer& server) {
    auto c = std::make_unique<YouTubeClient>();
    c->clientID = "client-123.apps";
    c->secret = "s3cret";
    c->tokenPath = dir_ / "youtube_token.json";
    c->authURL = server.url("/o/oauth2/v2/auth").toStdString();
    c->tokenURL = server.url("/token").toStdString();
    c->uploadURL = server.url("/upload/youtube/v3/videos").toStdString();
    return c;
  }
  void storeToken(const std::string& access, const std::string& refresh,
                  WallClock::time_point expiry) {
    std::ofstream(dir_ / "youtube_token.json") << encodeToken({access, refresh, expiry});
  }

  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path dir_;
};

void YouTubeTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  dir_ = fs::path(tmp_->path().toStdString());
}

void YouTubeTest::signIn() {
  LoopbackServer google([](const ServerRequest& r) {
    if (r.path == "/token") {
      return HttpReply::ok(tokenAnswer({{"access_token", "ya29.access"},
                                        {"refresh_token", "1//refresh"},
                                        {"expires_in", 3600}}));
    }
    return HttpReply::withStatus(404, "Not Found");
  });
  auto yt = client(google);
  Browser browser;
  QString consent;
  QString redirect;
  QString state;
  const auto before = WallClock::now();
  auto r = yt->Authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    consent = QString::fromStdString(url);
    const QUrlQuery q = queryOf(consent);
    redirect = q.queryItemValue("redirect_uri", QUrl::FullyDecoded);
    state = q.queryItemValue("state");
    browser.get(redirect + "/callback/any/path?state=" + state + "&code=4%2F0Ab-code&scope=x");
    return {};
  });
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  const auto answers = browser.finish();
  QCOMPARE(answers.size(), 1);
  QCOMPARE(answers[0].status, 200);
  QCOMPARE(answers[0].body,
           QByteArray("Vantrel is connected to YouTube. You can close this window.\n"));

  // The consent address: seven parameters in alphabetical order.
  QVERIFY(consent.startsWith(google.url("/o/oauth2/v2/auth?")));
  QStringList keys;
  for (const auto& [k, v] : queryOf(consent).queryItems()) {
    keys << k;
  }
  QCOMPARE(keys, (QStringList{"access_type", "client_id", "prompt", "redirect_uri", "response_type",
                              "scope", "state"}));
  const QUrlQuery q = queryOf(consent);
  QCOMPARE(q.queryItemValue("access_type"), QString("offline"));
  QCOMPARE(q.queryItemValue("client_id"), QString("client-123.apps"));
  QCOMPARE(q.queryItemValue("prompt"), QString("consent"));
  QCOMPARE(q.queryItemValue("response_type"), QString("code"));
  QCOMPARE(q.queryItemValue("scope", QUrl::FullyDecoded),
           QString("https://www.googleapis.com/auth/youtube.upload"));
  QVERIFY(QRegularExpression("^http://127\\.0\\.0\\.1:[1-9][0-9]*$").match(redirect).hasMatch());
  QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(state).hasMatch());

  // The code was exchanged with the same redirect address.
  const auto requests = google.requests();
  QCOMPARE(requests.size(), 1);
  QCOMPARE(requests[0].method, QByteArray("POST"));
  QCOMPARE(requests[0].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
  QCOMPARE(requests[0].body,
           "client_id=client-123.apps&client_secret=s3cret&code=4%2F0Ab-code&grant_type="
           "authorization_code&redirect_uri=" +
               QUrl::toPercentEncoding(redirect));

  const fs::path tokenFile = dir_ / "youtube_token.json";
  QCOMPARE(modeOf(tokenFile), 0600u);
  auto stored = yt->loadToken();
  QVERIFY(stored.has_value());
  QCOMPARE(stored->AccessToken, std::string("ya29.access"));
  QCOMPARE(stored->RefreshToken, std::string("1//refresh"));
  const auto ahead = std::chrono::duration_cast<std::chrono::seconds>(stored->Expiry - before);
  QVERIFY2(ahead >= 3539s && ahead <= 3545s, std::to_string(ahead.count()).c_str());

  // The listener is gone once the sign-in is over.
  Browser late;
  late.get(redirect + "/?state=" + state + "&code=again");
  QCOMPARE(late.finish().at(0).status, 0);
}

void YouTubeTest::signInOnAPlainThread() {
  LoopbackServer google([](const ServerRequest&) {
    return HttpReply::ok(tokenAnswer({{"access_token", "a"}, {"refresh_token", "r"}}));
  });
  auto yt = client(google);
  Browser browser;
  // As the window's tasks do: a thread that Qt did not start and that has no event loop yet.
  std::optional<Result<void>> r;
  std::thread task([&] {
    r = yt->Authorize(Context::withTimeout(Context::background(), 20s).first,
                      [&](const std::string& url) -> Result<void> {
                        const QUrlQuery q = queryOf(QString::fromStdString(url));
                        browser.get(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) +
                                    "/?state=" + q.queryItemValue("state") + "&code=c");
                        return {};
                      });
  });
  task.join();
  QVERIFY2(r->has_value(), *r ? "" : r->error().text().c_str());
  QCOMPARE(browser.finish().at(0).status, 200);
}

void YouTubeTest::browserAnswersThatFail_data() {
  QTest::addColumn<QString>("query");  // STATE stands for the right state
  QTest::addColumn<QString>("error");
  QTest::newRow("refused, even with a wrong state")
      << "error=access_denied&state=wrong"
      << "google refused the authorization: access_denied";
  QTest::newRow("wrong state") << "state=0123456789abcdef0123456789abcdef&code=c"
                               << "authorization response did not match this request";
  QTest::newRow("state of another length") << "state=abc&code=c"
                                           << "authorization response did not match this request";
  QTest::newRow("no state") << "code=c"
                            << "authorization response did not match this request";
  QTest::newRow("no code") << "state=STATE"
                           << "authorization response had no code";
  QTest::newRow("empty code") << "state=STATE&code="
                              << "authorization response had no code";
}

void YouTubeTest::browserAnswersThatFail() {
  QFETCH(QString, query);
  QFETCH(QString, error);
  LoopbackServer google([](const ServerRequest&) { return HttpReply::ok("{}"); });
  auto yt = client(google);
  Browser browser;
  auto r = yt->Authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    const QUrlQuery q = queryOf(QString::fromStdString(url));
    QString qs = query;
    qs.replace("STATE", q.queryItemValue("state"));
    browser.get(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) + "/?" + qs);
    return {};
  });
  QVERIFY(!r);
  QCOMPARE(QString::fromStdString(r.error().text()), error);
  const auto answers = browser.finish();
  QCOMPARE(answers.at(0).status, 400);
  QCOMPARE(answers.at(0).body, (error + "\n").toUtf8());
  QVERIFY(google.requests().isEmpty());
  QVERIFY(!fs::exists(dir_ / "youtube_token.json"));
}

void YouTubeTest::tokenEndpointFailures_data() {
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("answer");
  QTest::addColumn<QString>("error");  // a trailing * matches any rest
  QTest::newRow("no refresh token")
      << 200 << tokenAnswer({{"access_token", "a"}, {"expires_in", 3600}})
      << "google returned no refresh token; remove the app's access at "
         "https://myaccount.google.com/permissions and connect again";
  QTest::newRow("not json") << 200 << QByteArray("<html>oops</html>")
                            << "youtube token response: *";
  QTest::newRow("no access token") << 200 << tokenAnswer({{"refresh_token", "r"}})
                                   << "youtube token response had no access token";
  QTest::newRow("server error") << 500 << QByteArray(300, 'e')
                                << "youtube token: status 500: " + QString(200, 'e') + "...";
  QTest::newRow("refused grant") << 400 << QByteArray(R"({"error":"invalid_grant"})")
                                 << R"(youtube token: status 400: {"error":"invalid_grant"})";
}

void YouTubeTest::tokenEndpointFailures() {
  QFETCH(int, status);
  QFETCH(QByteArray, answer);
  QFETCH(QString, error);
  LoopbackServer google([&](const ServerRequest&) {
    return HttpReply::withStatus(status, status == 200 ? "OK" : "Error", answer);
  });
  auto yt = client(google);
  Browser browser;
  auto r = yt->Authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    const QUrlQuery q = queryOf(QString::fromStdString(url));
    browser.get(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) +
                "/?code=the-code&state=" + q.queryItemValue("state"));
    return {};
  });
  QVERIFY(!r);
  const QString got = QString::fromStdString(r.error().text());
  if (error.endsWith('*')) {
    QVERIFY2(got.startsWith(error.chopped(1)), qPrintable(got));
  } else {
    QCOMPARE(got, error);
  }
  // Nothing secret leaks into the message.
  QVERIFY(!got.contains("s3cret") && !got.contains("the-code"));
  QVERIFY(!fs::exists(dir_ / "youtube_token.json"));
}

void YouTubeTest::givesUpAtTheDeadline() {
  LoopbackServer google([](const ServerRequest&) { return HttpReply::ok("{}"); });
  auto yt = client(google);
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 300ms);
  QString redirect;
  const auto started = std::chrono::steady_clock::now();
  auto r = yt->Authorize(ctx, [&](const std::string& url) -> Result<void> {
    redirect =
        queryOf(QString::fromStdString(url)).queryItemValue("redirect_uri", QUrl::FullyDecoded);
    return {};
  });
  QVERIFY(std::chrono::steady_clock::now() - started < 5s);
  QVERIFY(is(r.error(), errDeadlineExceeded));
  Browser late;
  late.get(redirect + "/?state=x&code=y");
  QCOMPARE(late.finish().at(0).status, 0);  // nobody listens any more
}

void YouTubeTest::twoBrowserRequestsAtOnce() {
  LoopbackServer google([](const ServerRequest&) {
    return HttpReply::ok(tokenAnswer({{"access_token", "a"}, {"refresh_token", "r"}}));
  });
  auto yt = client(google);
  Browser browser;
  const auto started = std::chrono::steady_clock::now();
  auto r = yt->Authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    const QUrlQuery q = queryOf(QString::fromStdString(url));
    const QString base = q.queryItemValue("redirect_uri", QUrl::FullyDecoded);
    browser.get(base + "/?state=" + q.queryItemValue("state") + "&code=one");
    browser.get(base + "/?state=" + q.queryItemValue("state") + "&code=two");
    return {};
  });
  const auto answers = browser.finish();
  QVERIFY(std::chrono::steady_clock::now() - started < 8s);
  QVERIFY(r.has_value());
  QCOMPARE(answers.size(), 2);
  // The first request decided: the code exchanged is that of a request told it is connected.
  // The other got its own answer or found the listener closed.
  QCOMPARE(google.requests().size(), 1);
  const QString exchanged =
      QUrlQuery(QString::fromUtf8(google.requests()[0].body)).queryItemValue("code");
  const auto decided = std::find_if(answers.begin(), answers.end(), [&](const BrowserAnswer& a) {
    return a.url.endsWith("&code=" + exchanged);
  });
  QVERIFY2(decided != answers.end(), qPrintable(exchanged));
  QCOMPARE(decided->status, 200);
  QCOMPARE(decided->body,
           QByteArray("Vantrel is connected to YouTube. You can close this window.\n"));
}

void YouTubeTest::slowBrowserIsDropped() {
  LoopbackServer google([](const ServerRequest&) {
    return HttpReply::ok(tokenAnswer({{"access_token", "a"}, {"refresh_token", "r"}}));
  });
  auto yt = client(google);
  yt->headerLimit = 300ms;
  std::atomic<bool> dropped{false};
  std::thread silent;
  Browser browser;
  auto r = yt->Authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    const QUrlQuery q = queryOf(QString::fromStdString(url));
    const QUrl base(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    const QString good = base.toString() + "/?state=" + q.queryItemValue("state") + "&code=c";
    silent = std::thread([&, port = base.port(), good] {
      // Connects and sends nothing: the listener must hang up and keep waiting for others.
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
      if (socket.waitForConnected(5000)) {
        socket.write("GET / HTTP/1.1\r\n");
        socket.flush();
        dropped =
            socket.waitForDisconnected(5000) || socket.state() == QAbstractSocket::UnconnectedState;
      }
      browser.get(good);
    });
    return {};
  });
  silent.join();
  QVERIFY(dropped);
  QVERIFY(r.has_value());
  QCOMPARE(browser.finish().at(0).status, 200);
}

void YouTubeTest::refusesWithoutCredentialsOrOpener() {
  LoopbackServer google([](const ServerRequest&) { return HttpReply::ok("{}"); });
  auto yt = client(google);
  bool opened = false;
  const URLOpener opener = [&](const std::string&) -> Result<void> {
    opened = true;
    return {};
  };
  QCOMPARE(yt->Authorize(Context::background(), nullptr).error().text(),
           std::string("youtube client or browser opener missing"));
  yt->secret.clear();
  QCOMPARE(yt->Authorize(Context::background(), opener).error().text(),
           std::string("set the YouTube client ID and secret first"));
  yt->secret = "s";
  yt->clientID.clear();
  QCOMPARE(yt->Authorize(Context::background(), opener).error().text(),
           std::string("set the YouTube client ID and secret first"));
  QVERIFY(!opened);

  yt->clientID = "id";
  auto failed = yt->Authorize(Context::background(), [](const std::string&) -> Result<void> {
    return Unexpected(Error("no browser here"));
  });
  QCOMPARE(failed.error().text(), std::string("no browser here"));

  const auto cfgClient = NewYouTubeClient(DefaultConfig());
  QCOMPARE(cfgClient->authURL, std::string("https://accounts.google.com/o/oauth2/v2/auth"));
  QCOMPARE(cfgClient->tokenURL, std::string("https://oauth2.googleapis.com/token"));
  QCOMPARE(cfgClient->uploadURL,
           std::string("https://www.googleapis.com/upload/youtube/v3/videos"));
  QCOMPARE(cfgClient->tokenPath.filename().string(), std::string("youtube_token.json"));
  QVERIFY(randomState().value() != randomState().value());
}

void YouTubeTest::refresh() {
  LoopbackServer google([](const ServerRequest&) {
    return HttpReply::ok(tokenAnswer({{"access_token", "fresh"}, {"expires_in", 3600}}));
  });
  auto yt = client(google);
  QCOMPARE(yt->freshAccessToken(Context::background()).error().text(),
           std::string("youtube is not connected yet; press Connect YouTube in Settings"));

  storeToken("still-good", "R", WallClock::now() + 10min);
  QCOMPARE(yt->freshAccessToken(Context::background()).value_or("?"), std::string("still-good"));
  QVERIFY(google.requests().isEmpty());

  storeToken("old", "R", WallClock::now() - 1s);
  QCOMPARE(yt->freshAccessToken(Context::background()).value_or("?"), std::string("fresh"));
  QCOMPARE(google.requests().size(), 1);
  QCOMPARE(google.requests()[0].body,
           QByteArray("client_id=client-123.apps&client_secret=s3cret&grant_type=refresh_token&"
                      "refresh_token=R"));
  auto saved = yt->loadToken();
  QCOMPARE(saved->AccessToken, std::string("fresh"));
  QCOMPARE(saved->RefreshToken, std::string("R"));  // kept: the answer had none
  QVERIFY(saved->Expiry > WallClock::now() + 3500s);

  // A file without an expiry counts as expired.
  std::ofstream(dir_ / "youtube_token.json") << R"({"accessToken":"x","refreshToken":"R"})";
  QCOMPARE(yt->freshAccessToken(Context::background()).value_or("?"), std::string("fresh"));
  QCOMPARE(google.requests().size(), 2);

  std::ofstream(dir_ / "youtube_token.json") << "{not json";
  QVERIFY(yt->freshAccessToken(Context::background())
              .error()
              .text()
              .starts_with("youtube token file: "));
}

void YouTubeTest::damagedTokenFile_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("error");
  // What the file holds is never quoted: every value in it is a secret.
  QTest::newRow("cut off inside the refresh token")
      << QByteArray("{\n  \"accessToken\": \"ya29.ACCESS\",\n  \"refreshToken\": \"1//REFRESH")
      << "youtube token file: line 3, column 30: syntax error while parsing value - invalid "
         "string: missing closing quote";
  QTest::newRow("line feed inside the access token")
      << QByteArray("{\"accessToken\": \"ya29.\nACCESS\"}")
      << "youtube token file: line 1, column 23: syntax error while parsing value - invalid "
         "string: control character U+000A (LF) must be escaped to \\u000A or \\n";
  QTest::newRow("number too large") << QByteArray(R"({"accessToken": "ya29.ACCESS", "x": 1e999})")
                                    << "youtube token file: line 1, column 41: number overflow";
  QTest::newRow("token of another type") << QByteArray(R"({"refreshToken": ["1//REFRESH"]})")
                                         << "youtube token file: value of \"refreshToken\" must be "
                                            "a string";
  QTest::newRow("expiry that is no time")
      << QByteArray(R"({"accessToken": "ya29.ACCESS", "expiry": "ya29.ACCESS"})")
      << "youtube token file: value of \"expiry\" is not a valid time";
  QTest::newRow("not an object") << QByteArray(R"(["ya29.ACCESS"])")
                                 << "youtube token file: the token file must hold a JSON object";
}

void YouTubeTest::damagedTokenFile() {
  QFETCH(QByteArray, content);
  QFETCH(QString, error);
  LoopbackServer google([](const ServerRequest&) { return HttpReply::ok("{}"); });
  auto yt = client(google);
  std::ofstream(dir_ / "youtube_token.json", std::ios::binary) << content.toStdString();
  QCOMPARE(QString::fromStdString(yt->loadToken().error().text()), error);
  QCOMPARE(QString::fromStdString(yt->freshAccessToken(Context::background()).error().text()),
           error);
  QVERIFY(google.requests().isEmpty());
}

void YouTubeTest::tokenFileFormat_data() {
  QTest::addColumn<QByteArray>("zone");
  QTest::addColumn<qint64>("epochSeconds");
  QTest::addColumn<QString>("stamp");
  QTest::newRow("utc") << QByteArray("UTC") << qint64(1767225600) << "2026-01-01T00:00:00.12345Z";
  QTest::newRow("berlin, winter") << QByteArray("Europe/Berlin") << qint64(1767225600)
                                  << "2026-01-01T01:00:00.12345+01:00";
  QTest::newRow("berlin, summer") << QByteArray("Europe/Berlin") << qint64(1782864000)
                                  << "2026-07-01T02:00:00.12345+02:00";
  QTest::newRow("behind utc") << QByteArray("America/New_York") << qint64(1767225600)
                              << "2025-12-31T19:00:00.12345-05:00";
  QTest::newRow("half hour") << QByteArray("Asia/Kolkata") << qint64(1767225600)
                             << "2026-01-01T05:30:00.12345+05:30";
}

void YouTubeTest::tokenFileFormat() {
  using namespace std::chrono;
  QFETCH(QByteArray, zone);
  QFETCH(qint64, epochSeconds);
  QFETCH(QString, stamp);
  const QByteArray before = qgetenv("TZ");
  const auto restore = qScopeGuard([&] {
    qputenv("TZ", before);
    ::tzset();
  });
  qputenv("TZ", zone);
  ::tzset();
  const auto t = WallClock::time_point(seconds(epochSeconds) + nanoseconds(123450000));
  QCOMPARE(QString::fromStdString(formatRFC3339(t)), stamp);
  QCOMPARE(parseRFC3339(stamp.toStdString()).value(), t);
  QCOMPARE(parseRFC3339("2026-01-01T02:30:00+02:30").value(),
           WallClock::time_point(seconds(1767225600)));
  QVERIFY(!parseRFC3339("2026-13-01T00:00:00Z"));
  QCOMPARE(QString::fromStdString(encodeToken({"a<b", "r", t})),
           "{\n  \"accessToken\": \"a\\u003cb\",\n  \"refreshToken\": \"r\",\n  \"expiry\": \"" +
               stamp + "\"\n}\n");
}

void YouTubeTest::uploadSendsExactRequests() {
  UploadSink youtubeFile(201);
  LoopbackServer youtube([&](const ServerRequest& r) {
    HttpReply reply = HttpReply::ok("{}");
    if (r.path == "/upload/youtube/v3/videos") {
      reply.headers.append({"Location", youtubeFile.url("/session/1").toUtf8()});
    }
    return reply;
  });
  auto yt = client(youtube);
  storeToken("tok", "R", WallClock::now() + 1h);
  const fs::path folder = dir_ / "out.v2";
  fs::create_directories(folder);
  const fs::path file = folder / "My.Stream <2024>.mp4";
  std::ofstream(file, std::ios::binary) << std::string(123457, 'v');

  auto r = yt->Upload(Context::background(), file);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  const auto requests = youtube.requests();
  QCOMPARE(requests.size(), 1);
  const auto& open = requests[0];
  QCOMPARE(open.method, QByteArray("POST"));
  QCOMPARE(open.query.toString(QUrl::FullyDecoded),
           QString("uploadType=resumable&part=snippet,status"));
  QCOMPARE(open.header("Authorization"), QByteArray("Bearer tok"));
  QCOMPARE(open.header("Content-Type"), QByteArray("application/json; charset=UTF-8"));
  QCOMPARE(open.header("X-Upload-Content-Type"), QByteArray("video/mp4"));
  QCOMPARE(open.header("X-Upload-Content-Length"), QByteArray("123457"));
  QCOMPARE(
      open.body,
      QByteArray(
          R"({"snippet":{"title":"My.Stream \u003c2024\u003e"},"status":{"privacyStatus":"private"}})"));

  const QByteArray head = youtubeFile.head();
  QVERIFY2(head.startsWith("PUT /session/1 HTTP/1.1"), head.constData());
  QVERIFY(head.contains("Authorization: Bearer tok"));
  QVERIFY(head.contains("Content-Type: video/mp4"));
  QVERIFY(head.contains("Content-Length: 123457"));
  QCOMPARE(youtubeFile.bodyBytes(), 123457);
}

void YouTubeTest::uploadFailures_data() {
  QTest::addColumn<int>("openStatus");
  QTest::addColumn<bool>("location");
  QTest::addColumn<int>("sendStatus");
  QTest::addColumn<QString>("error");
  const QString longBody = QString(250, 'x');
  QTest::newRow("200 without location")
      << 200 << false << 0 << "youtube upload session had no location";
  QTest::newRow("open refused") << 403 << false << 0
                                << "youtube upload session: status 403: " + QString(200, 'x') +
                                       "...";
  QTest::newRow("send 200") << 200 << true << 200 << "";
  QTest::newRow("send asks to resume")
      << 200 << true << 308 << "youtube upload: status 308: " + QString(200, 'x') + "...";
  QTest::newRow("send 400") << 200 << true << 400
                            << "youtube upload: status 400: " + QString(200, 'x') + "...";
  QTest::newRow("send 503") << 200 << true << 503
                            << "youtube upload: status 503: " + QString(200, 'x') + "...";
}

void YouTubeTest::uploadFailures() {
  QFETCH(int, openStatus);
  QFETCH(bool, location);
  QFETCH(int, sendStatus);
  QFETCH(QString, error);
  const QByteArray longBody(250, 'x');
  LoopbackServer youtube([&](const ServerRequest& r) {
    if (r.method == "POST") {
      HttpReply reply = HttpReply::withStatus(openStatus, "Status", longBody);
      if (location) {
        reply.headers.append({"Location", youtube.url("/session/9").toUtf8()});
      }
      return reply;
    }
    return HttpReply::withStatus(sendStatus, "Status", longBody);
  });
  auto yt = client(youtube);
  storeToken("tok", "R", WallClock::now() + 1h);
  const fs::path file = dir_ / "a.mp4";
  std::ofstream(file) << "video";
  auto r = yt->Upload(Context::background(), file);
  // Success exactly when no error is expected, else exactly that error.
  QCOMPARE(r ? QString() : QString::fromStdString(r.error().text()), error);
  QCOMPARE(youtube.requests().size(), location ? 2 : 1);
  if (location) {
    QCOMPARE(youtube.requests()[1].method, QByteArray("PUT"));
    QCOMPARE(youtube.requests()[1].body, QByteArray("video"));
  }

  auto missing = yt->Upload(Context::background(), dir_ / "nope.mp4");
  QCOMPARE(missing.error().text(),
           "stat " + (dir_ / "nope.mp4").string() + ": no such file or directory");
  fs::remove(dir_ / "youtube_token.json");
  QCOMPARE(yt->Upload(Context::background(), file).error().text(),
           std::string("youtube is not connected yet; press Connect YouTube in Settings"));
  QCOMPARE(yt->Upload(Context(), file).error().text(),
           std::string("youtube client, context, or file path missing"));
}

void YouTubeTest::cancelDuringTransfer() {
  UploadSink stalled(201, 4 << 20);  // stops reading after 4 MiB
  LoopbackServer youtube([&](const ServerRequest&) {
    HttpReply reply = HttpReply::ok("{}");
    reply.headers.append({"Location", stalled.url("/session/2").toUtf8()});
    return reply;
  });
  auto yt = client(youtube);
  storeToken("tok", "R", WallClock::now() + 1h);
  const fs::path file = dir_ / "big.mp4";
  { std::ofstream(file, std::ios::binary).close(); }
  fs::resize_file(file, 256 << 20);
  auto [ctx, cancel] = Context::withCancel(Context::background());
  std::thread canceller([&, cancel = cancel] {
    for (int i = 0; i < 1000 && stalled.bodyBytes() < (2 << 20); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = yt->Upload(ctx, file);
  canceller.join();
  QVERIFY(std::chrono::steady_clock::now() - started < 15s);
  QVERIFY(!r);
  QVERIFY(is(r.error(), errCanceled));
  QCOMPARE(r.error().text(), "youtube upload: Put \"" + stalled.url("/session/2").toStdString() +
                                 "\": context canceled");
  QVERIFY(stalled.bodyBytes() >= (2 << 20));
}

void YouTubeTest::largeUploadStreamsFromDisk() {
  UploadSink youtubeFile(201);
  LoopbackServer youtube([&](const ServerRequest&) {
    HttpReply reply = HttpReply::ok("{}");
    reply.headers.append({"Location", youtubeFile.url("/session/3").toUtf8()});
    return reply;
  });
  auto yt = client(youtube);
  storeToken("tok", "R", WallClock::now() + 1h);
  const fs::path file = dir_ / "two-gib.mp4";
  { std::ofstream(file, std::ios::binary).close(); }
  const qint64 size = qint64(2) << 30;
  fs::resize_file(file, static_cast<uintmax_t>(size));  // sparse

  const qint64 peakBefore = peakResidentKiB();
  const auto started = std::chrono::steady_clock::now();
  auto r = yt->Upload(Context::background(), file);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  const qint64 peakAfter = peakResidentKiB();
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(youtubeFile.bodyBytes(), size);
  const qint64 grewMiB = (peakAfter - peakBefore) / 1024;
  qInfo("2 GiB upload: peak resident memory grew by %lld MiB; %.0f MiB/s",
        static_cast<long long>(grewMiB), 2048 / took.count());
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed memory in quarantine, so the peak says nothing here.
  Q_UNUSED(grewMiB);
#else
  QVERIFY2(grewMiB < 64, qPrintable(QString::number(grewMiB)));
#endif
}

void YouTubeTest::titles_data() {
  QTest::addColumn<QString>("path");
  QTest::addColumn<QString>("title");
  QTest::newRow("plain") << "/out/20240105-v2001.mp4"
                         << "20240105-v2001";
  QTest::newRow("two dots") << "/out/a.b.mp4"
                            << "a.b";
  QTest::newRow("dotted folder, no extension") << "/out.d/name"
                                               << "name";
  QTest::newRow("windows path") << "C:\\Videos\\x.y\\Stream.mp4"
                                << "Stream";
  QTest::newRow("only an extension") << "/out/.mp4"
                                     << "";
}

void YouTubeTest::titles() {
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(QString::fromStdString(uploadTitle(path.toStdString())), title);
}

QTEST_GUILESS_MAIN(YouTubeTest)
#include "tst_youtube.moc"
