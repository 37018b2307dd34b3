/*
 * Sends one HTTP request through Qt's network classes and makes it look synchronous to the caller.
 * httpSend starts the request and returns once the status that counts has arrived; the body is
 * then pulled piece by piece with read(). Both block in waitFor, which runs a local event loop
 * until there is something to use, the reply finishes, the context is done or the peer stays idle
 * too long. The wait itself reports nothing: callers look at the state afterwards, and
 * transportError puts it into words.
 */
#include "tools/http.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>

#include <algorithm>

#include "app/text.h"

namespace vantrel {

namespace {

// A file body that cannot be rewound once sending has begun. When the connection drops
// mid-body, Qt would otherwise send the whole body again on its own, from the start; this way
// the drop reaches the caller, who may know better (a resumable upload asks where to go on).
class ForwardOnlyFile : public QFile {
 public:
  using QFile::QFile;
  // Before the first read any position is accepted, which httpSend needs to start at bodyOffset.
  // Afterwards only a seek to the current position succeeds, so Qt's attempt to rewind fails.
  bool seek(qint64 pos) override {
    if (started_ && pos != QFile::pos()) {
      return false;
    }
    return QFile::seek(pos);
  }

 protected:
  qint64 readData(char* data, qint64 maxSize) override {
    started_ = true;
    return QFile::readData(data, maxSize);
  }

