/*
 * Tests sign-in, token handling, the upload queue and uploads against loopback servers that play
 * Google and YouTube. init() gives each test a new folder and logger, and helpers build the
 * client, queue and uploader on that folder, so the token file, queue file and upload record are
 * the state they share. A typical upload test stores a token, queues a video, tells the fake
 * server which requests to fail, runs the upload, then compares the requests received, the files
 * left and the log. Tables of rows cover the functions that make titles, descriptions, tags and
 * chapter lines and that judge answers.
 */
#include <QTest>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimer>

#ifdef _WIN32
#include <windows.h>

#include <psapi.h>
#endif
#include <fstream>
#include <thread>

#include "app/text.h"
#include "app/upload_template.h"
#include "tests/support/fake_youtube.h"
#include "tests/support/files.h"
#include "tests/support/loopback_server.h"
#include "tests/support/time_zone.h"
#include "youtube/loopback_redirect.h"
#include "youtube/upload_queue_internal.h"
#include "youtube/upload_verdict.h"
#include "youtube/uploader.h"
#include "youtube/video_metadata.h"
#include "youtube/youtube_client.h"
#include "youtube/youtube_client_internal.h"

using namespace vantrel;
using namespace vantrel::testing;
using namespace std::chrono_literals;

using Kind = FakeYouTube::Kind;
using Fault = FakeYouTube::Fault;
using Faults = QList<QPair<Kind, Fault>>;
// Lets a test table have a column of type Fault, as cancelLeavesTheEntryQueued_data() does. The
// macro specialises a Qt template, so it has to stand outside the anonymous namespace below.
Q_DECLARE_METATYPE(vantrel::testing::FakeYouTube::Fault)

namespace {

// What one browser request got back. The address is kept because answers are stored in the order
// the threads finish, not in the order of the get() calls; twoBrowserRequestsAtOnce finds its
// answer by it.
struct BrowserAnswer {
  int status = 0;  // 0: no answer (refused or closed)
  QByteArray body;
  QString url;
};

// Plays the browser: a GET from a thread of its own, as the real browser is another process.
class Browser {
 public:
  // Returns before the answer is there, so an opener can call it and hand control back to
  // authorize(). The result is collected later through finish().
  void get(const QString& url) {
    // The address is copied, since the thread outlives the caller's string. The captured this
    // stays valid because the destructor joins the thread before the members go.
    threads_.emplace_back([this, url] {
      QNetworkAccessManager manager;
      QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(url)));
      QEventLoop loop;
      QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
      QTimer limit;  // gone with the thread's other objects, as a Qt single shot is not
      limit.setSingleShot(true);
      QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
      // After 10 seconds the loop ends without a reply. The status attribute is then unset and
      // toInt() makes it 0, the same value a refused connection gives.
      limit.start(10000);
      loop.exec();
      BrowserAnswer a{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                      reply->readAll(), url};
      // Several get() threads may finish at the same moment and append to the one list.
      std::lock_guard lock(mu_);
      answers_.append(a);
    });
  }
  // Joining comes first, so the list can be read here without the lock. Clearing the threads makes
  // a second call harmless: the destructor calls finish() again after a test has done so, and a
  // std::thread can be joined just once.
  QList<BrowserAnswer> finish() {
    for (auto& t : threads_) {
      t.join();
    }
    threads_.clear();
    return answers_;
  }
  // A failing QVERIFY returns from the test early. Without this join the std::thread objects would
  // be destroyed while still joinable, which ends the whole program.
  ~Browser() { finish(); }

 private:
  std::vector<std::thread> threads_;
  std::mutex mu_;
  QList<BrowserAnswer> answers_;
};

QUrlQuery queryOf(const QString& url) {
  // The encoded form keeps an escaped & or = inside a value, such as the redirect address, from
  // being taken for a separator when QUrlQuery splits the text. Callers ask for FullyDecoded where
  // they need the plain value.
  return QUrlQuery(QUrl(url).query(QUrl::FullyEncoded));
}

QByteArray tokenAnswer(const QJsonObject& o) {
  return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

// What a record line ends with: the file's path, size and modification time.
std::string fileFields(const UploadEntry& e) {
  // Begins with a tab because it continues the four fields before it. The path goes in as it is,
  // so this fits paths without a tab, line feed or percent sign; finishingAgainAddsNoLine checks
  // how the record writes those.
  return "\t" + e.file + "\t" + std::to_string(e.size) + "\t" + formatRFC3339(e.modified);
}

// The highest resident memory the process has reached so far, in KiB, or -1 where the system does
// not tell. Freeing memory does not lower it, so the difference of two calls shows growth past the
// earlier peak and not what is in use now.
qint64 peakResidentKiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  return K32GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters)
             ? static_cast<qint64>(counters.PeakWorkingSetSize / 1024)
             : -1;
#else
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) {
      // For a line such as "VmHWM:    12345 kB" substr(6) drops the six characters of the label;
      // stoll then skips the blanks and stops at the unit, which gives 12345.
      return std::stoll(line.substr(6));
    }
  }
  return -1;
#endif
}

}  // namespace

// Sign-in, tokens and uploads against a loopback server playing Google and YouTube.
class YouTubeTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void signIn();
  void pkceValues();
  void pkceExchange_data();
  void pkceExchange();
  void signInOnAPlainThread();
  void rawBrowserRequests_data();
  void rawBrowserRequests();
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
  void answersLeadTo_data();
  void answersLeadTo();
  void resumes_data();
  void resumes();
  void stops_data();
  void stops();
  void cancelLeavesTheEntryQueued_data();
  void cancelLeavesTheEntryQueued();
  void queueFile();
  void unusableQueueFile_data();
  void unusableQueueFile();
  void unreadableQueueFileIsKept_data();
  void unreadableQueueFileIsKept();
  void largeUploadResumesFromDisk();
  void titles_data();
  void titles();
  void videoMetadata_data();
  void videoMetadata();
  void chapterLines_data();
  void chapterLines();
  void chapterLinesAtTheServer_data();
  void chapterLinesAtTheServer();
  void streamFacts_data();
  void streamFacts();
  void olderQueueEntryStillUploads();
  void finishingAgainAddsNoLine_data();
  void finishingAgainAddsNoLine();
  void recordedUploadIsNotMadeAgain_data();
  void recordedUploadIsNotMadeAgain();
  void uploadCarriesItsDetails_data();
  void uploadCarriesItsDetails();
  void refusedAsYouTubeRefuses_data();
  void refusedAsYouTubeRefuses();
  void thumbnailFollowsTheVideo_data();
  void thumbnailFollowsTheVideo();

 private:
  // A client whose sign-in, token and upload addresses lie on `server`. The thumbnail address
  // keeps its default, so tests that send a thumbnail use the overload below. The token store
  // works in dir_, the folder storeToken() writes to.
  std::unique_ptr<YouTubeClient> client(const LoopbackServer& server) {
    return std::make_unique<YouTubeClient>(
        "client-123.apps", "s3cret", tokenFileStore(dir_),
        YouTubeEndpoints{.auth = server.url("/o/oauth2/v2/auth").toStdString(),
                         .token = server.url("/token").toStdString(),
                         .upload = server.url("/upload/youtube/v3/videos").toStdString()});
  }
  // Leaves the sign-in address at its default: tests with FakeYouTube start from a token that
  // storeToken() wrote and do not go through the consent page.
  std::unique_ptr<YouTubeClient> client(const FakeYouTube& youtube) {
    return std::make_unique<YouTubeClient>(
        "client-123.apps", "s3cret", tokenFileStore(dir_),
        YouTubeEndpoints{.token = youtube.tokenUrl().toStdString(),
                         .upload = youtube.uploadUrl().toStdString(),
                         .thumbnail = youtube.thumbnailUrl().toStdString()});
  }
  void storeToken(const std::string& access, const std::string& refresh,
                  WallClock::time_point expiry) {
    // Written past the client, so that a test can choose the expiry freely: a time in the past
    // forces a refresh before the first request. The file closes at the end of the statement,
    // before a client can read it.
    std::ofstream(dir_ / "youtube_token.json") << encodeToken({access, refresh, expiry});
  }
  // A queue in the test's folder that logs to `logger`.
  std::shared_ptr<UploadQueue> queue() {
    // A new object at each call, which reads the queue file anew. Tests use that to see what
    // reached the disk and to play the next run of the program.
    return std::make_shared<UploadQueue>(dir_ / "upload_queue.json", dir_ / "uploaded.txt",
                                         logger_->logFunc());
  }
  Uploader uploader(const FakeYouTube& youtube, std::shared_ptr<UploadQueue> q) {
    // The client is built anew too, so what one uploader learned about the token reaches the next
    // one through the token file.
    return Uploader(std::move(q), client(youtube), logger_->logFunc(), quickRetry);
  }
  // A finished video of `bytes` bytes that are not all alike, queued.
  UploadEntry queuedVideo(UploadQueue& q, const std::string& name, qint64 bytes) {
    const fs::path file = dir_ / name;
    std::string data(static_cast<size_t>(bytes), '\0');
    for (size_t i = 0; i < data.size(); ++i) {
      // The byte depends on the low 13 bits of the product, so the pattern repeats after 8192
      // bytes. A part sent again from an offset that is wrong by less than that differs from the
      // file and fails the comparison in resumes().
      data[i] = static_cast<char>((i * 7919) >> 5);
    }
    std::ofstream(file, std::ios::binary) << data;
    // The file must be complete by now: the entry takes its size and modification time, and the
    // uploader drops an entry whose file differs from them, as the row "file changed" in
    // stops_data() shows.
    const UploadEntry entry = newUploadEntry(file, "v1", "title").value();
    if (!q.put(entry)) {
      // QVERIFY cannot stand here, as it returns without a value and this function has one to
      // give.
      qFatal("cannot write the upload queue");
    }
    return entry;
  }

  // Puts a folder where the queue file is, so that its rewrite is refused, as Windows refuses
  // to replace a file that another program holds; undone by the returned function.
  std::function<void()> holdQueueFile() {
    const fs::path file = dir_ / "upload_queue.json";
    fs::rename(file, dir_ / "held.json");
    fs::create_directories(file / "busy");
    // The paths are captured by value, since the locals are gone when the caller undoes the hold.
    // The folder has to go first: the rename cannot put a file where a folder with content stands.
    return [file, held = dir_ / "held.json"] {
      fs::remove_all(file);
      fs::rename(held, file);
    };
  }

  // Four waits and five tries: the fifth failure in a row ends the upload, as the row "503 five
  // times" checks. The waits are distinct, so the log shows which try a message belongs to, and
  // short, so that the tests stay quick.
  static inline const RetryPolicy quickRetry{{10ms, 20ms, 30ms, 40ms}, 5, 0};
  // Owns the folder that dir_ names and deletes it when it is replaced or destroyed, so paths from
  // one test must not be used in the next.
  std::unique_ptr<QTemporaryDir> tmp_;
  fs::path dir_;
  std::shared_ptr<Logger> logger_;
};

// Qt Test calls this before each test function and again before each row of its table, so rows do
// not see one another's token, queue, record or log.
void YouTubeTest::init() {
  // Windows destroys what a thread Qt did not start leaves behind from a thread of its own, which
  // cannot stop the timers among it.
  QTest::failOnWarning(QRegularExpression(QStringLiteral("Timers cannot be stopped")));
  tmp_ = std::make_unique<QTemporaryDir>();
  dir_ = fs::path(tmp_->path().toStdString());
  logger_ = std::make_shared<Logger>();
}

// Walks through a whole sign-in: the opener receives the consent address, the browser thread
// fetches it, the fake Google sends it on to the client's listener with a code, and authorize()
// exchanges that code for tokens. Then it checks each station: the browser's page, the consent
// parameters, the exchange, the stored token and the closed listener.
void YouTubeTest::signIn() {
  FakeGoogleSignIn signIn("/o/oauth2/v2/auth", "/token");
  LoopbackServer google(signIn.handler());
  auto yt = client(google);
  Browser browser;
  QString consent;
  QString redirect;
  QString state;
  // Taken before the sign-in starts, so the expiry measured against it can come out a little late
  // on a slow machine but not early.
  const auto before = WallClock::now();
  // The browser asks Google's consent page, which sends it back to the listener with a code.
  auto r = yt->authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    consent = QString::fromStdString(url);
    const QUrlQuery q = queryOf(consent);
    redirect = q.queryItemValue("redirect_uri", QUrl::FullyDecoded);
    state = q.queryItemValue("state");
    browser.get(consent);
    return {};
  });
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  const auto answers = browser.finish();
  QCOMPARE(answers.size(), 1);
  // The network manager follows the redirect by itself, so this status and the text below come
  // from the client's listener and not from the consent page.
  QCOMPARE(answers[0].status, 200);
  QCOMPARE(answers[0].body,
           QByteArray("Vantrel is connected to YouTube. You can close this window.\n"));

  // The consent address: nine parameters in alphabetical order.
  QVERIFY(consent.startsWith(google.url("/o/oauth2/v2/auth?")));
  QStringList keys;
  for (const auto& [k, v] : queryOf(consent).queryItems()) {
    keys << k;
  }
  // queryItems() keeps the order of the address, so this comparison checks the order as well as
  // the set of names.
  QCOMPARE(keys, (QStringList{"access_type", "client_id", "code_challenge", "code_challenge_method",
                              "prompt", "redirect_uri", "response_type", "scope", "state"}));
  const QUrlQuery q = queryOf(consent);
  QCOMPARE(q.queryItemValue("access_type"), QString("offline"));
  QCOMPARE(q.queryItemValue("client_id"), QString("client-123.apps"));
  QCOMPARE(q.queryItemValue("code_challenge_method"), QString("S256"));
  // A SHA-256 value has 32 bytes, or 256 bits. At 6 bits a character, base64url without padding
  // needs 43 characters.
  QVERIFY(QRegularExpression("^[A-Za-z0-9_-]{43}$")
              .match(q.queryItemValue("code_challenge"))
              .hasMatch());
  QCOMPARE(q.queryItemValue("prompt"), QString("consent"));
  QCOMPARE(q.queryItemValue("response_type"), QString("code"));
  QCOMPARE(q.queryItemValue("scope", QUrl::FullyDecoded),
           QString("https://www.googleapis.com/auth/youtube.upload"));
  // The port is left open in the pattern, as the system may hand the listener another one at each
  // sign-in; the first digit rules out port 0.
  QVERIFY(QRegularExpression("^http://127\\.0\\.0\\.1:[1-9][0-9]*$").match(redirect).hasMatch());
  // 32 hexadecimal digits stand for 16 random bytes. The length matters elsewhere too:
  // rawBrowserRequests_data() computes with it.
  QVERIFY(QRegularExpression("^[0-9a-f]{32}$").match(state).hasMatch());

  // The code was exchanged with the verifier of the challenge and the same redirect address.
  const auto requests = google.requests();
  // The consent page and the code exchange, in that order. The browser's visit to the listener
  // does not show here, as it goes to the client and not to Google.
  QCOMPARE(requests.size(), 2);
  QCOMPARE(requests[1].method, QByteArray("POST"));
  QCOMPARE(requests[1].header("Content-Type"), QByteArray("application/x-www-form-urlencoded"));
  const QUrlQuery form(QString::fromUtf8(requests[1].body));
  const QString verifier = form.queryItemValue("code_verifier");
  QVERIFY(QRegularExpression("^[A-Za-z0-9._~-]{43,128}$").match(verifier).hasMatch());
  // The code holds a slash, sent as %2F, and the redirect address must be encoded too. The
  // verifier can go in as it is: the pattern above allows just characters that need no escape.
  QCOMPARE(requests[1].body,
           "client_id=client-123.apps&client_secret=s3cret&code=4%2F0Ab-1&"
           "code_verifier=" +
               verifier.toUtf8() +
               "&grant_type=authorization_code&redirect_uri=" + QUrl::toPercentEncoding(redirect));

  const fs::path tokenFile = dir_ / "youtube_token.json";
#ifndef _WIN32
  QCOMPARE(modeOf(tokenFile), 0600u);
#endif
  // Read back through the client, so the store and the token format are tested along with the
  // exchange.
  auto stored = yt->loadToken(Context::background());
  QVERIFY(stored.has_value());
  QCOMPARE(stored->accessToken, std::string("ya29.access"));
  QCOMPARE(stored->refreshToken, std::string("1//refresh"));
  const auto ahead = std::chrono::duration_cast<std::chrono::seconds>(stored->expiry - before);
  // The expiry must lie 3540 seconds ahead, give or take: one second less for the fraction the
  // cast drops, five more for a slow run.
  QVERIFY2(ahead >= 3539s && ahead <= 3545s, std::to_string(ahead.count()).c_str());

  // The listener is gone once the sign-in is over.
  Browser late;
  // Uses the right state and a code, so status 0 can come from nothing but a listener that no
  // longer answers; with a wrong state an open listener would have sent 400.
  late.get(redirect + "/?state=" + state + "&code=again");
  QCOMPARE(late.finish().at(0).status, 0);

  // Each sign-in has a verifier of its own.
  Browser again;
  auto second = yt->authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    again.get(QString::fromStdString(url));
    return {};
  });
  QVERIFY2(second.has_value(), second ? "" : second.error().text().c_str());
  QCOMPARE(signIn.challenges().size(), 2);
  // The two challenges come from two calls on the same client, so a verifier kept in the object
  // and used again would show here.
  QVERIFY(signIn.challenges()[0] != signIn.challenges()[1]);
}

// Checks the two functions alone: the challenge against a known pair, the verifier for its length
// and alphabet. The known pair catches a wrong hash, padding at the end or the other base64
// alphabet, which a test that uses codeChallenge() on both sides would miss.
void YouTubeTest::pkceValues() {
  // RFC 7636, appendix B.
  QCOMPARE(codeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
           std::string("E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM"));
  const std::string verifier = newCodeVerifier().value();
  QVERIFY2(QRegularExpression("^[A-Za-z0-9._~-]{43,128}$")
               .match(QString::fromStdString(verifier))
               .hasMatch(),
           verifier.c_str());
  // Two calls must differ; a fixed or badly seeded generator would pass the pattern above and fail
  // here.
  QVERIFY(newCodeVerifier().value() != verifier);
}

