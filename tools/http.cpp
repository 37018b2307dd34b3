#include "tools/http.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

#include <algorithm>

namespace vantrel {

HttpResponse::~HttpResponse() {
  onCancel_.reset();
  if (reply_ != nullptr && reply_->isRunning()) {
    reply_->abort();
  }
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
  const std::string prefix = fmt::format("Get {}", quoted(url_));
  if (auto err = ctx_.err()) {
    return wrapf(*err, "{}: {}", prefix, *err);
  }
  std::string reason = reply_->errorString().toStdString();
  if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z') {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return errorf("{}: {}", prefix, reason);
}

Result<std::unique_ptr<HttpResponse>> httpGet(const Context& ctx, const std::string& url) {
  const QUrl qurl(QString::fromStdString(url), QUrl::StrictMode);
  if (!qurl.isValid() || qurl.scheme().isEmpty()) {
    return Unexpected(errorf("parse {}: invalid URL", quoted(url)));
  }
  std::unique_ptr<HttpResponse> resp(new HttpResponse());
  resp->ctx_ = ctx;
  resp->url_ = url;
  if (ctx.done()) {
    return Unexpected(resp->transportError());
  }
  resp->manager_ = std::make_unique<QNetworkAccessManager>();
  QNetworkRequest request(qurl);
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  resp->reply_ = resp->manager_->get(request);
  QNetworkReply* reply = resp->reply_;
  // The cancel arrives on any thread; the abort must happen on the reply's own.
  resp->onCancel_ = ctx.onCancel([reply] {
    QMetaObject::invokeMethod(
        reply, [reply] { reply->abort(); }, Qt::QueuedConnection);
  });

  auto headersIn = [reply] {
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
      return false;
    }
    const int code = status.toInt();
    return code < 300 || code >= 400;  // redirects are followed, not answered
  };
  resp->waitFor(headersIn);

  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (ctx.done() || !status.isValid()) {
    return Unexpected(resp->transportError());
  }
  if (status.toInt() != 200) {
    const std::string reason =
        reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString().toStdString();
    return Unexpected(errorf("GET {}: {} {}", url, status.toInt(), reason));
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
  if (reply_->error() != QNetworkReply::NoError) {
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

}  // namespace vantrel