 private:
  bool started_ = false;
};

}  // namespace

// The cancel callback holds a plain pointer to the reply, so it is released before the reply is
// ended. There is no reply at all when httpSend gave up before sending.
HttpResponse::~HttpResponse() {
  onCancel_.reset();
  if (reply_ != nullptr && reply_->isRunning()) {
    reply_->abort();
  }
}

// Gives 0 while no status line has arrived, as an unset attribute converts to 0.
int HttpResponse::status() const {
  return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

namespace {

// The standard reason phrase of an HTTP status code; empty for a code without one.
std::string_view httpReasonPhrase(int code) {
  struct Phrase {
    int code;
    std::string_view text;
  };
  static constexpr Phrase phrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {425, "Too Early"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {451, "Unavailable For Legal Reasons"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
      {511, "Network Authentication Required"},
  };
  const auto it = std::find_if(std::begin(phrases), std::end(phrases),
                               [code](const Phrase& p) { return p.code == code; });
  return it != std::end(phrases) ? it->text : std::string_view();
}

}  // namespace

// 404 gives "404 Not Found"; a code missing from the table gives the bare number, such as "599".
std::string HttpResponse::statusText() const {
  const int code = status();
  const std::string_view phrase = httpReasonPhrase(code);
  return phrase.empty() ? std::to_string(code) : fmt::format("{} {}", code, phrase);
}

// Qt matches the name without regard to case; a header that was not sent gives an empty string.
std::string HttpResponse::header(const std::string& name) const {
  return reply_->rawHeader(QByteArray::fromStdString(name)).toStdString();
}

// Returns for any of its reasons without telling which, so the caller must check again. Only
// signals wake the loop: a cancel gets through because its callback aborts the reply, which then
// emits finished.
template <class Pred>
void HttpResponse::waitFor(Pred ready) {
  // Checked before the loop starts: the signals may have fired already, and the loop would then
  // sit there until the idle timer.
  if (ready() || reply_->isFinished() || ctx_.done()) {
    return;
  }
  QEventLoop loop;
  auto check = [&] {
    if (ready() || reply_->isFinished() || ctx_.done()) {
      loop.quit();
    }
  };
  // Counted from the start of the wait: time the caller spends between reads is not the peer's.
  using Clock = std::chrono::steady_clock;
  auto lastProgress = Clock::now();
  auto progressed = [&] {
    lastProgress = Clock::now();
    check();
  };
  QTimer idle;
  idle.setSingleShot(true);
  // Progress only moves lastProgress; the timer is not restarted for each signal but works out on
  // firing what is left. With a limit of 30 s and progress at 20 s, it fires at 30 s, finds 20 s
  // left and fires again at 50 s. Rounding up keeps a fraction of a millisecond from becoming a
  // zero wait.
  QObject::connect(&idle, &QTimer::timeout, &loop, [&] {
    const auto left = lastProgress + idleLimit_ - Clock::now();
    if (left > Clock::duration::zero()) {
      idle.start(std::chrono::ceil<std::chrono::milliseconds>(left));
      return;
    }
    // Set before the abort, so that transportError can tell a timeout from other aborts.
    timedOut_ = true;
    reply_->abort();  // finishes the reply, which ends the wait
  });
  // The loop is the context object of these connections, so they end with it and no later signal
  // reaches the lambdas, which refer to locals of this call.
  QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop, progressed);
  QObject::connect(reply_, &QNetworkReply::readyRead, &loop, progressed);
  QObject::connect(reply_, &QNetworkReply::uploadProgress, &loop, progressed);
  QObject::connect(reply_, &QNetworkReply::downloadProgress, &loop, progressed);
  QObject::connect(reply_, &QNetworkReply::finished, &loop, check);
  idle.start(idleLimit_);
  loop.exec();
}

// The method is written with only its first letter kept as it is: "POST" becomes "Post".
Error HttpResponse::transportError() const {
  std::string method = method_;
  std::transform(method.begin() + (method.empty() ? 0 : 1), method.end(),
                 method.begin() + (method.empty() ? 0 : 1), [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                 });
  const std::string prefix = fmt::format("{} {}", method, quoted(url_));
  // Cancel and timeout come first: both abort the reply, and its own error would only say that the
  // operation was canceled.
  if (auto err = ctx_.err()) {
    return wrapf(*err, "{}: {}", prefix, *err);
  }
  if (timedOut_) {
    return errorf("{}: timed out after {} without progress", prefix, formatDuration(idleLimit_));
  }
  // A peer that hangs up mid-body shows as any of these, depending on timing.
  const bool bodyCut = bodyTotal_ > 0 && bodySent_ < bodyTotal_ && reply_ != nullptr &&
                       (reply_->error() == QNetworkReply::RemoteHostClosedError ||
                        reply_->error() == QNetworkReply::UnknownNetworkError);
  // ContentReSendError is what Qt reports when it wanted to send the body again and
  // ForwardOnlyFile refused to rewind. For the other case, 600 of 1000 bytes sent when the peer
  // hangs up counts as a cut body.
  if (bodyCut || (reply_ != nullptr && reply_->error() == QNetworkReply::ContentReSendError)) {
    return errorf("{}: the connection closed while the body was sent", prefix);
  }
  return errorf("{}: {}", prefix,
                lowerFirst(reply_ != nullptr ? reply_->errorString().toStdString() : ""));
}

// Success means that a status arrived, whatever its code; a 404 is a response too, and judging it
// is left to the caller. The body is still unread then.
Result<std::unique_ptr<HttpResponse>> httpSend(const Context& ctx, const HttpRequest& request) {
  const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) {
    return Unexpected(errorf("parse {}: invalid URL", quoted(request.url)));
  }
  std::unique_ptr<HttpResponse> resp(new HttpResponse());
  resp->ctx_ = ctx;
  resp->method_ = request.method;
  resp->url_ = request.url;
  // The limit is for time without progress, not for the whole transfer, so a long upload passes as
  // long as it keeps moving.
  resp->idleLimit_ = request.bodyFile.empty() ? request.limits.request : request.limits.fileBody;
  if (ctx.done()) {
    return Unexpected(resp->transportError());
  }
  QNetworkRequest req(url);
  // When following, Qt refuses to go from https to http. Otherwise the 3xx response itself goes to
  // the caller.
  req.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                   request.followRedirects ? QNetworkRequest::NoLessSafeRedirectPolicy
                                           : QNetworkRequest::ManualRedirectPolicy);
  for (const auto& [name, value] : request.headers) {
    req.setRawHeader(QByteArray::fromStdString(name), QByteArray::fromStdString(value));
  }
  resp->manager_ = std::make_unique<QNetworkAccessManager>();
  const QByteArray verb = QByteArray::fromStdString(request.method);
  if (!request.bodyFile.empty()) {
    // Streamed from disk: the file is never held in memory as a whole.
    resp->bodyFile_ =
        std::make_unique<ForwardOnlyFile>(QString::fromStdString(pathToUtf8(request.bodyFile)));
    if (!resp->bodyFile_->open(QIODevice::ReadOnly)) {
      return Unexpected(errorf("open {}: {}", pathToUtf8(request.bodyFile),
                               resp->bodyFile_->errorString().toStdString()));
    }
    // Qt sends from the device's position on.
    if (!resp->bodyFile_->seek(request.bodyOffset)) {
      return Unexpected(errorf("seek {}: {}", pathToUtf8(request.bodyFile),
                               resp->bodyFile_->errorString().toStdString()));
    }
    req.setHeader(QNetworkRequest::ContentLengthHeader, QVariant::fromValue(request.bodySize));
    resp->reply_ = resp->manager_->sendCustomRequest(req, verb, resp->bodyFile_.get());
  } else if (request.method == "GET") {
    resp->reply_ = resp->manager_->get(req);
  } else {
    resp->reply_ =
        resp->manager_->sendCustomRequest(req, verb, QByteArray::fromStdString(request.body));
  }
  QNetworkReply* reply = resp->reply_;
  // The plain pointer stays good when the unique_ptr is returned, as the object itself does not
  // move. The counts kept here let transportError recognize a cut body; taking over the final (0,
  // 0) would erase them.
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                   [r = resp.get(), sent = request.onBodySent](qint64 done, qint64 total) {
                     if (total <= 0) {  // Qt ends with (0, 0)
                       return;
                     }
                     r->bodySent_ = done;
                     r->bodyTotal_ = total;
                     if (sent) {
                       sent(done);
                     }
                   });
  // The cancel arrives on any thread; the abort must happen on the reply's own.
  resp->onCancel_ = ctx.onCancel([reply] {
    // Queued, so it runs in the event loop of the reply's thread; Qt drops the call if the reply
    // is destroyed before that.
    QMetaObject::invokeMethod(reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
  });

  // With redirects followed, a 302 keeps the wait going until the next status replaces it. 304 is
  // no redirect but a final answer.
  resp->waitFor([reply, follow = request.followRedirects] {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      return false;
    }
    const int code = status.toInt();
    return !follow || code < 300 || code >= 400 || code == 304;  // redirects are followed
  });
  if (ctx.done() || !reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
    return Unexpected(resp->transportError());
  }
  return resp;
}