// Status 0 marks the row in which the consent step already refuses, so that no exchange takes
// place. The two words in capitals are replaced in pkceExchange(), since the real values are made
// anew for each row.
void YouTubeTest::pkceExchange_data() {
  QTest::addColumn<bool>("withChallenge");
  QTest::addColumn<QString>("sent");  // VERIFIER stands for the right verifier
  QTest::addColumn<int>("status");
  QTest::addColumn<QByteArray>("refusal");
  QTest::newRow("the verifier") << true << "VERIFIER" << 200 << QByteArray();
  // Adds a ~ at the end, a character the alphabet allows, so the text is well formed and fails for
  // its value alone.
  QTest::newRow("one character changed")
      << true << "VERIFIER~" << 400 << QByteArray("Invalid code verifier.");
  QTest::newRow("another sign-in's verifier")
      << true << "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk" << 400
      << QByteArray("Invalid code verifier.");
  // The server hashes what it is sent, so the challenge, which has passed through the browser in
  // plain sight, must not do in place of the verifier.
  QTest::newRow("the challenge itself")
      << true << "CHALLENGE" << 400 << QByteArray("Invalid code verifier.");
  QTest::newRow("no verifier") << true << "" << 400 << QByteArray("Missing code verifier.");
  QTest::newRow("no challenge in the consent") << false << "VERIFIER" << 0 << QByteArray();
}

// Tests the fake Google server itself, without YouTubeClient. signIn() proves something about the
// verifier just because this server refuses a wrong one, and the rows here show that it does.
void YouTubeTest::pkceExchange() {
  QFETCH(bool, withChallenge);
  QFETCH(QString, sent);
  QFETCH(int, status);
  QFETCH(QByteArray, refusal);
  FakeGoogleSignIn signIn("/auth", "/token");
  LoopbackServer google(signIn.handler());
  const std::string verifier = newCodeVerifier().value();
  const std::string challenge = codeChallenge(verifier);
  const std::string redirect = "http://127.0.0.1:9";
  std::vector<std::pair<std::string, std::string>> consent{
      {"client_id", "client-1"}, {"redirect_uri", redirect}, {"state", "st"}};
  if (withChallenge) {
    consent.insert(consent.end(),
                   {{"code_challenge", challenge}, {"code_challenge_method", "S256"}});
  }
  // With redirects switched off the 302 comes back to the test, which reads the code from its
  // Location header. Nothing has to listen at the redirect address.
  auto reply = httpSend(Context::background(),
                        {.url = google.url("/auth").toStdString() + "?" + formEncode(consent),
                         .followRedirects = false});
  QVERIFY(reply.has_value());
  QCOMPARE((*reply)->status(), 302);
  const QUrlQuery back = queryOf(QString::fromStdString((*reply)->header("Location")));
  QCOMPARE(back.queryItemValue("state"), QString("st"));
  // Without a challenge the server sends the browser back with an error and no code, and there is
  // nothing left to exchange.
  if (status == 0) {
    QCOMPARE(back.queryItemValue("error"), QString("invalid_request"));
    QVERIFY(!back.hasQueryItem("code"));
    return;
  }
  sent.replace("VERIFIER", QString::fromStdString(verifier))
      .replace("CHALLENGE", QString::fromStdString(challenge));
  std::vector<std::pair<std::string, std::string>> form{
      {"client_id", "client-1"},
      {"code", back.queryItemValue("code", QUrl::FullyDecoded).toStdString()},
      {"grant_type", "authorization_code"},
      {"redirect_uri", redirect}};
  // An empty text leaves the field out instead of sending it empty, which is the case the "Missing
  // code verifier." refusal is for.
  if (!sent.isEmpty()) {
    form.emplace_back("code_verifier", sent.toStdString());
  }
  const HttpRequest exchange{.method = "POST",
                             .url = google.url("/token").toStdString(),
                             .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
                             .body = formEncode(form)};
  // The request is kept in a constant, so the same bytes can be sent a second time below.
  auto answer = httpSend(Context::background(), exchange);
  QVERIFY(answer.has_value());
  QCOMPARE((*answer)->status(), status);
  const auto body =
      QJsonDocument::fromJson(QByteArray::fromStdString(readBody(**answer, maxAnswerBytes).value()))
          .object();
  if (status == 200) {
    QVERIFY(body.contains("refresh_token"));
    // A code is good for one exchange only.
    auto twice = httpSend(Context::background(), exchange);
    QCOMPARE((*twice)->status(), 400);
    return;
  }
  QCOMPARE(body.value("error").toString(), QString("invalid_grant"));
  // Both refusals share the error invalid_grant; the description tells a wrong verifier from a
  // missing one.
  QCOMPARE(body.value("error_description").toString().toUtf8(), refusal);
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
    // A limit of 20 seconds turns a sign-in that hangs for want of an event loop into a failed
    // test. The opener skips the consent page and sends the browser straight to the listener with
    // the right state.
    r = yt->authorize(Context::withTimeout(Context::background(), 20s).first,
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

namespace {

// Sends `pieces` over one connection to the listener, each on its own, and reads until the
// listener hangs up. The pause between pieces only makes it likely that each arrives alone;
// the outcome must be the same when they do not.
QByteArray sendRaw(quint16 port, const QList<QByteArray>& pieces) {
  QTcpSocket socket;
  socket.connectToHost(QHostAddress::LocalHost, port);
  if (!socket.waitForConnected(5000)) {
    // Matches no status line, so the row fails and shows this text as the answer.
    return "no connection";
  }
  for (const QByteArray& piece : pieces) {
    socket.write(piece);
    socket.waitForBytesWritten(5000);
    std::this_thread::sleep_for(20ms);
  }
  QByteArray answer;
  // Ends when the listener hangs up or after 20 seconds without data. What came in together with
  // the hang-up is still in the buffer, and the last readAll() fetches it.
  while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(20000)) {
    answer += socket.readAll();
  }
  return answer + socket.readAll();
}

}  // namespace

// Rows of raw bytes, as a browser library would not send them in such shapes. The expected error
// doubles as the text the browser is shown, and an empty one stands for a sign-in that succeeds.
void YouTubeTest::rawBrowserRequests_data() {
  QTest::addColumn<QList<QByteArray>>("pieces");  // STATE stands for the right state
  QTest::addColumn<bool>("silentFirst");  // another connection that sends nothing comes first
  QTest::addColumn<QByteArray>("statusLine");
  QTest::addColumn<QString>("error");  // empty: signed in with the code "c"
  const QByteArray good = "GET /?state=STATE&code=c HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  QTest::newRow("whole") << QList<QByteArray>{good} << false << QByteArray("HTTP/1.1 200 OK")
                         << QString();
  // The cuts fall inside the method, inside a parameter name and between the CR and LF of a line
  // end, so a parser that looks at single reads instead of the collected bytes fails.
  QTest::newRow("in pieces") << QList<QByteArray>{"GE", "T /?state=STATE&co",
                                                  "de=c HTTP/1.1\r\nHost: 127.0.0.1\r", "\n\r\n"}
                             << false << QByteArray("HTTP/1.1 200 OK") << QString();
  QTest::newRow("after a silent connection")
      << QList<QByteArray>{good} << true << QByteArray("HTTP/1.1 200 OK") << QString();
  // The second request must be neither answered nor used: rawBrowserRequests() counts one status
  // line and looks for the code c, not d, in the exchange.
  QTest::newRow("a second request behind the first")
      << QList<QByteArray>{good + "GET /?state=STATE&code=d HTTP/1.1\r\n\r\n"} << false
      << QByteArray("HTTP/1.1 200 OK") << QString();
  QTest::newRow("wrong state") << QList<QByteArray>{"GET /?state=0123&code=c HTTP/1.1\r\n\r\n"}
                               << false << QByteArray("HTTP/1.1 400 Bad Request")
                               << "authorization response did not match this request";
  QTest::newRow("no code") << QList<QByteArray>{"GET /cb?state=STATE HTTP/1.1\r\n\r\n"} << false
                           << QByteArray("HTTP/1.1 400 Bad Request")
                           << "authorization response had no code";
  QTest::newRow("access denied")
      << QList<QByteArray>{"GET /?error=access_denied&state=STATE HTTP/1.1\r\n\r\n"} << false
      << QByteArray("HTTP/1.1 400 Bad Request")
      << "google refused the authorization: access_denied";
  // There is no state in this request, and the refusal is still reported as such: an error
  // parameter decides before the state is compared. The text comes back unescaped, which is why
  // the answer's headers are checked as well.
  QTest::newRow("markup in the refusal")
      << QList<QByteArray>{"GET /?error=%3Cscript%3Ex%3C/script%3E HTTP/1.1\r\n\r\n"} << false
      << QByteArray("HTTP/1.1 400 Bad Request")
      << "google refused the authorization: <script>x</script>";
  // One byte over the limit and no end in sight: answered at once, not at the time limit.
  QByteArray huge = "GET /?state=STATE&code=c HTTP/1.1\r\nCookie: ";
  // STATE has 5 letters and becomes 32 digits, hence 27 more. With the padding 27 shorter, the
  // bytes sent add up to redirectRequestLimit + 1. A change to the length of the state must change
  // this number too.
  huge += QByteArray(redirectRequestLimit + 1 - 27 - huge.size(), 'a');  // STATE grows by 27
  QTest::newRow("too large") << QList<QByteArray>{huge} << false
                             << QByteArray("HTTP/1.1 431 Request Header Fields Too Large")
                             << "the browser's request was too large";
  QTest::newRow("not HTTP") << QList<QByteArray>{"hello\r\n\r\n"} << false
                            << QByteArray("HTTP/1.1 400 Bad Request")
                            << "authorization response was not an HTTP request";
}

// Requests as they come over the wire, to the listener of a sign-in whose time limit is far
// away: each is answered once, with the text of its outcome, and decides the sign-in.
void YouTubeTest::rawBrowserRequests() {
  QFETCH(QList<QByteArray>, pieces);
  QFETCH(bool, silentFirst);
  QFETCH(QByteArray, statusLine);
  QFETCH(QString, error);
  LoopbackServer google([](const ServerRequest&) {
    return HttpReply::ok(tokenAnswer({{"access_token", "a"}, {"refresh_token", "r"}}));
  });
  auto yt = client(google);
  // The row with a silent connection and the one that is too large must be settled by what
  // arrives. With a short limit they could pass just because time ran out.
  yt->setHeaderLimit(60s);
  QByteArray answer;
  bool silentDropped = false;
  std::thread browser;
  auto r = yt->authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    const QUrlQuery q = queryOf(QString::fromStdString(url));
    const auto port =
        static_cast<quint16>(QUrl(q.queryItemValue("redirect_uri", QUrl::FullyDecoded)).port());
    // Replaced piece by piece, so a row may cut a request anywhere but inside the word STATE.
    for (QByteArray& piece : pieces) {
      piece.replace("STATE", q.queryItemValue("state").toUtf8());
    }
    // The port is copied, as it belongs to the opener and is gone when the opener returns. What is
    // captured by reference lives in the test function, which joins the thread before it reads any
    // of it.
    browser = std::thread([&, port] {
      QTcpSocket silent;
      if (silentFirst) {
        silent.connectToHost(QHostAddress::LocalHost, port);
        // The silent connection is up before the real one starts, so a listener that serves one
        // connection at a time would be stuck on it.
        silent.waitForConnected(5000);
      }
      answer = sendRaw(port, pieces);
      if (silentFirst) {
        // Hung up on once the sign-in is over.
        silentDropped =
            silent.state() != QAbstractSocket::ConnectedState || silent.waitForDisconnected(10000);
      }
    });
    return {};
  });
  browser.join();
  if (error.isEmpty()) {
    QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
    // With an & on both sides the value must be exactly c.
    QVERIFY(google.requests().at(0).body.contains("&code=c&"));
  } else {
    QVERIFY(!r);
    QCOMPARE(QString::fromStdString(r.error().text()), error);
    // A refused answer must end the sign-in before anything goes to the token endpoint.
    QVERIFY(google.requests().isEmpty());
  }
  QVERIFY2(answer.startsWith(statusLine + "\r\n"), answer.left(200).constData());
  // Counts the status lines: a second answer on the same connection would add one.
  QCOMPARE(answer.count("HTTP/1.1"), 1);
  const qsizetype split = answer.indexOf("\r\n\r\n");
  // Header names are not case sensitive, so the head is compared in lower case.
  const QByteArray head = answer.left(split).toLower();
  // A refusal repeats what the request said: it must never be read as a page.
  QVERIFY2(head.contains("\r\ncontent-type: text/plain; charset=utf-8\r\n"), head.constData());
  QVERIFY2(head.contains("\r\nx-content-type-options: nosniff\r\n"), head.constData());
  const QString text =
      error.isEmpty() ? "Vantrel is connected to YouTube. You can close this window." : error;
  // The browser is shown the very text that authorize() returns as its error, ended by a line feed
  // and with nothing escaped.
  QCOMPARE(answer.mid(split + 4), (text + "\n").toUtf8());
  // In rows without a silent connection both are false; in the other the listener must have hung
  // up on it.
  QCOMPARE(silentDropped, silentFirst);
}

// Queries that a browser library can send, unlike those of rawBrowserRequests_data(). Where two
// things are wrong at once, the row fixes which of them is named.
void YouTubeTest::browserAnswersThatFail_data() {
  QTest::addColumn<QString>("query");  // STATE stands for the right state
  QTest::addColumn<QString>("error");
  // The refusal is reported even though the state does not fit: Google's reason tells the user
  // more than a mismatch would.
  QTest::newRow("refused, even with a wrong state")
      << "error=access_denied&state=wrong"
      << "google refused the authorization: access_denied";
  // Has the right length and alphabet, so it is the comparison that refuses it; the next row
  // covers a value of another length.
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
  // The escapes decode to a letter outside ASCII and a blank. Such a code is refused by the
  // listener and is not sent on to the token endpoint.
  QTest::newRow("code not plain text")
      << "state=STATE&code=caf%C3%A9%20x"
      << "authorization response had a code that is not plain text";
}

// Each row must end alike: the same text in the error and on the browser's page, status 400, no
// request to Google and no token file.
void YouTubeTest::browserAnswersThatFail() {
  QFETCH(QString, query);
  QFETCH(QString, error);
  LoopbackServer google([](const ServerRequest&) { return HttpReply::ok("{}"); });
  auto yt = client(google);
  Browser browser;
  auto r = yt->authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    const QUrlQuery q = queryOf(QString::fromStdString(url));
    QString qs = query;
    // Rows without the word STATE are left as they are and so arrive with a state that is wrong or
    // missing.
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
  // An answer with an access token alone counts as a failure here, since nothing could renew it
  // after an hour. refresh() accepts the same answer, as a refresh token is stored by then.
  QTest::newRow("no refresh token")
      << 200 << tokenAnswer({{"access_token", "a"}, {"expires_in", 3600}})
      << "google returned no refresh token; remove the app's access at "
         "https://myaccount.google.com/permissions and connect again";
  // The parser's own words follow and are not fixed here, hence the star.
  QTest::newRow("not json") << 200 << QByteArray("<html>oops</html>")
                            << "youtube token response: *";
  QTest::newRow("no access token") << 200 << tokenAnswer({{"refresh_token", "r"}})
                                   << "youtube token response had no access token";
  // An answer of 300 bytes is quoted up to its 200th and ends in three dots, so a whole error page
  // does not land in the message.
  QTest::newRow("server error") << 500 << QByteArray(300, 'e')
                                << "youtube token: status 500: " + QString(200, 'e') + "...";
  QTest::newRow("refused grant") << 400 << QByteArray(R"({"error":"invalid_grant"})")
                                 << R"(youtube token: status 400: {"error":"invalid_grant"})";
}

// The browser's part goes well in these rows; the failure comes from the exchange that follows.
// authorize() must then return the reason without writing a token file.
void YouTubeTest::tokenEndpointFailures() {
  QFETCH(int, status);
  QFETCH(QByteArray, answer);
  QFETCH(QString, error);
  LoopbackServer google([&](const ServerRequest&) {
    return HttpReply::withStatus(status, status == 200 ? "OK" : "Error", answer);
  });
  auto yt = client(google);
  Browser browser;
  auto r = yt->authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    const QUrlQuery q = queryOf(QString::fromStdString(url));
    // The code stands before the state here, the other way round than in the tests above, so the
    // listener must not rely on their order.
    browser.get(q.queryItemValue("redirect_uri", QUrl::FullyDecoded) +
                "/?code=the-code&state=" + q.queryItemValue("state"));
    return {};
  });
  QVERIFY(!r);
  const QString got = QString::fromStdString(r.error().text());
  // chopped(1) takes the star off, and what is left must be the beginning of the message.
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
  // The opener below just notes the address and no browser ever comes, so the end of these 300 ms
  // is what must end the sign-in.
  auto [ctx, cancel] = Context::withTimeout(Context::background(), 300ms);
  QString redirect;
  const auto started = std::chrono::steady_clock::now();
  auto r = yt->authorize(ctx, [&](const std::string& url) -> Result<void> {
    redirect =
        queryOf(QString::fromStdString(url)).queryItemValue("redirect_uri", QUrl::FullyDecoded);
    return {};
  });
  // Far above the 300 ms, so a busy machine does not fail the test, and still short enough to show
  // a sign-in that ignores its limit.
  QVERIFY(std::chrono::steady_clock::now() - started < 5s);
  // Compared by identity and not by text, as callers need to tell a missed deadline from a
  // refusal.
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
  // Both requests are valid and run on threads of their own, so which of them arrives first is
  // open. The checks below hold for either outcome.
  auto r = yt->authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    const QUrlQuery q = queryOf(QString::fromStdString(url));
    const QString base = q.queryItemValue("redirect_uri", QUrl::FullyDecoded);
    browser.get(base + "/?state=" + q.queryItemValue("state") + "&code=one");
    browser.get(base + "/?state=" + q.queryItemValue("state") + "&code=two");
    return {};
  });
  const auto answers = browser.finish();
  const auto took = std::chrono::steady_clock::now() - started;
  QVERIFY(r.has_value());
  QCOMPARE(answers.size(), 2);
  // The first request decided: the code exchanged is that of a request told it is connected.
  // The other got its own answer or found the listener closed.
  QCOMPARE(google.requests().size(), 1);
  // The code that reached the token endpoint tells which request won.
  const QString exchanged =
      QUrlQuery(QString::fromUtf8(google.requests()[0].body)).queryItemValue("code");
  // Looks the winner up by its address, as the answers are in no fixed order. The browser with
  // this code must be the one that was told it is connected.
  const auto decided = std::find_if(answers.begin(), answers.end(), [&](const BrowserAnswer& a) {
    return a.url.endsWith("&code=" + exchanged);
  });
  QVERIFY2(decided != answers.end(), qPrintable(exchanged));
  QCOMPARE(decided->status, 200);
  QCOMPARE(decided->body,
           QByteArray("Vantrel is connected to YouTube. You can close this window.\n"));
  // Neither browser waits for its own time limit: the listener hangs up on the one it does not
  // answer.
  if (underWine()) {
    QSKIP(
        "Wine: a Qt client is never told of a connection reset before any answer, which is how "
        "a hang-up on a request not read yet reaches it");
  }
  // A browser gives up on its own after 10 seconds. Staying under 8 shows that both were released
  // earlier, by an answer or a hang-up.
  QVERIFY(took < 8s);
}

