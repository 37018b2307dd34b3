#include "tools/http.h"

#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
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

HttpResponse::~HttpResponse() {
  onCancel_.reset();
  if (reply_ != nullptr && reply_->isRunning()) {
    reply_->abort();
  }
}

int HttpResponse::status() const {
  return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

std::string HttpResponse::reason() const {
  return reply_->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
}

std::string HttpResponse::header(const std::string& name) const {
  return reply_->rawHeader(QByteArray::fromStdString(name)).toStdString();
}

template <class Pred>
void HttpResponse::waitFor(Pred ready) {
  if (ready() || reply_->isFinished() || ctx_.done()) {
    return;
  }
  QEventLoop loop;
  auto check = [&] {
    if (ready() || reply_->isFinished() || ctx_.done()) {
      loop.quit();
    }
  };
  QObject::connect(reply_, &QNetworkReply::metaDataChanged, &loop, check);
  QObject::connect(reply_, &QNetworkReply::readyRead, &loop, check);
  QObject::connect(reply_, &QNetworkReply::finished, &loop, check);
  loop.exec();
}

Error HttpResponse::transportError() const {
  std::string method = method_;
  std::transform(method.begin() + (method.empty() ? 0 : 1), method.end(),
                 method.begin() + (method.empty() ? 0 : 1), [](char c) {
                   return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
                 });
  const std::string prefix = fmt::format("{} {}", method, quoted(url_));
  if (auto err = ctx_.err()) {
    return wrapf(*err, "{}: {}", prefix, *err);
  }
  if (reply_ != nullptr && reply_->error() == QNetworkReply::ContentReSendError) {
    return errorf("{}: the connection closed while the body was sent", prefix);
  }
  return errorf("{}: {}", prefix,
                lowerFirst(reply_ != nullptr ? reply_->errorString().toStdString() : ""));
}

Result<std::unique_ptr<HttpResponse>> httpSend(const Context& ctx, const HttpRequest& request) {
  const QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty()) {
    return Unexpected(errorf("parse {}: invalid URL", quoted(request.url)));
  }
  std::unique_ptr<HttpResponse> resp(new HttpResponse());
  resp->ctx_ = ctx;
  resp->method_ = request.method;
  resp->url_ = request.url;
  if (ctx.done()) {
    return Unexpected(resp->transportError());
  }
  QNetworkRequest req(url);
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
  if (request.onBodySent) {
    QObject::connect(reply, &QNetworkReply::uploadProgress, reply,
                     [sent = request.onBodySent](qint64 done, qint64 total) {
                       if (total > 0) {  // Qt ends with (0, 0)
                         sent(done);
                       }
                     });
  }
  // The cancel arrives on any thread; the abort must happen on the reply's own.
  resp->onCancel_ = ctx.onCancel([reply] {
    QMetaObject::invokeMethod(
        reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
  });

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

Result<std::unique_ptr<HttpResponse>> httpGet(const Context& ctx, const std::string& url) {
  auto resp = httpSend(ctx, HttpRequest{.method = "GET", .url = url});
  if (!resp) {
    return resp;
  }
  if ((*resp)->status() != 200) {
    return Unexpected(errorf("GET {}: {} {}", url, (*resp)->status(), (*resp)->reason()));
  }
  return resp;
}

Result<size_t> HttpResponse::read(char* buffer, size_t capacity) {
  waitFor([this] { return reply_->bytesAvailable() > 0; });
  if (ctx_.done()) {
    return Unexpected(transportError());
  }
  if (reply_->bytesAvailable() > 0) {
    const qint64 n = reply_->read(buffer, static_cast<qint64>(capacity));
    if (n < 0) {
      return Unexpected(transportError());
    }
    return static_cast<size_t>(n);
  }
  // Qt reports an error status as a reply error too; after a status line that is an answer.
  const int err = reply_->error();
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

Result<std::string> readBody(HttpResponse& response, uint64_t limit) {
  std::string body;
  char buf[64 * 1024];
  while (body.size() < limit) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, limit - body.size()));
    auto n = response.read(buf, want);
    if (!n) {
      return Unexpected(n.error());
    }
    if (*n == 0) {
      break;
    }
    body.append(buf, *n);
  }
  return body;
}

std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields) {
  auto escape = [](const std::string& s) {
    std::string out;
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