// Only 200 passes; other successes such as 204 or 206 are errors here.
Result<std::unique_ptr<HttpResponse>> httpGet(const Context& ctx, const std::string& url) {
  auto resp = httpSend(ctx, HttpRequest{.method = "GET", .url = url});
  if (!resp) {
    return resp;
  }
  if ((*resp)->status() != 200) {
    return Unexpected(errorf("GET {}: {}", url, (*resp)->statusText()));
  }
  return resp;
}

// Blocks until at least one byte is there and may return fewer than capacity; 0 means the body has
// ended.
Result<size_t> HttpResponse::read(char* buffer, size_t capacity) {
  waitFor([this] { return reply_->bytesAvailable() > 0; });
  if (ctx_.done()) {
    return Unexpected(transportError());
  }
  // Bytes already received are handed out before a reply error is looked at; the error shows in a
  // later call, once the buffer is empty.
  if (reply_->bytesAvailable() > 0) {
    const qint64 n = reply_->read(buffer, static_cast<qint64>(capacity));
    if (n < 0) {
      return Unexpected(transportError());
    }
    return static_cast<size_t>(n);
  }
  // Qt reports an error status as a reply error too; after a status line that is an answer.
  const int err = reply_->error();
  // A 404 sets an error from the first range, so its body ends normally with 0. A connection lost
  // in the middle of a body is in none of these and stays an error, whatever the status was.
  const bool statusError =
      status() >= 300 &&
      ((err >= QNetworkReply::ContentAccessDenied && err <= QNetworkReply::UnknownContentError) ||
       (err >= QNetworkReply::InternalServerError && err <= QNetworkReply::UnknownServerError) ||
       err == QNetworkReply::ProtocolInvalidOperationError ||
       err == QNetworkReply::ProtocolUnknownError);
  if (err != QNetworkReply::NoError && !statusError) {
    return Unexpected(transportError());
  }
  return size_t{0};
}

// Stops at the limit without an error, so a result of exactly that size may be only the start of
// the body.
Result<std::string> readBody(HttpResponse& response, uint64_t limit) {
  std::string body;
  char buf[64 * 1024];
  while (body.size() < limit) {
    // Never asks for more than the limit still allows: with a limit of 100000, after a full first
    // 65536 bytes it asks for 34464. It is never 0 inside the loop, so a read of 0 can only mean
    // the end.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, limit - body.size()));
    ASSIGN_OR_RETURN(auto n, response.read(buf, want));
    if (n == 0) {
      break;
    }
    body.append(buf, n);
  }
  return body;
}

// Fields keep their order and duplicates stay: the pair "q" and "a b&c" becomes "q=a+b%26c".
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  auto escape = [](const std::string& s) {
    std::string out;
    // Unsigned, so that bytes above 0x7F come out as two hex digits and not as a negative number;
    // text in UTF-8 is escaped byte by byte.
    for (unsigned char c : s) {
      if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
          c == '_' || c == '.' || c == '~') {
        out += static_cast<char>(c);
      } else if (c == ' ') {
        out += '+';
      } else {
        out += fmt::format("%{:02X}", c);
      }
    }
    return out;
  };
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) {
      out += '&';
    }
    out += escape(key) + "=" + escape(value);
  }
  return out;
}

}  // namespace vantrel