void YouTubeTest::slowBrowserIsDropped() {
  LoopbackServer google([](const ServerRequest&) {
    return HttpReply::ok(tokenAnswer({{"access_token", "a"}, {"refresh_token", "r"}}));
  });
  auto yt = client(google);
  // Short, so that the first connection is dropped while the test waits for it. The good request
  // is sent at once and stays well inside the limit.
  yt->setHeaderLimit(300ms);
  std::atomic<bool> dropped{false};
  std::thread silent;
  Browser browser;
  auto r = yt->authorize(Context::background(), [&](const std::string& url) -> Result<void> {
    const QUrlQuery q = queryOf(QString::fromStdString(url));
    const QUrl base(q.queryItemValue("redirect_uri", QUrl::FullyDecoded));
    const QString good = base.toString() + "/?state=" + q.queryItemValue("state") + "&code=c";
    silent = std::thread([&, port = base.port(), good] {
      // Connects and sends nothing: the listener must hang up and keep waiting for others.
      QTcpSocket socket;
      socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(port));
      if (socket.waitForConnected(5000)) {
        // A request line without the empty line that ends a head: the listener knows that more
        // must come and waits for it until its header limit.
        socket.write("GET / HTTP/1.1\r\n");
        socket.flush();
        // waitForDisconnected() gives false when the socket was closed before the call, so the
        // state is asked as well.
        dropped =
            socket.waitForDisconnected(5000) || socket.state() == QAbstractSocket::UnconnectedState;
      }
      // Sent after the first connection has been dropped, so its success shows that the drop did
      // not end the sign-in or the listener.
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
  // Stays false as long as the checks come before the browser is opened; a user without
  // credentials must not be sent to a consent page that cannot work.
  bool opened = false;
  const UrlOpener opener = [&](const std::string&) -> Result<void> {
    opened = true;
    return {};
  };
  // A missing opener is reported as an error and not called, though the credentials are in order.
  QCOMPARE(yt->authorize(Context::background(), nullptr).error().text(),
           std::string("youtube client or browser opener missing"));
  const auto token = tokenFileStore(dir_);
  YouTubeClient noSecret("id", "", token, yt->endpoints());
  QCOMPARE(noSecret.authorize(Context::background(), opener).error().text(),
           std::string("set the YouTube client ID and secret first"));
  YouTubeClient noId("", "s", token, yt->endpoints());
  QCOMPARE(noId.authorize(Context::background(), opener).error().text(),
           std::string("set the YouTube client ID and secret first"));
  QVERIFY(!opened);

  YouTubeClient noBrowser("id", "s", token, yt->endpoints());
  auto failed = noBrowser.authorize(Context::background(), [](const std::string&) -> Result<void> {
    return Unexpected(Error("no browser here"));
  });
  // The opener's own error comes back unchanged and at once: authorize() has no time limit here
  // and would otherwise wait for a browser that was not started.
  QCOMPARE(failed.error().text(), std::string("no browser here"));

  // Built from a default configuration, to pin the addresses the program uses outside the tests.
  // No request goes out, as the object is merely asked for what it holds.
  const auto cfgClient = newYouTubeClient(defaultConfig(dir_), token);
  QCOMPARE(cfgClient->endpoints().auth,
           std::string("https://accounts.google.com/o/oauth2/v2/auth"));
  QCOMPARE(cfgClient->endpoints().token, std::string("https://oauth2.googleapis.com/token"));
  QCOMPARE(cfgClient->endpoints().upload,
           std::string("https://www.googleapis.com/upload/youtube/v3/videos"));
  // Compares the pointers: the client keeps the store it was given and does not make one of its
  // own.
  QCOMPARE(cfgClient->tokenStore(), token);
  QVERIFY(randomState().value() != randomState().value());
}

// Goes through the states of the token file in turn: absent, still valid, expired, without an
// expiry and damaged. The count of requests at the server tells whether a token was taken from the
// file or fetched.
void YouTubeTest::refresh() {
  LoopbackServer google([](const ServerRequest&) {
    return HttpReply::ok(tokenAnswer({{"access_token", "fresh"}, {"expires_in", 3600}}));
  });
  auto yt = client(google);
  QCOMPARE(yt->freshAccessToken(Context::background()).error().text(),
           std::string("youtube is not connected yet; press Connect YouTube in Settings"));

  // Ten minutes ahead is good enough to use as it is, and the server must not be asked.
  storeToken("still-good", "R", WallClock::now() + 10min);
  QCOMPARE(yt->freshAccessToken(Context::background()).value_or("?"), std::string("still-good"));
  QVERIFY(google.requests().isEmpty());

  storeToken("old", "R", WallClock::now() - 1s);
  QCOMPARE(yt->freshAccessToken(Context::background()).value_or("?"), std::string("fresh"));
  QCOMPARE(google.requests().size(), 1);
  // The exact body, with its names in alphabetical order. The refresh token is the one from the
  // file.
  QCOMPARE(google.requests()[0].body,
           QByteArray("client_id=client-123.apps&client_secret=s3cret&grant_type=refresh_token&"
                      "refresh_token=R"));
  auto saved = yt->loadToken(Context::background());
  QCOMPARE(saved->accessToken, std::string("fresh"));
  QCOMPARE(saved->refreshToken, std::string("R"));  // kept: the answer had none
  // The answer gives 3600 seconds. The check asks for more than 3500, which leaves room for a
  // margin taken off and for the time the test took.
  QVERIFY(saved->expiry > WallClock::now() + 3500s);

  // A file without an expiry counts as expired.
  std::ofstream(dir_ / "youtube_token.json") << R"({"accessToken":"x","refreshToken":"R"})";
  QCOMPARE(yt->freshAccessToken(Context::background()).value_or("?"), std::string("fresh"));
  // One request more than before, so the token came from the server and not from the refresh a
  // moment ago.
  QCOMPARE(google.requests().size(), 2);

  // A damaged file's error never quotes what it holds: it may be a token.
  std::ofstream(dir_ / "youtube_token.json") << R"({"accessToken": "ya29.secret)";
  const std::string damaged = yt->freshAccessToken(Context::background()).error().text();
  QVERIFY2(damaged.starts_with("youtube token file: ") && !damaged.contains("ya29"),
           damaged.c_str());
}

// Rows of broken files with the exact message for each. The positions point a person to the place,
// and the texts say what is wrong without a word of the content.
void YouTubeTest::damagedTokenFile_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("error");
  // What the file holds is never quoted: every value in it is a secret.
  QTest::newRow("cut off inside the refresh token")
      << QByteArray("{\n  \"accessToken\": \"ya29.ACCESS\",\n  \"refreshToken\": \"1//REFRESH")
      << "youtube token file: line 3, column 30: syntax error while parsing value - invalid "
         "string: missing closing quote";
  // The opening brace, the name in quotes, the colon, a blank and a quote take 17 columns and
  // "ya29." five more, so the line feed stands in column 23.
  QTest::newRow("line feed inside the access token")
      << QByteArray("{\"accessToken\": \"ya29.\nACCESS\"}")
      << "youtube token file: line 1, column 23: syntax error while parsing value - invalid "
         "string: control character U+000A (LF) must be escaped to \\u000A or \\n";
  // 1e999 is beyond what a double can hold. The key is one the client does not use, and the file
  // is refused all the same, as the parser reads the whole text before a key is looked up.
  QTest::newRow("number too large") << QByteArray(R"({"accessToken": "ya29.ACCESS", "x": 1e999})")
                                    << "youtube token file: line 1, column 41: number overflow";
  // Names the key and the type that was expected, not the value found there.
  QTest::newRow("token of another type") << QByteArray(R"({"refreshToken": ["1//REFRESH"]})")
                                         << "youtube token file: value of \"refreshToken\" must be "
                                            "a string";
  QTest::newRow("expiry that is no time")
      << QByteArray(R"({"accessToken": "ya29.ACCESS", "expiry": "ya29.ACCESS"})")
      << "youtube token file: value of \"expiry\" is not a valid time";
  QTest::newRow("not an object") << QByteArray(R"(["ya29.ACCESS"])")
                                 << "youtube token file: the token file must hold a JSON object";
}

// Reads the same broken file by two ways, loadToken() and freshAccessToken(), and expects the same
// message from both. The second also has to carry errSignInNeeded, which the uploader uses to tell
// that waiting will not help.
void YouTubeTest::damagedTokenFile() {
  QFETCH(QByteArray, content);
  QFETCH(QString, error);
  LoopbackServer google([](const ServerRequest&) { return HttpReply::ok("{}"); });
  auto yt = client(google);
  std::ofstream(dir_ / "youtube_token.json", std::ios::binary) << content.toStdString();
  QCOMPARE(QString::fromStdString(yt->loadToken(Context::background()).error().text()), error);
  const auto fresh = yt->freshAccessToken(Context::background());
  QCOMPARE(QString::fromStdString(fresh.error().text()), error);
  // Only a new sign-in writes a good file again.
  QVERIFY(is(fresh.error(), errSignInNeeded));
  // With no readable refresh token there is nothing to send, so the token endpoint must not hear
  // of it.
  QVERIFY(google.requests().isEmpty());
}

void YouTubeTest::tokenFileFormat_data() {
  QTest::addColumn<QByteArray>("zone");
  QTest::addColumn<qint64>("epochSeconds");
  QTest::addColumn<QString>("stamp");
  // The rows for UTC, winter in Berlin, New York and Kolkata share one moment and differ in the
  // zone alone, so a fault in the offset shows up by itself.
  QTest::newRow("utc") << QByteArray("UTC") << qint64(1767225600) << "2026-01-01T00:00:00.12345Z";
  QTest::newRow("berlin, winter") << QByteArray("Europe/Berlin") << qint64(1767225600)
                                  << "2026-01-01T01:00:00.12345+01:00";
  // 1782864000 is 181 days after the moment of the other rows, when summer time puts Berlin two
  // hours ahead instead of one.
  QTest::newRow("berlin, summer") << QByteArray("Europe/Berlin") << qint64(1782864000)
                                  << "2026-07-01T02:00:00.12345+02:00";
  QTest::newRow("behind utc") << QByteArray("America/New_York") << qint64(1767225600)
                              << "2025-12-31T19:00:00.12345-05:00";
  // An offset that is no whole hour: the minutes after the colon must be written as well.
  QTest::newRow("half hour") << QByteArray("Asia/Kolkata") << qint64(1767225600)
                             << "2026-01-01T05:30:00.12345+05:30";
}

void YouTubeTest::tokenFileFormat() {
  using namespace std::chrono;
  QFETCH(QByteArray, zone);
  QFETCH(qint64, epochSeconds);
  QFETCH(QString, stamp);
  const QByteArray before = qgetenv("TZ");
  // Runs on each way out, a failing QCOMPARE included. The zone belongs to the whole process, and
  // later tests format times too. tzset() makes the C library read the variable again.
  const auto restore = qScopeGuard([&] {
    qputenv("TZ", before);
    ::tzset();
  });
  VANTREL_IN_ZONE(zone);
  // 123450000 nanoseconds are .12345 of a second, so the text must drop the zeros at the end
  // instead of writing nine digits.
  const auto t = WallClock::time_point(seconds(epochSeconds) + nanoseconds(123450000));
  QCOMPARE(QString::fromStdString(formatRFC3339(t)), stamp);
  QCOMPARE(parseRFC3339(stamp.toStdString()).value(), t);
  // 02:30 in a zone two and a half hours ahead is midnight UTC. The offset here is not that of the
  // zone set above, so parsing has to go by the text and not by the process.
  QCOMPARE(parseRFC3339("2026-01-01T02:30:00+02:30").value(),
           WallClock::time_point(seconds(1767225600)));
  QVERIFY(!parseRFC3339("2026-13-01T00:00:00Z"));
  // Years the clock cannot count in nanoseconds are refused, not wrapped around.
  QVERIFY(!parseRFC3339("0001-01-01T00:00:00Z"));
  // A signed 64-bit count of nanoseconds reaches about 292 years to either side of 1970, and both
  // this year and the one above lie far outside.
  QVERIFY(!parseRFC3339("9999-12-31T23:59:59Z"));
  // Pins the layout of the token file byte by byte: the order of the keys, the indentation, the
  // line feed at the end and the < written as an escape.
  QCOMPARE(QString::fromStdString(encodeToken({"a<b", "r", t})),
           "{\n  \"accessToken\": \"a\\u003cb\",\n  \"refreshToken\": \"r\",\n  \"expiry\": \"" +
               stamp + "\"\n}\n");
}

// One upload without faults, checked to the byte: the two requests, the queue file at the moment
// the body goes out, the progress messages, the record line and the log. Other tests look at what
// differs from this.
void YouTubeTest::uploadSendsExactRequests() {
  FakeYouTube youtube;
  storeToken("tok", "R", WallClock::now() + 1h);
  // The dot in the folder's name must not count as the start of an extension when the title is
  // made from the path.
  const fs::path folder = dir_ / "out.v2";
  fs::create_directories(folder);
#ifdef _WIN32
  const QString name = "My.Stream 2024.mp4";  // Windows refuses < and > in file names
#else
  // The angle brackets stay in the file's name, in the record and in the log, and are missing from
  // the title, which reads My.Stream 2024.
  const QString name = "My.Stream <2024>.mp4";
#endif
  const fs::path file = folder / pathFromUtf8(name.toStdString());
  std::ofstream(file, std::ios::binary) << std::string(123457, 'v');
  auto q = queue();
  const UploadEntry entry = newUploadEntry(file, "v7", uploadTitle(pathToUtf8(file))).value();
  QVERIFY(q->put(entry));
  // What the queue file holds when the first byte goes out.
  std::string queuedAtSend;
  unsigned modeAtSend = 0;
  // Runs while the upload is under way. The session address has to be on disk before the first
  // byte goes out; a program killed in the middle of the body could not resume otherwise.
  youtube.onRequest([&](const FakeYouTube::Request& r) {
    if (r.kind == Kind::send) {
      queuedAtSend = slurp(dir_ / "upload_queue.json");
      modeAtSend = modeOf(dir_ / "upload_queue.json");
    }
  });

  QStringList progress;
  QList<double> percents;  // what the bar shows
  QList<double> left;      // the time left the stage line shows
  // A value of -1 stands for one that was not reported, so that the three lists keep the same
  // length and can be compared by index.
  const Context ctx = withProgress(Context::background(), [&](const Progress& p) {
    progress << QString::fromStdString(p.text);
    percents << p.percent.value_or(-1);
    left << p.secondsLeft.value_or(-1);
  });
  auto r = uploader(youtube, q).upload(ctx, entry);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(youtube.kinds(), (QList<Kind>{Kind::open, Kind::send}));
  QVERIFY2(!progress.isEmpty() && progress.last() == name + " (100%)",
           qPrintable(progress.join('|')));
  // removeDuplicates() returns how many texts it took out. Zero means that no message was sent
  // twice, though the body goes out in many more steps than there are percents.
  QCOMPARE(progress.removeDuplicates(), 0);
  for (qsizetype i = 0; i < progress.size(); ++i) {
    // The number in the text and the one for the bar must agree in each message.
    QCOMPARE(progress[i], QString("%1 (%2%)").arg(name).arg(percents[i]));
    // Known from the pace so far once bytes went out, as for the other steps.
    QVERIFY2(percents[i] == 0 || left[i] >= 0, qPrintable(QString::number(left[i])));
  }
  // At 100 percent nothing is left to wait for, and the time must say 0 and not stay unknown.
  QCOMPARE(left.last(), 0.0);
  const auto open = youtube.requests()[0];
  QCOMPARE(open.method, QByteArray("POST"));
  QCOMPARE(open.target,
           QByteArray("/upload/youtube/v3/videos?uploadType=resumable&part=snippet,status"));
  QCOMPARE(open.header("Authorization"), QByteArray("Bearer tok"));
  QCOMPARE(open.header("Content-Type"), QByteArray("application/json; charset=UTF-8"));
  QCOMPARE(open.header("X-Upload-Content-Type"), QByteArray("video/mp4"));
  QCOMPARE(open.header("X-Upload-Content-Length"), QByteArray("123457"));
  QCOMPARE(open.body,
           QByteArray(R"({"snippet":{"title":"My.Stream 2024","categoryId":"20"},)"
                      R"("status":{"privacyStatus":"private","selfDeclaredMadeForKids":false}})"));

  const auto send = youtube.requests()[1];
  QCOMPARE(send.method, QByteArray("PUT"));
  QCOMPARE(send.target, QByteArray("/upload/youtube/v3/videos?uploadType=resumable&upload_id=S1"));
  QCOMPARE(send.header("Authorization"), QByteArray("Bearer tok"));
  QCOMPARE(send.header("Content-Type"), QByteArray("video/mp4"));
  QCOMPARE(send.header("Content-Length"), QByteArray("123457"));
  // A body that holds the whole file from its first byte carries no Content-Range; the header
  // appears when a part is sent, as in resumes().
  QCOMPARE(send.header("Content-Range"), QByteArray());
  QCOMPARE(youtube.videos().value(0).second, QByteArray::fromStdString(slurp(file)));

  // The address in the queue file is the very one the body was sent to.
  QVERIFY2(queuedAtSend.contains("\"session\": \"" +
                                 youtube.url(QString::fromUtf8(send.target)).toStdString() + "\""),
           queuedAtSend.c_str());
#ifndef _WIN32
  QCOMPARE(modeAtSend, 0600u);
#endif
  QCOMPARE(q->size(), size_t{0});
  // The title is missing its angle brackets while the file's name keeps them, so the record holds
  // both.
  QCOMPARE(slurp(dir_ / "uploaded.txt"),
           "v7\tvideo-S1\t" + name.toStdString() + "\tMy.Stream 2024" + fileFields(entry) + "\n");
  QCOMPARE(messages(*logger_).last(), "uploaded " + name + " as a private YouTube video");

  // With a description the key stands between title and category, and the & goes out as it is.
  QCOMPARE(
      uploadMetadata({.title = "A", .description = "About it & more"}),
      std::string(R"({"snippet":{"title":"A","description":"About it & more","categoryId":"20"},)"
                  R"("status":{"privacyStatus":"private","selfDeclaredMadeForKids":false}})"));
  // A default Context is not a usable one and is refused before anything is sent; the entry's file
  // is still there, so that is not the reason.
  QCOMPARE(uploader(youtube, q).upload(Context(), entry).error().text(),
           std::string("youtube client, context, or file path missing"));
}

// A table of server answers with the step they came in and the move that must follow. The rows
// assume a file of 4096 bytes, the size that answersLeadTo() passes. Enum values are carried as
// int and cast back there.
void YouTubeTest::answersLeadTo_data() {
  QTest::addColumn<int>("step");
  QTest::addColumn<int>("status");  // 0: no answer, the connection failed
  QTest::addColumn<QString>("range");
  QTest::addColumn<QString>("location");
  QTest::addColumn<QString>("body");
  QTest::addColumn<int>("move");
  QTest::addColumn<qint64>("offset");
  QTest::addColumn<bool>("dropSession");
  QTest::addColumn<QString>("error");  // empty: none

  constexpr int opening = static_cast<int>(UploadStep::opening);
  constexpr int asking = static_cast<int>(UploadStep::asking);
  constexpr int sending = static_cast<int>(UploadStep::sending);
  constexpr int send = static_cast<int>(UploadMove::send);
  constexpr int open = static_cast<int>(UploadMove::open);
  constexpr int done = static_cast<int>(UploadMove::done);
  constexpr int retry = static_cast<int>(UploadMove::retry);
  constexpr int refresh = static_cast<int>(UploadMove::refresh);
  constexpr int quota = static_cast<int>(UploadMove::quota);
  constexpr int stop = static_cast<int>(UploadMove::stop);
  // The reason that marks a used-up quota can stand in a list called errors or, as in the next
  // line, in one called details; both shapes must be recognised.
  const QString quotaBody = R"({"error":{"errors":[{"reason":"quotaExceeded"}]}})";
  const QString limitBody = R"({"error":{"details":[{"reason":"uploadLimitExceeded"}]}})";
  const QString forbidden = R"({"error":{"errors":[{"reason":"forbidden"}]}})";

  QTest::newRow("open: session") << opening << 200 << "" << "https://up/s" << "" << send
                                 << qint64(0) << false << "";
  QTest::newRow("open: no location") << opening << 200 << "" << "" << "" << stop << qint64(0)
                                     << false << "youtube upload session had no location";
  QTest::newRow("open: created is no session")
      << opening << 201 << "" << "" << "{}" << stop << qint64(0) << false
      << "youtube upload session: status 201: {}";
  // No session exists yet in this step, so the same 404 that means an expired session further down
  // is a plain refusal here.
  QTest::newRow("open: not found is no expiry")
      << opening << 404 << "" << "" << "gone" << stop << qint64(0) << false
      << "youtube upload session: status 404: gone";
  QTest::newRow("open: token refused") << opening << 401 << "" << "" << "no" << refresh << qint64(0)
                                       << false << "youtube upload session: status 401: no";
  QTest::newRow("open: quota") << opening << 403 << "" << "" << quotaBody << quota << qint64(0)
                               << false << "youtube upload session: status 403: " + quotaBody;
  QTest::newRow("open: daily upload limit")
      << opening << 403 << "" << "" << limitBody << quota << qint64(0) << false
      << "youtube upload session: status 403: " + limitBody;
  // The status is that of the two quota rows, so the reason inside the body has to decide between
  // them.
  QTest::newRow("open: forbidden") << opening << 403 << "" << "" << forbidden << stop << qint64(0)
                                   << false << "youtube upload session: status 403: " + forbidden;
  QTest::newRow("open: busy") << opening << 503 << "" << "" << "later" << retry << qint64(0)
                              << false << "youtube upload session: status 503: later";
  QTest::newRow("open: bad request") << opening << 400 << "" << "" << "bad" << stop << qint64(0)
                                     << false << "youtube upload session: status 400: bad";
  QTest::newRow("open: no answer")
      << opening << 0 << "" << "" << "" << retry << qint64(0) << false << "connection refused";

  // The range names the last byte held, counted from 0: bytes=0-999 are 1000 bytes, and sending
  // goes on at offset 1000.
  QTest::newRow("ask: holds a part")
      << asking << 308 << "bytes=0-999" << "" << "" << send << qint64(1000) << false << "";
  QTest::newRow("ask: holds nothing")
      << asking << 308 << "" << "" << "" << send << qint64(0) << false << "";
  // A range that does not begin at 0 leaves a gap at the front, so the file is sent again from its
  // start.
  QTest::newRow("ask: range not understood")
      << asking << 308 << "bytes=5-9" << "" << "" << send << qint64(0) << false << "";
  // 0-4095 is the whole file of 4096 bytes. Nothing is left to send, and the server has not
  // reported a video, so the try counts as failed and the question is put again.
  QTest::newRow("ask: holds all but did not finish")
      << asking << 308 << "bytes=0-4095" << "" << "" << retry << qint64(0) << false
      << "youtube upload: the session holds the whole file but did not finish it";
  QTest::newRow("ask: finished already")
      << asking << 200 << "" << "" << "{\"id\":\"v\"}" << done << qint64(0) << false << "";
  QTest::newRow("ask: created already")
      << asking << 201 << "" << "" << "{\"id\":\"v\"}" << done << qint64(0) << false << "";
  // Not an error: the session is dropped and another one opened, without a try being used up.
  QTest::newRow("ask: expired") << asking << 404 << "" << "" << "" << open << qint64(0) << true
                                << "";
  QTest::newRow("ask: gone") << asking << 410 << "" << "" << "" << open << qint64(0) << true << "";
  QTest::newRow("ask: token refused") << asking << 401 << "" << "" << "x" << refresh << qint64(0)
                                      << false << "youtube upload: status 401: x";
  QTest::newRow("ask: busy") << asking << 429 << "" << "" << "slow" << retry << qint64(0) << false
                             << "youtube upload: status 429: slow";
  QTest::newRow("ask: quota") << asking << 403 << "" << "" << quotaBody << quota << qint64(0)
                              << false << "youtube upload: status 403: " + quotaBody;

  QTest::newRow("send: created") << sending << 201 << "" << "" << "{\"id\":\"v\"}" << done
                                 << qint64(0) << false << "";
  // The body went out to its end and the server still holds just a part. That is a failed try, and
  // the next one starts by asking how much arrived.
  QTest::newRow("send: only a part arrived")
      << sending << 308 << "bytes=0-9" << "" << "" << retry << qint64(0) << false
      << "youtube upload: status 308: ";
  // Unlike the expired session found by asking, this one comes after a body was sent in vain, so
  // it counts as a failure and is followed by a wait, and the session is dropped too.
  QTest::newRow("send: expired") << sending << 410 << "" << "" << "old" << retry << qint64(0)
                                 << true << "youtube upload: status 410: old";
  QTest::newRow("send: token refused") << sending << 401 << "" << "" << "" << refresh << qint64(0)
                                       << false << "youtube upload: status 401: ";
  QTest::newRow("send: failing server") << sending << 500 << "" << "" << "oops" << retry
                                        << qint64(0) << false << "youtube upload: status 500: oops";
  QTest::newRow("send: too large") << sending << 413 << "" << "" << "big" << stop << qint64(0)
                                   << false << "youtube upload: status 413: big";
  QTest::newRow("send: no answer")
      << sending << 0 << "" << "" << "" << retry << qint64(0) << false << "connection refused";
}

// next() gets the step, the answer and the file's size and touches neither network nor disk, so
// each branch can be reached with a made-up answer.
void YouTubeTest::answersLeadTo() {
  QFETCH(int, step);
  QFETCH(int, status);
  QFETCH(QString, range);
  QFETCH(QString, location);
  QFETCH(QString, body);
  QFETCH(int, move);
  QFETCH(qint64, offset);
  QFETCH(bool, dropSession);
  QFETCH(QString, error);
  const Error refused("connection refused");
  // Starts as the failed connection and is overwritten when the row has a status.
  Result<UploadAnswer> answer = Unexpected(refused);
  if (status != 0) {
    answer = UploadAnswer{status, range.toStdString(), location.toStdString(), body.toStdString()};
  }
  const UploadNext got = next(static_cast<UploadStep>(step), answer, 4096);
  QCOMPARE(static_cast<int>(got.move), move);
  QCOMPARE(got.offset, offset);
  QCOMPARE(got.dropSession, dropSession);
  // Without an error the text is empty, so rows that go well compare an empty string with an empty
  // one.
  QCOMPARE(got.err ? QString::fromStdString(got.err->text()) : QString(), error);
  if (status == 0) {
    QVERIFY(is(got.err, refused));  // the transport error itself, for its identity
  }
}

// Uploads that meet a fault and still succeed. The list of request kinds is the heart of a row: it
// shows whether the client asked the session, opened a new one or fetched a token, and in which
// order.
void YouTubeTest::resumes_data() {
  QTest::addColumn<Faults>("faults");
  QTest::addColumn<QString>("before");  // "unknown session", "old session" or "expired token"
  QTest::addColumn<QList<Kind>>("kinds");
  QTest::addColumn<QByteArray>("lastRange");  // the Content-Range of the send that finished
  QTest::addColumn<QString>("logLine");       // a pattern one log line matches
  // 1536 * 1024 + 17 is 1572881. The 17 puts the break inside a block, so an offset rounded to a
  // block size would be wrong. The file has 3 * 1024 * 1024 + 123 = 3145851 bytes, so its last
  // byte is number 3145850.
  const qint64 cut = 1536 * 1024 + 17;
  using K = Kind;
  QTest::newRow("connection dropped mid-body")
      << Faults{{K::send, Fault{.hangUpAfter = cut}}} << ""
      << QList{K::open, K::send, K::query, K::send} << QByteArray("bytes 1572881-3145850/3145851")
      << "^resuming the upload of v\\.mp4 at byte 1572881 of 3145851$";
  // After a 503 the client asks the session what it holds. Here the answer leads back to byte 0,
  // so the last body goes out without a Content-Range.
  QTest::newRow("503 once") << Faults{{K::send, Fault{.status = 503, .body = "busy"}}} << ""
                            << QList{K::open, K::send, K::query, K::send} << QByteArray()
                            << "^upload of v\\.mp4: youtube upload: status 503: busy; trying "
                               "again in 10ms$";
  // The connection breaks at the same place as in the first row, and the server then says it holds
  // nothing, so the file must be sent from its start and not from the byte the client had reached.
  QTest::newRow("308 without Range")
      << Faults{{K::send, Fault{.hangUpAfter = cut, .keep = false}}} << ""
      << QList{K::open, K::send, K::query, K::send} << QByteArray()
      << "^upload of v\\.mp4: youtube upload: Put \"<upload session>\": the connection closed "
         "while the body was sent; trying again in 10ms$";
  // The client resumes first, so it begins with a question, and the 404 to that sends it on to
  // open a new session.
  QTest::newRow("session answers 404")
      << Faults{} << "unknown session" << QList{K::query, K::open, K::send} << QByteArray()
      << "^the upload session of v\\.mp4 has expired; starting a new one$";
  // There is no question here: the age alone rules the session out, and the first request opens a
  // new one.
  QTest::newRow("session older than 6 days")
      << Faults{} << "old session" << QList{K::open, K::send} << QByteArray()
      << "^the upload session of v\\.mp4 is older than 6 days; starting a new one$";
  // The refusal is followed by one token request and by a question to the session, since the
  // client cannot know how much of the refused body was kept.
  QTest::newRow("401 refreshes the token once")
      << Faults{{K::send, Fault{.status = 401}}} << ""
      << QList{K::open, K::send, K::token, K::query, K::send} << QByteArray()
      << "^uploaded v\\.mp4 as a private YouTube video$";
  // The failure comes before a session exists, so the client opens again and has nothing to ask
  // about.
  QTest::newRow("429 when opening")
      << Faults{{K::open, Fault{.status = 429, .body = "slow down"}}} << ""
      << QList{K::open, K::open, K::send} << QByteArray()
      << "^upload of v\\.mp4: youtube upload session: status 429: slow down; trying again in "
         "10ms$";
  QTest::newRow("token endpoint busy once")
      << Faults{{K::token, Fault{.status = 503, .body = "later"}}} << "expired token"
      << QList{K::token, K::token, K::open, K::send} << QByteArray()
      << "^upload of v\\.mp4: youtube token: status 503: later; trying again in 10ms$";
  // A peer that stops reading or answering fails the try once its time limit passes.
  const QString timedOut = "timed out after 1\\.5s without progress; trying again in";
  QTest::newRow("upload body stalls")
      << Faults{{K::send, Fault{.stallAfter = cut}}} << ""
      << QList{K::open, K::send, K::query, K::send} << QByteArray("bytes 1572881-3145850/3145851")
      << "^upload of v\\.mp4: youtube upload: Put \"<upload session>\": " + timedOut + " 10ms$";
  // Two faults in a row, the dropped connection and a question without an answer. The stall is the
  // second failure, which is why the log names the second wait, 20ms.
  QTest::newRow("session query not answered")
      << Faults{{K::send, Fault{.hangUpAfter = cut}}, {K::query, Fault{.stallAfter = 0}}} << ""
      << QList{K::open, K::send, K::query, K::query, K::send}
      << QByteArray("bytes 1572881-3145850/3145851")
      << "^upload of v\\.mp4: youtube upload: Put \"<upload session>\": " + timedOut + " 20ms$";
  QTest::newRow("open not answered")
      << Faults{{K::open, Fault{.stallAfter = 0}}} << "" << QList{K::open, K::open, K::send}
      << QByteArray()
      << "^upload of v\\.mp4: youtube upload session: Post \"http://127\\.0\\.0\\.1:[0-9]+/upload/"
         "youtube/v3/videos\\?uploadType=resumable&part=snippet,status\": " +
             timedOut + " 10ms$";
  // The token request is part of the try, so a token endpoint that hangs is retried as the upload
  // itself would be.
  QTest::newRow("token endpoint not answering")
      << Faults{{K::token, Fault{.stallAfter = 0}}} << "expired token"
      << QList{K::token, K::token, K::open, K::send} << QByteArray()
      << "^upload of v\\.mp4: youtube token: Post \"http://127\\.0\\.0\\.1:[0-9]+/token\": " +
             timedOut + " 10ms$";
}

void YouTubeTest::resumes() {
  QFETCH(Faults, faults);
  QFETCH(QString, before);
  QFETCH(QList<Kind>, kinds);
  QFETCH(QByteArray, lastRange);
  QFETCH(QString, logLine);
  FakeYouTube youtube;
  for (const auto& [kind, fault] : faults) {
    youtube.fail(kind, fault);
  }
  // An expiry one minute in the past makes the upload begin with a token request.
  storeToken("tok", "R", WallClock::now() + (before == "expired token" ? -1min : 1h));
  auto q = queue();
  UploadEntry entry = queuedVideo(*q, "v.mp4", 3 * 1024 * 1024 + 123);
  if (before.endsWith("session")) {
    // The fake server has not handed out S99. For the old session that does not matter, as the
    // client must not ask about it.
    entry.session =
        youtube.url("/upload/youtube/v3/videos?uploadType=resumable&upload_id=S99").toStdString();
    // Seven days is past the limit of six that the log names, one hour well inside it.
    entry.sessionCreated = WallClock::now() - (before == "old session" ? 24h * 7 : 1h);
    QVERIFY(q->put(entry));
  }

  // A short time limit for what stalls; the others keep theirs.
  HttpLimits limits;
  for (const auto& [kind, fault] : faults) {
    // Zero is a real value here: the server stalls before it has read or sent anything. Faults
    // that do not stall have a negative value.
    if (fault.stallAfter >= 0) {
      (kind == Kind::send ? limits.fileBody : limits.request) = 1500ms;
    }
  }
  // Built apart from the uploader() helper, since the limits have to be set on the client before
  // the uploader takes it over.
  auto yt = client(youtube);
  yt->setIdleLimits(limits);
  // The bound a hang runs into.
  const Context ctx = Context::withTimeout(Context::background(), 60s).first;
  auto r = Uploader(q, std::move(yt), logger_->logFunc(), quickRetry).upload(ctx, entry);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(*r, UploadOutcome::uploaded);
  // Compares the order as well as the kinds, so an extra question or a second token request fails
  // the row.
  QCOMPARE(youtube.kinds(), kinds);
  // What YouTube ends up with is the file, byte for byte.
  QCOMPARE(youtube.videos().size(), 1);
  QCOMPARE(youtube.videos()[0].second, QByteArray::fromStdString(slurp(entry.file)));
  const auto last = youtube.requests().last();
  QCOMPARE(last.header("Content-Range"), lastRange);
  // fresh-1 is the token that the fake server's token endpoint gave out. The last request must
  // carry it wherever the row asked for one, and the stored token otherwise.
  QCOMPARE(last.header("Authorization"),
           QByteArray(kinds.contains(Kind::token) ? "Bearer fresh-1" : "Bearer tok"));
  QCOMPARE(q->size(), size_t{0});
  // One line in the record, whatever number of tries it took.
  QCOMPARE(slurp(dir_ / "uploaded.txt"), "v1\tvideo-S1\tv.mp4\ttitle" + fileFields(entry) + "\n");
  const QStringList log = messages(*logger_);
  QVERIFY2(!log.filter(QRegularExpression(logLine)).isEmpty(), qPrintable(log.join('\n')));
  QVERIFY(log.contains("uploaded v.mp4 as a private YouTube video"));
  // Whoever knows the session address can write to the upload, so the log shows "<upload session>"
  // in its place.
  QVERIFY2(!log.join('\n').contains("upload_id"), qPrintable(log.join('\n')));
}

// Uploads that end without a video. An empty error means that the entry leaves the queue, a filled
// one that it waits for the next run. The identity tells the caller whether going on with other
// entries makes sense.
void YouTubeTest::stops_data() {
  QTest::addColumn<Faults>("faults");
  // What differs before: "file deleted", "file changed", "no token", "damaged token",
  // "expired token".
  QTest::addColumn<QString>("before");
  QTest::addColumn<QString>("error");     // empty: the entry is dropped
  QTest::addColumn<QString>("identity");  // "quota", "signIn" or none
  QTest::addColumn<int>("sends");
  QTest::addColumn<int>("attempts");
  QTest::addColumn<QStringList>("logLines");
  using K = Kind;
  const QByteArray forbidden = R"({"error":{"code":403,"errors":[{"reason":"forbidden"}]}})";
  const QByteArray quota = R"({"error":{"code":403,"errors":[{"reason":"quotaExceeded"}]}})";
  const QByteArray limit = R"({"error":{"code":403,"details":[{"reason":"uploadLimitExceeded"}]}})";
  QTest::newRow("400 when sending")
      << Faults{{K::send, Fault{.status = 400, .body = "bad request"}}} << ""
      << "youtube upload: status 400: bad request"
      << "" << 1 << 1
      << QStringList{
             "upload of v.mp4 failed: youtube upload: status 400: bad request; it will be "
             "tried again on the next run"};
  QTest::newRow("403 other than the quota")
      << Faults{{K::open, Fault{.status = 403, .body = forbidden}}} << ""
      << "youtube upload session: status 403: " + QString(forbidden) << "" << 0 << 1
      << QStringList{"upload of v.mp4 failed: youtube upload session: status 403: " +
                     QString(forbidden) + "; it will be tried again on the next run"};
  // No log line is asked for, but the error must carry the identity of a used-up quota. The row
  // "403 other than the quota" has the same status without it.
  QTest::newRow("quota when opening")
      << Faults{{K::open, Fault{.status = 403, .body = quota}}} << ""
      << "youtube upload session: status 403: " + QString(quota) << "quota" << 0 << 1
      << QStringList{};
  QTest::newRow("upload limit when sending")
      << Faults{{K::send, Fault{.status = 403, .body = limit}}} << ""
      << "youtube upload: status 403: " + QString(limit) << "quota" << 1 << 1 << QStringList{};
  const Fault busy{.status = 503, .body = "busy"};
  // Five tries have four waits between them. The last failure is logged in other words, as no
  // further try follows in this run.
  QTest::newRow("503 five times")
      << Faults{{K::send, busy}, {K::send, busy}, {K::send, busy}, {K::send, busy}, {K::send, busy}}
      << ""
      << "youtube upload: status 503: busy"
      << "" << 5 << 5
      << QStringList{"upload of v.mp4: youtube upload: status 503: busy; trying again in 10ms",
                     "upload of v.mp4: youtube upload: status 503: busy; trying again in 20ms",
                     "upload of v.mp4: youtube upload: status 503: busy; trying again in 30ms",
                     "upload of v.mp4: youtube upload: status 503: busy; trying again in 40ms",
                     "upload of v.mp4 failed 5 times, last: youtube upload: status 503: busy; it "
                     "will be tried again on the next run"};
  // The first 401 is answered with a new token, the second one ends the upload. Without that limit
  // a server that refuses each token would keep the client in a loop.
  QTest::newRow("401 after a new token")
      << Faults{{K::send, Fault{.status = 401, .body = "no"}},
                {K::send, Fault{.status = 401, .body = "still no"}}}
      << ""
      << "youtube upload: status 401: still no"
      << "" << 2 << 2
      << QStringList{
             "upload of v.mp4 failed: youtube upload: status 401: still no; it will be "
             "tried again on the next run"};
  // Found before a request is made, so neither a send nor an attempt is counted, and the entry is
  // dropped as there is nothing left to upload.
  QTest::newRow("file deleted") << Faults{} << "file deleted"
                                << ""
                                << "" << 0 << 0
                                << QStringList{
                                       "dropped the waiting upload of v.mp4: the file is gone"};
  QTest::newRow("file changed")
      << Faults{} << "file changed"
      << ""
      << "" << 0 << 0
      << QStringList{"dropped the waiting upload of v.mp4: the file changed after it was queued"};
  QTest::newRow("not connected")
      << Faults{} << "no token"
      << "youtube is not connected yet; press Connect YouTube in Settings"
      << "signIn" << 0 << 0
      << QStringList{
             "upload of v.mp4 waits for a new sign-in: youtube is not connected yet; press "
             "Connect YouTube in Settings"};
  // invalid_grant means that the refresh token itself is no longer accepted, and just a new
  // sign-in helps. No attempt is counted against the entry, as the upload did not get to start.
  QTest::newRow("token refused")
      << Faults{{K::token, Fault{.status = 400, .body = R"({"error":"invalid_grant"})"}}}
      << "expired token"
      << R"(youtube token: status 400: {"error":"invalid_grant"})"
      << "signIn" << 0 << 0
      << QStringList{R"(upload of v.mp4 waits for a new sign-in: youtube token: status 400: )"
                     R"({"error":"invalid_grant"})"};
  QTest::newRow("damaged token file")
      << Faults{} << "damaged token"
      << "youtube token file: the token file must hold a JSON object"
      << "signIn" << 0 << 0
      << QStringList{
             "upload of v.mp4 waits for a new sign-in: youtube token file: the token "
             "file must hold a JSON object"};
  // The token endpoint refuses for a reason that a new sign-in would not change, so the error must
  // not carry that identity.
  QTest::newRow("token refused for another reason")
      << Faults{{K::token, Fault{.status = 401, .body = R"({"error":"invalid_client"})"}}}
      << "expired token"
      << R"(youtube token: status 401: {"error":"invalid_client"})"
      << "" << 0 << 0 << QStringList{};
  // The same words in the answer to an upload must not be taken for a refused sign-in: it depends
  // on who answered and not on the text alone.
  QTest::newRow("the grant's words in another refusal")
      << Faults{{K::send, Fault{.status = 400, .body = "not an invalid_grant"}}} << ""
      << "youtube upload: status 400: not an invalid_grant"
      << "" << 1 << 1 << QStringList{};
}

// Sets up the state a row names, runs one upload and compares the error, the requests, the log and
// the entry that is left on disk.
void YouTubeTest::stops() {
  QFETCH(Faults, faults);
  QFETCH(QString, before);
  QFETCH(QString, error);
  QFETCH(QString, identity);
  QFETCH(int, sends);
  QFETCH(int, attempts);
  QFETCH(QStringList, logLines);
  FakeYouTube youtube;
  for (const auto& [kind, fault] : faults) {
    youtube.fail(kind, fault);
  }
  if (before == "damaged token") {
    std::ofstream(dir_ / "youtube_token.json") << R"(["ya29.ACCESS"])";
  } else if (before != "no token") {
    storeToken("tok", "R", WallClock::now() + (before == "expired token" ? -1min : 1h));
  }
  auto q = queue();
  const UploadEntry entry = queuedVideo(*q, "v.mp4", 300 * 1024);
  if (before == "file deleted") {
    fs::remove(entry.file);
  } else if (before == "file changed") {
    // Appended text changes the file's size, so the entry no longer describes it. Uploading it
    // would publish something other than what was queued.
    std::ofstream(entry.file, std::ios::app) << "more";
  }

  auto r = uploader(youtube, q).upload(Context::background(), entry);
  const QStringList log = messages(*logger_);
  for (const QString& line : logLines) {
    QVERIFY2(log.contains(line), qPrintable(line + "\n--- log:\n" + log.join('\n')));
  }
  // No run can upload it before the user signs in again.
  QVERIFY(identity != "signIn" || log.filter("tried again").isEmpty());
  QCOMPARE(youtube.kinds().count(Kind::send), sends);
  // A session is opened when a body was sent or when the error speaks of the session itself. In
  // the remaining rows the upload ended earlier and the server must not have seen an open request.
  QCOMPARE(youtube.kinds().count(Kind::open) == 0, sends == 0 && !error.contains("session"));
  QVERIFY(youtube.videos().isEmpty());
  if (error.isEmpty()) {
    // value_or() turns an error into `uploaded`, so a failed result cannot pass for a dropped
    // entry.
    QCOMPARE(r.value_or(UploadOutcome::uploaded), UploadOutcome::dropped);
    QCOMPARE(q->size(), size_t{0});
    return;
  }
  QVERIFY(!r);
  QCOMPARE(QString::fromStdString(r.error().text()), error);
  QCOMPARE(is(r.error(), errUploadQuota), identity == "quota");
  QCOMPARE(is(r.error(), errSignInNeeded), identity == "signIn");
  // The entry waits for the next run, on disk as in memory.
  const auto reloaded = UploadQueue(dir_ / "upload_queue.json", {}, {}).entries();
  QCOMPARE(reloaded.size(), size_t{1});
  QCOMPARE(reloaded[0], q->entries().at(0));
  QCOMPARE(reloaded[0].attempts, attempts);
  // The reason is kept with the entry, so it is still known in the next run.
  QCOMPARE(QString::fromStdString(reloaded[0].lastError), error);
}

// Two places where a cancel can arrive: in the middle of a body the server has stopped reading,
// and in the pause before another try.
void YouTubeTest::cancelLeavesTheEntryQueued_data() {
  QTest::addColumn<Fault>("fault");
  QTest::addColumn<bool>("waiting");  // cancel while waiting to try again, else mid-body
  QTest::addColumn<QString>("error");
  // The server stops reading after 1 MiB of 8, so the upload cannot finish on its own before the
  // cancel.
  QTest::newRow("during the transfer") << Fault{.stallAfter = 1 << 20} << false
                                       << R"(youtube upload: Put "<upload session>": cancelled)";
  QTest::newRow("during the wait before another try")
      << Fault{.status = 503} << true << "cancelled";
}

void YouTubeTest::cancelLeavesTheEntryQueued() {
  QFETCH(Fault, fault);
  QFETCH(bool, waiting);
  QFETCH(QString, error);
  FakeYouTube youtube;
  youtube.fail(Kind::send, fault);
  storeToken("tok", "R", WallClock::now() + 1h);
  auto q = queue();
  const UploadEntry entry = queuedVideo(*q, "v.mp4", 8 << 20);
  // A wait of one hour: the test can end in time just if the cancel breaks the wait.
  Uploader slow(q, client(youtube), logger_->logFunc(), RetryPolicy{{1h}, 5, 0});
  auto [ctx, cancel] = Context::withCancel(Context::background());
  // Looks every 10 ms whether the upload has reached the point the row is about: a log line that
  // announces another try, or half a MiB of the body received. After about 10 seconds it cancels
  // in any case, so the test cannot hang. `cancel` is captured by name because it comes from a
  // structured binding.
  std::thread canceller([&, cancel = cancel] {
    for (int i = 0; i < 1000; ++i) {
      const auto sent = youtube.requests();
      if (waiting ? !messages(*logger_).filter("trying again in").isEmpty()
                  : !sent.isEmpty() && sent.last().bodyBytes >= (512 << 10)) {
        break;
      }
      std::this_thread::sleep_for(10ms);
    }
    cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  auto r = slow.upload(ctx, entry);
  canceller.join();
  // Above the 10 seconds the canceller may take, so a slow start does not fail the test.
  QVERIFY(std::chrono::steady_clock::now() - started < 15s);
  QVERIFY(!r);
  // The identity matters more than the text, which differs between the two rows: a cancel must not
  // be treated as a failed upload.
  QVERIFY(is(r.error(), errCanceled));
  QCOMPARE(QString::fromStdString(r.error().text()), error);
  // The entry stays with its session, ready to resume; the session address shows nowhere else.
  const auto left = UploadQueue(dir_ / "upload_queue.json", {}, {}).entries();
  QCOMPARE(left.size(), size_t{1});
  // A session was opened before the cancel and must be in the file, or the next run would begin
  // again from the first byte.
  QVERIFY(left[0].session.starts_with(youtube.uploadUrl().toStdString()));
  QVERIFY(!left[0].lastError.contains("upload_id"));
  QVERIFY(!messages(*logger_).join('\n').contains("upload_id"));
}

// Covers the queue file and the record from the text to the objects: the exact layout, a round
// trip with every field of an entry filled, the replacing of an entry, its move to the record, and
// the marks and notes made from both files.
void YouTubeTest::queueFile() {
  using namespace std::chrono;
  UploadEntry a;
  a.file = "/out/20260105-v1.mp4";
  a.size = 1234;
  // With all nine digits of the fraction set, a loss of precision in the file would make the entry
  // differ after reading, and the uploader would take the video for a changed one.
  a.modified = WallClock::time_point(seconds(1767225600) + nanoseconds(123456789));
  a.vodId = "v1";
  a.title = "Ranked \"grind\"";
  UploadEntry b = a;
  b.file = "/out/20260106-v2.mp4";
  b.vodId = "v2";
  b.description = "line one\nline two";
  b.session = "https://up.example/videos?upload_id=xyz";
  b.sessionCreated = WallClock::time_point(seconds(1767225700));
  b.attempts = 3;
  b.lastError = "youtube upload: status 503: busy";
  const std::string text = encodeUploadQueue({a, b});
  // Pins the order of the keys and the values written for an entry that has just the basics. All
  // keys are written, empty ones too; olderQueueEntryStillUploads shows that they may be missing
  // when the file is read.
  QVERIFY2(
      text.starts_with("{\n  \"version\": 1,\n  \"uploads\": [\n    {\n      \"file\": "
                       "\"/out/20260105-v1.mp4\",\n      \"size\": 1234,\n      \"modified\": \"" +
                       formatRFC3339(a.modified) +
                       "\",\n      \"vodId\": \"v1\",\n      \"title\": \"Ranked \\\"grind\\\"\",\n"
                       "      \"description\": \"\",\n      \"tags\": [],\n"
                       "      \"recordingDate\": \"\",\n      \"category\": 20,\n"
                       "      \"madeForKids\": false,\n      \"publishDelayHours\": 0,\n"
                       "      \"publishAt\": \"\",\n      \"thumbnail\": false,\n"
                       "      \"thumbnailFile\": \"\",\n      \"videoId\": \"\",\n"
                       "      \"session\": \"\",\n"
                       "      \"sessionCreated\": \"\",\n      \"attempts\": 0,\n"
                       "      \"lastError\": \"\"\n    },"),
      text.c_str());
  QVERIFY(text.ends_with("}\n"));
  QCOMPARE(decodeUploadQueue(text).value(), (std::vector<UploadEntry>{a, b}));
  // What an upload sends besides its title and description comes back as it was written.
  UploadEntry full = b;
  full.tags = {"Chess", "Just Chatting", "mychannel"};
  full.recordingDate = "2026-01-05T18:00:00Z";
  full.category = 24;
  full.madeForKids = true;
  full.publishDelayHours = 6;
  // 1767247200 is 21600 seconds, or 6 hours, after the start of 2026, in line with the delay set
  // above.
  full.publishAt = WallClock::time_point(seconds(1767247200));
  full.thumbnail = true;
  full.thumbnailFile = "/cfg/thumbnails/20260106-v2.jpg";
  full.videoId = "yt-b";
  QCOMPARE(decodeUploadQueue(encodeUploadQueue({a, full})).value(),
           (std::vector<UploadEntry>{a, full}));

  // The queue keeps its file up to date, private to the user, and reads it back.
  auto q = queue();
  QVERIFY(q->put(a) && q->put(b));
  b.attempts = 4;
  // The file's path identifies an entry. A retry puts the same entry with a higher count and must
  // not queue the video twice.
  QVERIFY(q->put(b));  // the same file: replaced, not added
#ifndef _WIN32
  QCOMPARE(modeOf(dir_ / "upload_queue.json"), 0600u);
#endif
  // A new queue object reads the file, so this checks the disk and not the memory of `q`.
  QCOMPARE(queue()->entries(), (std::vector<UploadEntry>{a, b}));
  QCOMPARE(pendingUploadFiles(dir_ / "upload_queue.json").value(),
           (std::vector<fs::path>{a.file, b.file}));
  // A file that is not there means that nothing is waiting; it is not an error.
  QVERIFY(pendingUploadFiles(dir_ / "none.json").value().empty());

  // finish() takes the entry out of the queue and adds its line to the record, so v1 below counts
  // as uploaded while v2 still waits.
  QVERIFY(q->finish(a, "yt-a"));
  QCOMPARE(queue()->entries(), std::vector<UploadEntry>{b});
#ifndef _WIN32
  QCOMPARE(modeOf(dir_ / "uploaded.txt"), 0600u);
#endif
  QCOMPARE(q->marks(), (std::map<std::string, UploadMark>{{"v1", UploadMark::uploaded},
                                                          {"v2", UploadMark::waiting}}));
  // Each record line is one line of seven fields; an older line of three had the file's name as
  // its title.
  UploadEntry c = a;
  c.file = "/out/20260107-v3.mp4";
  c.vodId = "v3";
  c.title = "two\tlines\n";
  // This entry was not in the queue; finishing it writes its record line all the same.
  QVERIFY(q->finish(c, "yt-c"));
  QVERIFY(appendFile(dir_ / "uploaded.txt", "v4\tyt-d\t20260108-v4.mp4\n", fs::perms::owner_all));
  // The tab and the line feed in the title have become blanks, since either would break the line
  // into other fields. The appended older line stays as it is.
  QCOMPARE(slurp(dir_ / "uploaded.txt"), "v1\tyt-a\t20260105-v1.mp4\tRanked \"grind\"" +
                                             fileFields(a) + "\n" +
                                             "v3\tyt-c\t20260107-v3.mp4\ttwo lines " +
                                             fileFields(c) + "\n" + "v4\tyt-d\t20260108-v4.mp4\n");
  // A line saved again by a Windows editor ends in CR LF; the title does not take the CR.
  QVERIFY(appendFile(dir_ / "uploaded.txt", "v5\tyt-e\t20260109-v5.mp4\tNotepad\r\n",
                     fs::perms::owner_all));
  // v4 has a line of three fields, so its title is the file's name without the extension. v2 is
  // not in the record and takes its title from the queue.
  QCOMPARE(q->notes(),
           (std::map<std::string, UploadNote>{{"v1", {UploadMark::uploaded, "Ranked \"grind\""}},
                                              {"v2", {UploadMark::waiting, "Ranked \"grind\""}},
                                              {"v3", {UploadMark::uploaded, "two lines "}},
                                              {"v4", {UploadMark::uploaded, "20260108-v4"}},
                                              {"v5", {UploadMark::uploaded, "Notepad"}}}));
}

// Contents that cannot be used as a queue, with the reason for each. Where the word SECRET stands
// in the content, the expected reason leaves it out: a session address must not get into a
// message.
void YouTubeTest::unusableQueueFile_data() {
  QTest::addColumn<QByteArray>("content");
  QTest::addColumn<QString>("reason");
  // The text is cut off after 72 characters, and the error names column 73, one past its end.
  QTest::newRow("not JSON")
      << QByteArray(R"({"version": 1, "uploads": [{"file": "/x.mp4", "session": "https://SECRET)")
      << "line 1, column 73: syntax error while parsing value - invalid string: missing closing "
         "quote";
  // Well formed and empty, yet refused for its version alone: a layout that this program does not
  // know must not be read as if it were its own.
  QTest::newRow("another version")
      << QByteArray(R"({"version": 2, "uploads": []})") << "it is not of version 1";
  QTest::newRow("no list") << QByteArray(R"({"version": 1, "SECRET": 1})")
                           << "it is not a JSON object with a list of uploads";
  QTest::newRow("an entry without a file")
      << QByteArray(R"({"version": 1, "uploads": [{"session": "https://SECRET"}]})")
      << "an entry names no file";
  QTest::newRow("a size that is no number")
      << QByteArray(R"({"version": 1, "uploads": [{"file": "/x.mp4", "size": "SECRET"}]})")
      << "type must be number, but is string";
  QTest::newRow("tags that are no list")
      << QByteArray(R"({"version": 1, "uploads": [{"file": "/x.mp4", "tags": "SECRET"}]})")
      << "type must be array, but is string";
  // Cast to an integer, a number this large was undefined behaviour.
  QTest::newRow("a fractional size")
      << QByteArray(R"({"version": 1, "uploads": [{"file": "/x.mp4", "size": 1e300}]})")
      << "size must be an integer";
}

// The two readers treat the same file differently: pendingUploadFiles() just reports the error,
// while a queue object moves the file aside, says so in the log and starts empty.
void YouTubeTest::unusableQueueFile() {
  QFETCH(QByteArray, content);
  QFETCH(QString, reason);
  const fs::path path = dir_ / "upload_queue.json";
  std::ofstream(path, std::ios::binary) << content.toStdString();
  // Asked before queue() is called, since that moves the file and the path would then name
  // nothing.
  QCOMPARE(QString::fromStdString(pendingUploadFiles(path).error().text()),
           "upload queue " + QString::fromStdString(path.string()) + ": " + reason);

  QCOMPARE(queue()->size(), size_t{0});
  const QStringList log = messages(*logger_);
  QCOMPARE(log.size(), 1);
  // The path may hold characters with a meaning in a pattern, such as the dot or a backslash on
  // Windows, so it is escaped.
  const QString stem = QRegularExpression::escape(QString::fromStdString(path.string()));
  QVERIFY2(
      QRegularExpression("^moved the unusable upload queue " + stem + " aside to " + stem +
                         "\\.unusable-\\d{8}-\\d{6}: " + QRegularExpression::escape(reason) + "$")
          .match(log[0])
          .hasMatch(),
      qPrintable(log[0]));
  QVERIFY(!fs::exists(path));
  // The new name holds the date and time and cannot be known beforehand, so it is taken from the
  // log line, between " aside to " and the next colon with a blank.
  const QString aside = log[0].section(" aside to ", 1).section(": ", 0, 0);
  // Moved and not rewritten: a person can still repair the file by hand.
  QCOMPARE(QByteArray::fromStdString(slurp(aside.toStdString())), content);
}

void YouTubeTest::unreadableQueueFileIsKept_data() {
  QTest::addColumn<QString>("kind");
  QTest::addColumn<QString>("reason");
  QTest::newRow("a folder in its place") << "folder"
                                         << "is a directory";
#ifndef _WIN32
  // Reading the process's own memory from its start fails as a bad disk or a locked file does.
  QTest::newRow("a read that fails") << "failing read"
                                     << "input/output error";
#endif
}

// The opposite case of unusableQueueFile(): the file could not be read at all, so nothing is known
// about its content. It may be good, so it is neither moved nor replaced, and changes are refused
// until a read succeeds.
void YouTubeTest::unreadableQueueFileIsKept() {
  QFETCH(QString, kind);
  QFETCH(QString, reason);
  const fs::path path = dir_ / "upload_queue.json";
  if (kind == "folder") {
    fs::create_directory(path);
    std::ofstream(path / "inside") << "mine";
  } else {
    fs::create_symlink("/proc/self/mem", path);
  }
  auto q = queue();
  QCOMPARE(q->size(), size_t{0});
  const QString shown = QString::fromStdString(pathToUtf8(path));
  const QString why = QStringLiteral(
                          "%1 cannot be read: read %1: %2; it is left as it is until it "
                          "can be read")
                          .arg(shown, reason);
  // Comparing the whole list shows that there was one message and no other.
  QCOMPARE(messages(*logger_), QStringList{"the upload queue " + why});

  // Whatever waits in it would be lost if a change were written over it.
  const fs::path video = dir_ / "v2.mp4";
  std::ofstream(video) << "two";
  const UploadEntry added = newUploadEntry(video, "v2", "Two").value();
  const auto refused = q->put(added);
  QVERIFY(!refused);
  QCOMPARE(QString::fromStdString(refused.error().text()), why);
  // The refused entry must not stay in memory either, or the queue would show an upload that a
  // restart forgets.
  QCOMPARE(q->size(), size_t{0});
  QVERIFY(!pendingUploadFiles(path));  // so that nothing it may name is offered for deletion
  if (kind == "folder") {
    QCOMPARE(slurp(path / "inside"), std::string("mine"));
  } else {
    QCOMPARE(fs::read_symlink(path), fs::path("/proc/self/mem"));
  }
  // Looks for anything else in the folder, such as a temporary file or a copy moved aside, that
  // the refused change might have left.
  for (const auto& e : fs::directory_iterator(dir_)) {
    QVERIFY2(e.path() == path || e.path() == video, pathToUtf8(e.path()).c_str());
  }

  // Once it can be read, what waits in it is known again and the change goes in beside it.
  fs::remove_all(path);
  // An entry as an earlier run could have left it. It differs from `added` in file and VOD, so
  // both can be in the queue at the same time.
  UploadEntry waiting = added;
  waiting.file = (dir_ / "v1.mp4").string();
  waiting.vodId = "v1";
  std::ofstream(path) << encodeUploadQueue({waiting});
  // The same queue object as before: put() reads the file again before it writes, so the entry
  // that was waiting there is kept and stands first.
  QVERIFY(q->put(added));
  QCOMPARE(q->entries(), (std::vector<UploadEntry>{waiting, added}));
  QCOMPARE(decodeUploadQueue(slurp(path)).value(), (std::vector<UploadEntry>{waiting, added}));
}

// Sends 2 GiB with one break in the middle to show two things: sizes and offsets beyond 32 bits
// come out right, and the file is read in parts from the disk and not held in memory.
void YouTubeTest::largeUploadResumesFromDisk() {
  if (underWine()) {
    QSKIP(
        "Wine: its sockets are far slower than the system's, and 2 GiB over the loopback take "
        "longer than the five minutes a test function may run");
  }
  FakeYouTube youtube(false);
  const qint64 size = qint64(2) << 30;
  // 1073741824 + 12345 is 1073754169, the first byte of the second body in the Content-Range
  // below.
  const qint64 cut = (qint64(1) << 30) + 12345;
  youtube.fail(Kind::send, Fault{.hangUpAfter = cut});
  storeToken("tok", "R", WallClock::now() + 1h);
  const fs::path file = dir_ / "two-gib.mp4";
  {
    std::ofstream(file, std::ios::binary).close();
  }
  // The file grows without its blocks being written where the file system allows that, so the test
  // needs little disk space and starts quickly.
  fs::resize_file(file, static_cast<uintmax_t>(size));  // sparse
  auto q = queue();
  const UploadEntry entry = newUploadEntry(file, "v2", "two").value();
  QVERIFY(q->put(entry));

  // Taken after the set-up, so just what the upload adds to the peak counts.
  const qint64 peakBefore = peakResidentKiB();
  const auto started = std::chrono::steady_clock::now();
  auto r = uploader(youtube, q).upload(Context::background(), entry);
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  const qint64 peakAfter = peakResidentKiB();
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(youtube.kinds(), (QList<Kind>{Kind::open, Kind::send, Kind::query, Kind::send}));
  const auto sends = youtube.requests();
  QCOMPARE(sends[1].bodyBytes, cut);
  QCOMPARE(sends[3].header("Content-Range"), QByteArray("bytes 1073754169-2147483647/2147483648"));
  QCOMPARE(sends[3].bodyBytes, size - cut);
  QCOMPARE(youtube.videos().size(), 1);
  // The bytes of both bodies together must make up the file's size, without a gap or an overlap.
  QCOMPARE(youtube.received(youtube.url(QString::fromUtf8(sends[3].target))), size);
  // KiB divided by 1024 gives MiB.
  const qint64 grewMiB = (peakAfter - peakBefore) / 1024;
  qInfo("2 GiB upload resumed at 1 GiB: peak resident memory grew by %lld MiB; %.0f MiB/s",
        static_cast<long long>(grewMiB), 2048 / took.count());
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer keeps freed memory in quarantine, so the peak says nothing here.
  Q_UNUSED(grewMiB);
#else
  // The second body alone is almost 1 GiB. A client or test server that kept it in memory would go
  // far beyond 64 MiB.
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
  // The single dot belongs to the folder. A search for the last dot in the whole path would cut
  // the name off there.
  QTest::newRow("dotted folder, no extension") << "/out.d/name"
                                               << "name";
  // A backslash separates folders on each system here, as the rows do not depend on the platform
  // the test runs on.
  QTest::newRow("windows path") << "C:\\Videos\\x.y\\Stream.mp4"
                                << "Stream";
  // Nothing stands before the dot, so the title comes out empty; the fallback for an empty title
  // is the business of videoMetadata().
  QTest::newRow("only an extension") << "/out/.mp4"
                                     << "";
}

void YouTubeTest::titles() {
  QFETCH(QString, path);
  QFETCH(QString, title);
  QCOMPARE(QString::fromStdString(uploadTitle(path.toStdString())), title);
}

// Rows of templates with the title of a stream and the text that must come out. The refusal in the
// last column concerns the title template alone and is what checkUploadTemplate() says about it
// when the user enters it.
void YouTubeTest::videoMetadata_data() {
  QTest::addColumn<QString>("titleTemplate");
  QTest::addColumn<QString>("descriptionTemplate");
  QTest::addColumn<QString>("twitchTitle");  // of VOD v1005, file 20261214-v1005, on mychannel
  QTest::addColumn<QString>("title");
  QTest::addColumn<QString>("description");
  QTest::addColumn<QString>("refusal");  // of the title template; empty when it is accepted
  const QString defaultTitle = "{title}";
  // Without chapters its empty line and {chapters} go away.
  const QString defaultDescription = "Streamed live on {date} on twitch.tv/{channel}\n\n{chapters}";
  const QString ellipsis(QChar(0x2026));
  const QString known = "; use {title}, {date}, {id}, {channel}, {file}, {game} or {chapters}";
  // The angle brackets go and the blanks stay. The default description ends in {chapters}, and as
  // these facts have none, the empty line before it goes as well.
  QTest::newRow("the defaults") << defaultTitle << defaultDescription << "Ranked grind & <chill>"
                                << "Ranked grind & chill"
                                << "Streamed live on 2026-12-14 on twitch.tv/mychannel"
                                << "";
  QTest::newRow("every placeholder") << "{channel}: {title} ({date}, {id}, {file})"
                                     << "{title}{title}"
                                     << "Evening"
                                     << "mychannel: Evening (2026-12-14, v1005, 20261214-v1005)"
                                     << "EveningEvening"
                                     << "";
  // An unknown name is refused when the template is checked, but a template that has got through
  // is still filled in, with the unknown part left as it was typed.
  QTest::newRow("unknown placeholder stays as written")
      << "{map} {title}"
      << "{Title}"
      << "Evening"
      << "{map} Evening"
      << "{Title}"
      << "video title has an unknown placeholder {map}" + known;
  QTest::newRow("placeholders are case sensitive")
      << "{TITLE}"
      << ""
      << "Evening"
      << "{TITLE}"
      << ""
      << "video title has an unknown placeholder {TITLE}" + known;
  // Blanks, a hyphen, an empty pair and a missing end make no placeholder, so they stay and are
  // not refused. In {{title}} the inner pair is replaced and the outer braces remain.
  QTest::newRow("braces that hold no placeholder") << "{ title } {} {a-b} {title"
                                                   << "{{title}}"
                                                   << "Evening"
                                                   << "{ title } {} {a-b} {title"
                                                   << "{Evening}"
                                                   << "";
  // Without a title of the stream, {title} takes the file's name without its extension.
  QTest::newRow("title not known yet") << defaultTitle << "{title}"
                                       << ""
                                       << "20261214-v1005"
                                       << "20261214-v1005"
                                       << "";
  // Tabs, line ends and the control character each count as a blank. Runs of them become one, and
  // those at the ends go.
  QTest::newRow("blanks collapsed") << "  {title}  "
                                    << ""
                                    << "Ranked\t\tgrind \n\r chill\x01!"
                                    << "Ranked grind chill !"
                                    << ""
                                    << "";
  // Nothing is left once the brackets and blanks are gone, so the file's name steps in; a video
  // cannot go up without a title.
  QTest::newRow("only angle brackets and blanks") << defaultTitle << ""
                                                  << "< > <>"
                                                  << "20261214-v1005"
                                                  << ""
                                                  << "";
  QTest::newRow("empty template") << ""
                                  << ""
                                  << "Evening"
                                  << "20261214-v1005"
                                  << ""
                                  << "";
  // The family is three emoji held together by joiners. These are invisible characters, and
  // clearing out control characters must leave them alone.
  QTest::newRow("emoji and other scripts unchanged")
      << defaultTitle << "{title}"
      << "配信 🎮 Стрим 👨‍👩‍👧 العربية"
      << "配信 🎮 Стрим 👨‍👩‍👧 العربية"
      << "配信 🎮 Стрим 👨‍👩‍👧 العربية"
      << "";
  // 300 bytes and still within the limit, since a title is counted in characters and not in bytes.
  QTest::newRow("100 characters of 3 bytes each fit")
      << defaultTitle << "" << QString(100, QChar(0x914d)) << QString(100, QChar(0x914d)) << ""
      << "";
  QTest::newRow("101 characters are cut to 99 and an ellipsis")
      << defaultTitle << "" << QString(101, QChar(0x00e9)) << QString(99, QChar(0x00e9)) + ellipsis
      << ""
      << "";
  // The 97 letters and the family of five code points make 102. A cut after 99 would fall inside
  // the family, so the whole of it goes and the ellipsis follows the letters.
  QTest::newRow("the cut never splits an emoji")
      << defaultTitle << "" << QString(97, QLatin1Char('a')) + "👨‍👩‍👧 tail"
      << QString(97, QLatin1Char('a')) + ellipsis << ""
      << "";
  // 98 letters, a blank and three more are 102 characters. The first 99 end in the blank, which is
  // dropped, so the result is 98 letters and the ellipsis.
  QTest::newRow("the cut drops the blank before the ellipsis")
      << defaultTitle << "" << QString(98, QLatin1Char('a')) + " bcd"
      << QString(98, QLatin1Char('a')) + ellipsis << ""
      << "";
  // The description keeps its line feed, unlike a title. Of the markup just the angle brackets go,
  // so the letter and the slash stay.
  QTest::newRow("description without angle brackets, lines kept")
      << defaultTitle << "I <3 it\n<b>{id}</b>"
      << "Evening"
      << "Evening"
      << "I 3 it\nbv1005/b"
      << "";
  // 2500 characters of two bytes each: a description is counted in bytes, and exactly 5000 of them
  // are allowed.
  QTest::newRow("description of exactly 5000 bytes")
      << "{id}"
      << "{title}" << QString(2500, QChar(0x00e9)) << "v1005" << QString(2500, QChar(0x00e9)) << "";
  // 4997 bytes leave room for 1665 three-byte characters and the ellipsis.
  QTest::newRow("description cut at a character boundary")
      << "{id}"
      << "{title}" << QString(1667, QChar(0x20ac)) << "v1005"
      << QString(1665, QChar(0x20ac)) + ellipsis << "";
}

// Runs the templates of a row and, next to the expected texts, checks the limits and that the
// result is stable.
void YouTubeTest::videoMetadata() {
  QFETCH(QString, titleTemplate);
  QFETCH(QString, descriptionTemplate);
  QFETCH(QString, twitchTitle);
  QFETCH(QString, title);
  QFETCH(QString, description);
  QFETCH(QString, refusal);
  const VideoFacts facts{twitchTitle.toStdString(), "2026-12-14", "v1005", "mychannel",
                         "20261214-v1005"};
  const VideoMetadata got =
      vantrel::videoMetadata(titleTemplate.toStdString(), descriptionTemplate.toStdString(), facts);
  QCOMPARE(QString::fromStdString(got.title), title);
  QCOMPARE(QString::fromStdString(got.description), description);
  // toUcs4() gives one element per code point, so an emoji counts once and not as the two units
  // that QString stores.
  QVERIFY(QString::fromStdString(got.title).toUcs4().size() <= 100);
  QVERIFY(got.description.size() <= 5000);
  // What is sent once is sent again unchanged.
  QCOMPARE(youTubeTitle(got.title, "other"), got.title);
  QCOMPARE(youTubeDescription(got.description), got.description);
  const auto checked = checkUploadTemplate("video title", titleTemplate.toStdString());
  QCOMPARE(QString::fromStdString(checked ? std::string() : checked.error().text()), refusal);
}

namespace {

// "0-120 Just Chatting|120-1000 Game" as chapters.
std::vector<VodChapter> chapterList(const QString& text) {
  std::vector<VodChapter> chapters;
  for (const QString& item : text.split(u'|', Qt::SkipEmptyParts)) {
    // The first blank ends the times, so a title may hold blanks itself, as in "0-120 Just
    // Chatting". It may not hold a | in these rows, since that separates the chapters.
    const QString times = item.section(u' ', 0, 0);
    chapters.push_back({times.section(u'-', 0, 0).toDouble(), times.section(u'-', 1).toDouble(),
                        item.section(u' ', 1).toStdString()});
  }
  return chapters;
}

}  // namespace

// `skipped` is how many seconds were cut off the front of the stream and `intro` how many were put
// before the rest. A chapter's time in the video is its start less the first plus the second, and
// an empty result stands for a list too short to be used.
void YouTubeTest::chapterLines_data() {
  QTest::addColumn<QString>("chapters");
  QTest::addColumn<double>("skipped");
  QTest::addColumn<double>("intro");
  QTest::addColumn<QString>("lines");
  const QString stream = "0-300 Just Chatting|300-1000 Game A|1000-2000 Game B|2000-3000 Game C";
  QTest::newRow("nothing cut, no intro")
      << stream << 0.0 << 0.0 << "0:00 Just Chatting\n5:00 Game A\n16:40 Game B\n33:20 Game C";
  // The first chapter ends at 300, just where the cut is, so none of it is left. Game B moves from
  // 1000 to 700 seconds, which is 11:40.
  QTest::newRow("a chapter that ends at the cut is dropped")
      << stream << 300.0 << 0.0 << "0:00 Game A\n11:40 Game B\n28:20 Game C";
  // Game A began before the cut and is still running, so it gets 0:00. Game B lands at 1000 -
  // 420.6 = 579.4 seconds; the fraction is dropped, which gives 9:39.
  QTest::newRow("the chapter the cut runs through starts at 0:00")
      << stream << 420.6 << 0.0 << "0:00 Game A\n9:39 Game B\n26:19 Game C";
  // The intro takes 0:00. Game A follows at 12.5 seconds, written 0:12, and Game B at 579.4 + 12.5
  // = 591.9, written 9:51.
  QTest::newRow("with an intro, the spanning chapter starts where it ends")
      << stream << 420.6 << 12.5 << "0:00 Intro\n0:12 Game A\n9:51 Game B\n26:31 Game C";
  // An intro of 6 seconds is too short for a chapter of its own, so Game A starts at 0:00 in its
  // place. The later chapters still move by those 6 seconds: 700 + 6 is 11:46.
  QTest::newRow("an intro shorter than 10 s gives 0:00 to the first chapter")
      << stream << 300.0 << 6.0 << "0:00 Game A\n11:46 Game B\n28:26 Game C";
  // B, D and F last 5, 4 and 3 seconds and disappear into A, C and E. C keeps its own start, 605
  // seconds or 10:05.
  QTest::newRow("short chapters join the one before them")
      << "0-600 A|600-605 B|605-1200 C|1200-1204 D|1204-1800 E|1800-1803 F" << 0.0 << 0.0
      << "0:00 A\n10:05 C\n20:04 E";
  QTest::newRow("two chapters are too few") << "0-600 A|600-1200 B" << 0.0 << 0.0 << "";
  // B lasts 9 seconds and is merged, which leaves two chapters and therefore no list.
  QTest::newRow("too few once the short one is merged")
      << "0-600 A|600-609 B|609-1200 C" << 0.0 << 0.0 << "";
  QTest::newRow("too few once the cut dropped one") << stream << 1000.0 << 0.0 << "";
  // The cut leaves two games, as in the row above, and the intro of exactly 10 seconds makes the
  // third chapter.
  QTest::newRow("the intro counts as one")
      << stream << 1000.0 << 10.0 << "0:00 Intro\n0:10 Game B\n16:50 Game C";
  // 3599 seconds are still written as 59:59. 7300 seconds are two hours, one minute and 40
  // seconds, so the hours come in front and the minutes get two digits.
  QTest::newRow("h:mm:ss from an hour on") << "0-3000 A|3000-3599 B|3599-7300 C|7300-40000 D" << 0.0
                                           << 0.0 << "0:00 A\n50:00 B\n59:59 C\n2:01:40 D";
  QTest::newRow("a title on one line") << "0-600 One\nline|600-1200 \tTwo |1200-1800 Three" << 0.0
                                       << 0.0 << "0:00 One line\n10:00 Two\n20:00 Three";
  QTest::newRow("no chapters") << "" << 0.0 << 30.0 << "";
}

void YouTubeTest::chapterLines() {
  QFETCH(QString, chapters);
  QFETCH(double, skipped);
  QFETCH(double, intro);
  QFETCH(QString, lines);
  // The pair in braces is the seconds cut off and the length of the intro, in that order.
  QCOMPARE(QString::fromStdString(youTubeChapterLines(chapterList(chapters), {skipped, intro})),
           lines);
  // Puts the result to the same check that chapterLinesAtTheServer tests, so a list this client
  // writes and the test server would refuse cannot pass unnoticed.
  QVERIFY(!badChapterLines("Streamed live\n\n" + lines));
}

// Tests the rules of the checker itself with one broken rule a row; chapterLines() leans on it. A
// text without any chapter line is fine.
void YouTubeTest::chapterLinesAtTheServer_data() {
  QTest::addColumn<QString>("description");
  QTest::addColumn<bool>("bad");
  QTest::newRow("none") << "Streamed live on 2026-12-14" << false;
  // Lines before and after the chapters do not disturb them. The step from 59:59 to 1:00:09 is
  // exactly 10 seconds, the smallest that is allowed.
  QTest::newRow("three") << "Hi\n0:00 A\n0:10 B\n59:59 C\n1:00:09 D\nBye" << false;
  QTest::newRow("first not at 0:00") << "0:01 A\n0:20 B\n0:40 C" << true;
  QTest::newRow("two") << "0:00 A\n0:20 B" << true;
  QTest::newRow("9 s apart") << "0:00 A\n0:09 B\n0:40 C" << true;
  QTest::newRow("leading zero") << "00:00 A\n0:20 B\n0:40 C" << true;
  // From an hour on the time has to be written with hours, so 60:00 is refused even though it
  // names a clear moment.
  QTest::newRow("an hour as minutes") << "0:00 A\n0:20 B\n60:00 C" << true;
  QTest::newRow("hours under an hour") << "0:00 A\n0:20 B\n0:40:00 C" << true;
}

void YouTubeTest::chapterLinesAtTheServer() {
  QFETCH(QString, description);
  QFETCH(bool, bad);
  QCOMPARE(badChapterLines(description), bad);
}

// All rows use the facts set in streamFacts(): 300 seconds cut off and an intro of 10, so a
// chapter moves forward by 290 seconds in all. The title's template begins with {game}.
void YouTubeTest::streamFacts_data() {
  QTest::addColumn<QString>("chapters");
  QTest::addColumn<QString>("channel");
  QTest::addColumn<QString>("title");        // of the template "{game}: {title}"
  QTest::addColumn<QString>("description");  // of the default template
  QTest::addColumn<QStringList>("tags");
  const QString streamed = "Streamed live on 2026-12-14 on twitch.tv/mychannel";
  // Just Chatting lies wholly before the cut and gives neither a line nor a tag. Tetris starts at
  // 1000 - 290 = 710 seconds, or 11:50. The last chapter keeps its line, but its name differs from
  // the first just in case and adds no second tag.
  QTest::newRow("games after the cut")
      << "0-300 Just Chatting|300-1000 Minecraft|1000-2000 Tetris|2000-3000 minecraft"
      << "mychannel"
      << "Minecraft: Evening"
      << streamed + "\n\n0:00 Intro\n0:10 Minecraft\n11:50 Tetris\n28:30 minecraft"
      << QStringList{"Minecraft", "Tetris", "mychannel"};
  // The untitled chapter keeps its line and is passed over for {game} and the tags. In the tag the
  // comma is dropped, as YouTube separates tags by commas; title and chapter line keep it.
  QTest::newRow("untitled chapters name no game")
      << "0-400 <Untitled Chapter 1>|400-3000 Chess, \"Blitz\" <3" << "mychannel"
      << "Chess, \"Blitz\" 3: Evening"
      << streamed + "\n\n0:00 Intro\n0:10 Untitled Chapter 1\n1:50 Chess, \"Blitz\" 3"
      << QStringList{"Chess \"Blitz\" 3", "mychannel"};
  // The game and the channel are the same but for case, so one tag is enough, and it is the
  // channel's that stays.
  QTest::newRow("a game named as the channel")
      << "300-600 MyChannel|600-900 Go"
      << "mychannel"
      << "MyChannel: Evening" << streamed + "\n\n0:00 Intro\n0:10 MyChannel\n5:10 Go"
      << QStringList{"Go", "mychannel"};
  // {game} becomes an empty text, and the rest of the template stays as it was written.
  QTest::newRow("no chapters") << ""
                               << "mychannel"
                               << ": Evening" << streamed << QStringList{"mychannel"};
  // 20 games of 31 characters with a blank: 33 each with the quotes, 34 with a comma; 14 fit
  // beside the channel's 9.
  QString many;
  QStringList fitting;
  for (int i = 0; i < 20; ++i) {
    const QString game = QString(29, QChar(u'a' + i)) + " x";
    many += QString("|%1-%2 ").arg(300 + i * 100).arg(400 + i * 100) + game;
    // 14 tags with their quotes and commas take 14 * 34 = 476 characters, and the channel's 9 make
    // 485. A fifteenth game would bring it to 519, over the limit of 500.
    if (i < 14) {
      fitting << game;
    }
  }
  fitting << "mychannel";
  // mid(1) drops the | at the front. The description is left empty here, which means that it is
  // not compared.
  QTest::newRow("within 500 characters")
      << many.mid(1) << "mychannel" << QString(29, u'a') + " x: Evening" << QString() << fitting;
}

void YouTubeTest::streamFacts() {
  QFETCH(QString, chapters);
  QFETCH(QString, channel);
  QFETCH(QString, title);
  QFETCH(QString, description);
  QFETCH(QStringList, tags);
  // The braces hold the cut and the intro, and the last number is the start of the stream in
  // seconds since 1970: 18:00 UTC on the day that stands in the second field.
  const VideoFacts facts{
      "Evening",        "2026-12-14",          "v1005",     channel.toStdString(),
      "20261214-v1005", chapterList(chapters), {300, 10.0}, 1797271200};
  const VideoMetadata got = vantrel::videoMetadata(
      "{game}: {title}", "Streamed live on {date} on twitch.tv/{channel}\n\n{chapters}", facts);
  QCOMPARE(QString::fromStdString(got.title), title);
  if (!description.isEmpty()) {
    QCOMPARE(QString::fromStdString(got.description), description);
  }
  QStringList gotTags;
  for (const auto& tag : got.tags) {
    gotTags << QString::fromStdString(tag);
  }
  QCOMPARE(gotTags, tags);
  // Counted by the program's own function, with quotes and commas, so a list that fits by its bare
  // letters but not as YouTube counts fails here.
  QVERIFY(youTubeTagChars(got.tags) <= youTubeTagsChars);
  QCOMPARE(got.recordingDate, std::string("2026-12-14T18:00:00Z"));
  // Facts without a start time must give no recording date, rather than one in 1970.
  QCOMPARE(vantrel::videoMetadata("", "", VideoFacts{}).recordingDate, std::string());
}

// An entry queued by an earlier version holds neither title nor description.
void YouTubeTest::olderQueueEntryStillUploads() {
  FakeYouTube youtube;
  storeToken("tok", "R", WallClock::now() + 1h);
  const fs::path file = dir_ / "20241009-v9.mp4";
  std::ofstream(file, std::ios::binary) << std::string(70000, 'o');
  // Made just for the path, size and modification time, which the hand-written file below has to
  // match; otherwise the uploader would drop the entry as changed.
  const UploadEntry made = newUploadEntry(file, "v9", "").value();
  // Holds the few keys an older version wrote. The path is quoted as JSON, since it may hold
  // backslashes.
  std::ofstream(dir_ / "upload_queue.json")
      << R"({"version": 1, "uploads": [{"file": )" << jsonQuote(made.file)
      << R"(, "size": 70000, "modified": ")" << formatRFC3339(made.modified)
      << R"(", "vodId": "v9"}]})";
  auto q = queue();
  QCOMPARE(q->size(), size_t{1});

  auto r = uploader(youtube, q).upload(Context::background(), q->entries()[0]);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(youtube.videos().size(), 1);
  // The title comes from the file's name when the upload starts, and the category and the audience
  // take their defaults.
  QCOMPARE(youtube.metadataOf(youtube.videos()[0].first),
           QByteArray(R"({"snippet":{"title":"20241009-v9","categoryId":"20"},)"
                      R"("status":{"privacyStatus":"private","selfDeclaredMadeForKids":false}})"));
  // The record gets the title that was sent and not the empty one from the queue.
  QCOMPARE(slurp(dir_ / "uploaded.txt"),
           "v9\tvideo-S1\t20241009-v9.mp4\t20241009-v9" + fileFields(made) + "\n");
  QCOMPARE(q->notes(),
           (std::map<std::string, UploadNote>{{"v9", {UploadMark::uploaded, "20241009-v9"}}}));
}

void YouTubeTest::finishingAgainAddsNoLine_data() {
  QTest::addColumn<QString>("folder");
  QTest::addColumn<QString>("inRecord");  // the folder as the record line holds it
  QTest::newRow("plain folder") << "" << "";
  // The folder's own percent sign is escaped too. Left alone, its %09 would be read back as a tab.
  QTest::newRow("percent in the folder") << "100%09" << "100%2509";
#ifndef _WIN32  // Windows allows neither in a name
  QTest::newRow("tab, line feed and percent in the folder")
      << "odd\tfolder\n%09" << "odd%09folder%0A%2509";
#endif
}

// finish() writes two files, the record and then the queue, and the second write can fail. The
// entry then stays queued and is finished again later, and the record must not get a second line
// for it.
void YouTubeTest::finishingAgainAddsNoLine() {
  QFETCH(QString, folder);
  QFETCH(QString, inRecord);
  fs::create_directories(dir_ / folder.toStdString());
  auto q = queue();
  const UploadEntry entry =
      queuedVideo(*q, (fs::path(folder.toStdString()) / "v.mp4").string(), 1000);
  // The upload completed, but the queue could not be rewritten: the entry stays.
  auto release = holdQueueFile();
  // Reports the failure although the record line is written by now; the entry in memory stays as
  // well, in step with the file.
  QVERIFY(!q->finish(entry, "video-1"));
  QCOMPARE(q->size(), size_t{1});
  release();
  // Its session answers again that it holds the video.
  QVERIFY(q->finish(entry, "video-1"));
  QCOMPARE(queue()->size(), size_t{0});
  const fs::path record = dir_ / "uploaded.txt";
  // The text ends in a line feed, so splitting gives an empty piece after the last line: one line
  // makes two pieces.
  QCOMPARE(splitOn(slurp(record), '\n').size(), size_t{2});  // one line and its end
  // The file's path, size and modification time follow the four fields older versions read.
  const std::string recorded = slurp(record);
  // `fields` may point into `recorded`, so that string has to live as long as they are used.
  const auto fields = splitOn(splitOn(recorded, '\n')[0], '\t');
  QCOMPARE(fields.size(), size_t{7});
  QCOMPARE(std::string(fields[4]) + "|" + std::string(fields[5]),
           pathToUtf8(dir_ / inRecord.toStdString() / "v.mp4") + "|1000");
  QCOMPARE(parseRFC3339(std::string(fields[6])).value(), entry.modified);
  QCOMPARE(q->notes(),
           (std::map<std::string, UploadNote>{{"v1", {UploadMark::uploaded, "title"}}}));

  // The same name and size made later is another video, with a line of its own.
  fs::last_write_time(entry.file, fs::last_write_time(entry.file) + 1h);
  const UploadEntry later = newUploadEntry(entry.file, "v1", "title").value();
  // The record now has two lines, and with the empty piece at the end that makes three.
  QVERIFY(q->put(later) && q->finish(later, "video-2"));
  QCOMPARE(splitOn(slurp(record), '\n').size(), size_t{3});
}

// The rows lead to the same state: the video is on YouTube and on record, and the queue file still
// lists it. They differ in how that came about and in whether the old session could still answer.
void YouTubeTest::recordedUploadIsNotMadeAgain_data() {
  QTest::addColumn<QString>("how");   // how the queue missed its rewrite: "refused" or "killed"
  QTest::addColumn<bool>("expired");  // the session expired before the next run
  QTest::newRow("rewrite refused, session still open") << "refused" << false;
  QTest::newRow("rewrite refused, session expired") << "refused" << true;
  QTest::newRow("killed between the two writes, session expired") << "killed" << true;
}

void YouTubeTest::recordedUploadIsNotMadeAgain() {
  QFETCH(QString, how);
  QFETCH(bool, expired);
  FakeYouTube youtube;
  storeToken("tok", "R", WallClock::now() + 1h);
  auto q = queue();
  const UploadEntry entry = queuedVideo(*q, "v.mp4", 300 * 1024);
  // Once the session is kept and the body goes out, the queue file stands still.
  std::function<void()> release;
  // The moment is chosen with care: at the body the session has already been written to the queue
  // file, and what comes after, the finishing of the entry, is what goes wrong.
  youtube.onRequest([&](const FakeYouTube::Request& r) {
    if (r.kind != Kind::send) {
      return;
    }
    if (how == "refused") {
      // The queue file is blocked from here on, so the rewrite at the end of the upload fails.
      release = holdQueueFile();
    } else {
      // The copy is the queue as it was just before the end. Put back after the upload, it looks
      // as if the program had been killed after it wrote the record and before it rewrote the
      // queue.
      fs::copy_file(dir_ / "upload_queue.json", dir_ / "before.json");
      release = [this] { fs::rename(dir_ / "before.json", dir_ / "upload_queue.json"); };
    }
  });
  auto first = uploader(youtube, q).upload(Context::background(), entry);
  // The video is up, so the upload counts as a success even where the queue could not be
  // rewritten.
  QVERIFY2(first.has_value(), first ? "" : first.error().text().c_str());
  QCOMPARE(youtube.videos().size(), 1);
  youtube.onRequest(nullptr);
  release();
  // Without its sessions the server could not say that it has the video, and a client that relied
  // on it would send the file again.
  if (expired) {
    youtube.forgetSessions();
  }

  // The next run finds the entry still queued, and the video on record.
  auto next = queue();
  QCOMPARE(next->size(), size_t{1});
  auto again = uploader(youtube, next).upload(Context::background(), next->entries()[0]);
  QVERIFY2(again.has_value(), again ? "" : again.error().text().c_str());
  // These are the two requests of the first run. The second run made none, as it found the video
  // in the record before it turned to the server.
  QCOMPARE(youtube.kinds(), (QList<Kind>{Kind::open, Kind::send}));
  QCOMPARE(youtube.videos().size(), 1);
  QCOMPARE(*again, UploadOutcome::dropped);
  QCOMPARE(queue()->size(), size_t{0});
  QCOMPARE(splitOn(slurp(dir_ / "uploaded.txt"), '\n').size(), size_t{2});
  const QStringList log = messages(*logger_);
  QVERIFY2(log.contains("dropped the waiting upload of v.mp4: it is on YouTube already"),
           qPrintable(log.join('\n')));
}

// Times are given in minutes relative to the start of a row, as the real ones depend on the clock.
// The expected publish time is compared within a window for the same reason.
void YouTubeTest::uploadCarriesItsDetails_data() {
  QTest::addColumn<qint64>("category");
  QTest::addColumn<bool>("kids");
  QTest::addColumn<QStringList>("tags");
  QTest::addColumn<QString>("recorded");
  QTest::addColumn<qint64>("delayHours");
  QTest::addColumn<qint64>("publishedBefore");  // minutes from now; 0: no time set before
  QTest::addColumn<qint64>("publishIn");        // minutes from now; -1: no publishAt sent
  QTest::addColumn<QString>("parts");
  QTest::addColumn<QString>("logged");  // a line the log holds; empty: none about the time

  QTest::newRow("defaults") << qint64{20} << false << QStringList() << "" << qint64{0} << qint64{0}
                            << qint64{-1} << "snippet,status"
                            << "";
  QTest::newRow("music for kids, with tags and a recording date")
      << qint64{10} << true << QStringList{"Chess", "Just Chatting", "mychannel"}
      << "2026-03-10T18:04:05Z" << qint64{0} << qint64{0} << qint64{-1}
      << "snippet,status,recordingDetails"
      << "";
  // No time was set before, so the delay of 24 hours counts from the upload: 24 * 60 minutes.
  QTest::newRow("public a day after the upload")
      << qint64{20} << false << QStringList() << "" << qint64{24} << qint64{0} << qint64{24 * 60}
      << "snippet,status"
      << "YouTube makes v.mp4 public at ";
  // A time 90 minutes ago was kept from an earlier run. YouTube takes no time that has passed, so
  // a new one close by is chosen, and the log says that it was moved.
  QTest::newRow("a publish time that passed moves to ten minutes from now")
      << qint64{20} << false << QStringList() << "" << qint64{24} << qint64{-90} << qint64{10}
      << "snippet,status"
      << "the publish time of v.mp4 has passed; YouTube makes it public at ";
  // The stored time is 5 hours ahead and wins over the 24 hours of the delay, so starting again
  // does not put the publishing off.
  QTest::newRow("a publish time still ahead stays")
      << qint64{20} << false << QStringList() << "" << qint64{24} << qint64{300} << qint64{300}
      << "snippet,status"
      << "YouTube makes v.mp4 public at ";
}

void YouTubeTest::uploadCarriesItsDetails() {
  QFETCH(qint64, category);
  QFETCH(bool, kids);
  QFETCH(QStringList, tags);
  QFETCH(QString, recorded);
  QFETCH(qint64, delayHours);
  QFETCH(qint64, publishedBefore);
  QFETCH(qint64, publishIn);
  QFETCH(QString, parts);
  QFETCH(QString, logged);
  FakeYouTube youtube;
  storeToken("tok", "R", WallClock::now() + 1h);
  auto q = queue();
  UploadEntry entry = queuedVideo(*q, "v.mp4", 1000);
  entry.category = category;
  entry.madeForKids = kids;
  for (const QString& tag : tags) {
    entry.tags.push_back(tag.toStdString());
  }
  entry.recordingDate = recorded.toStdString();
  entry.publishDelayHours = delayHours;
  if (publishedBefore != 0) {
    // Set when an earlier run opened a session that has since gone.
    entry.publishAt = WallClock::now() + std::chrono::minutes(publishedBefore);
  }
  QVERIFY(q->put(entry));
  // Taken just before the upload, so the publish time measured from it cannot come out too small
  // by the length of the run.
  const auto before = QDateTime::currentDateTimeUtc();
  auto r = uploader(youtube, q).upload(Context::background(), entry);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  QCOMPARE(youtube.videos().size(), 1);

  const auto open = youtube.requests()[0];
  // The address names the parts of the metadata that the body holds; recordingDetails has to be
  // listed just when there is a date.
  QCOMPARE(open.target, "/upload/youtube/v3/videos?uploadType=resumable&part=" + parts.toUtf8());
  const QJsonObject doc = QJsonDocument::fromJson(open.body).object();
  const QJsonObject snippet = doc["snippet"].toObject();
  const QJsonObject status = doc["status"].toObject();
  QCOMPARE(snippet["categoryId"].toString(), QString::number(category));
  QCOMPARE(status["privacyStatus"].toString(), QString("private"));
  // toBool() below would also give false for a missing value or a text, so the type is checked
  // first.
  QVERIFY(status["selfDeclaredMadeForKids"].isBool());
  QCOMPARE(status["selfDeclaredMadeForKids"].toBool(), kids);
  QCOMPARE(snippet["tags"].toVariant().toStringList(), tags);
  // An empty list must be left out altogether and not be sent as an empty one.
  QCOMPARE(snippet.contains("tags"), !tags.isEmpty());
  QCOMPARE(doc["recordingDetails"].toObject()["recordingDate"].toString(), recorded);
  QCOMPARE(doc.contains("recordingDetails"), !recorded.isEmpty());
  QCOMPARE(status.contains("publishAt"), publishIn >= 0);
  if (publishIn >= 0) {
    const QString text = status["publishAt"].toString();
    QVERIFY2(text.endsWith('Z'), qPrintable(text));
    const QDateTime at = QDateTime::fromString(text, Qt::ISODate);
    const qint64 ahead = before.secsTo(at);
    // Two seconds less allow for the fraction dropped when the time is written, a minute more for
    // a slow run.
    QVERIFY2(ahead >= publishIn * 60 - 2 && ahead <= publishIn * 60 + 60, qPrintable(text));
  }
  const QStringList log = messages(*logger_);
  // Compared by the start of the line, as the time that follows depends on the clock and the zone.
  // For rows without an expected line nothing matches, and both sides are false.
  const bool told = std::any_of(log.begin(), log.end(), [&](const QString& line) {
    return !logged.isEmpty() && line.startsWith(logged);
  });
  QVERIFY2(told == !logged.isEmpty(), qPrintable(log.join('\n')));
}

// Checks that the fake YouTube refuses what the real one is known to refuse. The upload tests rest
// on that: a client that sent bad metadata would pass them if the server took anything.
void YouTubeTest::refusedAsYouTubeRefuses_data() {
  QTest::addColumn<QString>("change");
  QTest::addColumn<QString>("reason");  // empty: taken
  QTest::newRow("an assignable category") << "category=29" << "";
  QTest::newRow("a category only for browsing") << "category=18" << "invalidCategoryId";
  QTest::newRow("tags of 500 characters") << "tags=500" << "";
  QTest::newRow("tags of 501 characters") << "tags=501" << "invalidTags";
  // The numbers for publishAt are seconds from now, negative ones in the past.
  QTest::newRow("a publish time that has passed") << "publishAt=-60" << "invalidPublishAt";
  QTest::newRow("a publish time ahead") << "publishAt=600" << "";
  QTest::newRow("a description of 5001 bytes") << "description=5001" << "invalidDescription";
  // What this client never sends, as another one might.
  QTest::newRow("an audience that is no boolean")
      << R"(raw={"snippet":{"title":"A"},"status":{"privacyStatus":"private",)"
         R"("selfDeclaredMadeForKids":"no"}})"
      << "invalidValue";
  QTest::newRow("a publish time on a public video")
      << R"(raw={"snippet":{"title":"A"},"status":{"privacyStatus":"public",)"
         R"("publishAt":"2999-01-01T00:00:00Z"}})"
      << "invalidVideoMetadata";
}

void YouTubeTest::refusedAsYouTubeRefuses() {
  QFETCH(QString, change);
  QFETCH(QString, reason);
  FakeYouTube youtube;
  UploadMetadata about{.title = "A title"};
  const QString key = change.section('=', 0, 0);
  const qint64 value = change.section('=', 1).toLongLong();
  if (key == "category") {
    about.categoryId = value;
  } else if (key == "tags") {
    // Tags of ten characters, each after a comma but the first.
    for (qint64 left = value; left > 0; left -= 11) {
      // Each full tag takes 10 characters and a comma. For 500 the loop makes 45 tags of 10 and
      // one of 5: 45 * 11 + 5 = 500. For 501 the last one has 6.
      about.tags.push_back(std::string(size_t(std::min<qint64>(left, 10)), 'g'));
    }
  } else if (key == "publishAt") {
    about.publishAt = WallClock::now() + std::chrono::seconds(value);
  } else if (key == "description") {
    about.description = std::string(size_t(value), 'd');
  } else if (key == "raw") {
    // Sent without YouTubeClient, whose metadata type cannot express such a body. The text after
    // the first = is the whole JSON.
    auto sent = httpSend(Context::background(),
                         {.method = "POST",
                          .url = youtube.uploadUrl().toStdString() + "?uploadType=resumable",
                          .body = change.section('=', 1).toStdString()});
    QVERIFY2(sent.has_value(), sent ? "" : sent.error().text().c_str());
    QCOMPARE((*sent)->status(), 400);
    QVERIFY(readBody(**sent, 4096).value().find(reason.toStdString()) != std::string::npos);
    return;
  }
  // A refusal with status 400 comes back as an answer and not as an error, since it is next() that
  // decides what an answer means.
  auto answer = client(youtube)->openUploadSession(Context::background(), "tok", about, 10);
  QVERIFY2(answer.has_value(), answer ? "" : answer.error().text().c_str());
  QCOMPARE(answer->status, reason.isEmpty() ? 200 : 400);
  // An empty reason is found in any text, so the rows that are accepted pass here on their status
  // alone.
  QCOMPARE(answer->body.find(reason.toStdString()) != std::string::npos, true);
}

// A thumbnail is sent after the video, in a request of its own. The rows cover a plain run, one
// that has just the picture left to send, a busy server and a refusal for good.
void YouTubeTest::thumbnailFollowsTheVideo_data() {
  QTest::addColumn<bool>("verified");
  QTest::addColumn<bool>("upBefore");  // the video went up in an earlier run
  QTest::addColumn<Faults>("faults");
  QTest::addColumn<QList<Kind>>("kinds");
  QTest::addColumn<bool>("set");
  QTest::addColumn<QString>("logged");
  QTest::newRow("set once the video is up")
      << true << false << Faults{} << QList{Kind::open, Kind::send, Kind::thumbnail} << true
      << "set the thumbnail of v.mp4 on YouTube";
  QTest::newRow("set in a later run, the video not sent again")
      << true << true << Faults{} << QList{Kind::thumbnail} << true
      << "set the thumbnail of v.mp4 on YouTube";
  // The second try repeats the thumbnail alone; the video and its session are not touched again.
  QTest::newRow("a busy server is asked again")
      << true << false << Faults{{Kind::thumbnail, Fault{.status = 503}}}
      << QList{Kind::open, Kind::send, Kind::thumbnail, Kind::thumbnail} << true
      << "thumbnail of v.mp4: youtube thumbnail: status 503: ; trying again in 10ms";
  // This refusal will not change by trying again, so it is logged with what the user can do, and
  // the upload still counts as done.
  QTest::newRow("an account that is not verified is told once, not asked again")
      << false << false << Faults{} << QList{Kind::open, Kind::send, Kind::thumbnail} << false
      << "YouTube did not take the thumbnail of v.mp4: youtube thumbnail: status 403: "
         "{\"error\":{\"code\":403,\"message\":\"The authenticated user doesn't have permissions "
         "to upload and set custom video thumbnails.\",\"errors\":[{\"reason\":\"forbidden\"}]}}; "
         "the account may not set custom thumbnails until you verify your YouTube account at "
         "https://www.youtube.com/verify";
}

void YouTubeTest::thumbnailFollowsTheVideo() {
  QFETCH(bool, verified);
  QFETCH(bool, upBefore);
  QFETCH(Faults, faults);
  QFETCH(QList<Kind>, kinds);
  QFETCH(bool, set);
  QFETCH(QString, logged);
  FakeYouTube youtube;
  storeToken("tok", "R", WallClock::now() + 1h);
  auto q = queue();
  UploadEntry entry = queuedVideo(*q, "v.mp4", 1000);
  const QByteArray jpeg = QByteArray("\xFF\xD8\xFF\xE0") + QByteArray(3000, 'j') + "\xFF\xD9";
  std::ofstream(dir_ / "v.jpg", std::ios::binary) << jpeg.toStdString();
  entry.thumbnail = true;
  entry.thumbnailFile = (dir_ / "v.jpg").string();
  QVERIFY(q->put(entry));
  if (upBefore) {
    // Killed once the video was up: on record, and queued for its thumbnail only.
    auto up = uploader(youtube, q).upload(Context::background(), [&] {
      UploadEntry plain = entry;
      plain.thumbnail = false;
      return plain;
    }());
    QVERIFY(up.has_value());
    // Marks the video as done and keeps the entry waiting with the video's id, so the next upload
    // goes straight to the thumbnail. The entry is read back because it now carries that id.
    QVERIFY(q->finishVideo(entry, youtube.videos()[0].first.toStdString()));
    entry = q->entries().at(0);
    // The video counts as uploaded although an entry for it is still in the queue.
    QCOMPARE(q->marks(), (std::map<std::string, UploadMark>{{"v1", UploadMark::uploaded}}));
    QCOMPARE(youtube.kinds(), (QList<Kind>{Kind::open, Kind::send}));
  }
  // Requests made while setting up the row are not part of what it expects; the comparison below
  // starts after them.
  const auto before = youtube.requests().size();
  youtube.setVerified(verified);
  for (const auto& [kind, fault] : faults) {
    youtube.fail(kind, fault);
  }
  auto r = uploader(youtube, q).upload(Context::background(), entry);
  QVERIFY2(r.has_value(), r ? "" : r.error().text().c_str());
  // The same outcome whether the picture was taken or refused: the video is on YouTube, and that
  // is what counts.
  QCOMPARE(*r, UploadOutcome::uploaded);
  QCOMPARE(youtube.kinds().mid(before), kinds);
  QCOMPARE(youtube.videos().size(), 1);
  const QByteArray videoId = youtube.videos()[0].first;
  QCOMPARE(youtube.thumbnailOf(videoId), set ? jpeg : QByteArray());
  const auto request = youtube.requests().last();
  // The picture must go to the video just uploaded, named by its id in the address.
  QCOMPARE(request.target, "/upload/youtube/v3/thumbnails/set?videoId=" + videoId);
  QCOMPARE(request.header("Content-Type"), QByteArray("image/jpeg"));
  // Done either way: out of the queue, on record once, its picture gone.
  QCOMPARE(queue()->size(), size_t{0});
  // One line and the empty piece after it: sending the picture must not add a second record of the
  // same video.
  QCOMPARE(splitOn(slurp(dir_ / "uploaded.txt"), '\n').size(), size_t{2});
  QVERIFY(!fs::exists(dir_ / "v.jpg"));
  QCOMPARE(q->marks(), (std::map<std::string, UploadMark>{{"v1", UploadMark::uploaded}}));
  const QStringList log = messages(*logger_);
  QCOMPARE(log.count(logged), 1);
  // One line tells the outcome, and a failed try adds the one that announces the next, so the user
  // is not told more than once.
  QCOMPARE(log.filter("thumbnail").size(), faults.isEmpty() ? 1 : 2);
}

// Runs the tests with an event loop and without a window system, so a machine without a display
// will do. The moc file is included below because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(YouTubeTest)
#include "tst_youtube.moc"
