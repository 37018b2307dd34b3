#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/context.h"
#include "app/error.h"
#include "app/fs.h"

class QNetworkAccessManager;
class QNetworkReply;
class QFile;

namespace vantrel {

// How long a request may go without progress (a byte sent or received, or the answer's head)
// before it fails, so that a peer that stops reading or answering cannot hold a run for good.
struct HttpLimits {
  std::chrono::milliseconds request{std::chrono::seconds(30)};
  // For a request whose body streams from a file: a large upload may pause longer.
  std::chrono::milliseconds fileBody{std::chrono::seconds(60)};
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers{};
  std::string body{};
  // When set, the body is streamed from this file instead, `bodySize` bytes of it from
  // `bodyOffset` on. A connection that drops while it is sent is an error; it is never sent
  // again from the start behind the caller's back.
  fs::path bodyFile{};
  int64_t bodySize = 0;
  // Off: a redirect status is the answer, with its body (a 308 "resume" is no redirect).
  bool followRedirects = true;
  int64_t bodyOffset = 0;
  // Told how many bytes of the body have gone out so far, on the sending thread.
  std::function<void(int64_t sent)> onBodySent{};
  HttpLimits limits{};
};

// An answer whose body is read as it arrives. Threading: it lives on the thread that sent the
// request; reading blocks that thread (it runs its own event loop) and ends early when the
// context ends or the request's time limit passes without progress. Redirects are followed.
class HttpResponse {
 public:
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  int status() const;
  // The status code with its standard reason text ("404 Not Found"), whatever phrase the
  // server sent; HTTP/2 sends none.
  std::string statusText() const;
  // The value of a header of the answer, empty when it has none.
  std::string header(const std::string& name) const;
  // Up to `capacity` bytes of the body; 0 at its end.
  Result<size_t> read(char* buffer, size_t capacity);

 private:
  friend Result<std::unique_ptr<HttpResponse>> httpSend(const Context& ctx,
                                                        const HttpRequest& request);
  HttpResponse() = default;
  template <class Pred>
  void waitFor(Pred ready);
  Error transportError() const;

  Context ctx_;
  std::string method_;
  std::string url_;
  std::unique_ptr<QNetworkAccessManager> manager_;
  std::unique_ptr<QFile> bodyFile_;
  QNetworkReply* reply_ = nullptr;  // owned by manager_
  int64_t bodySent_ = 0;            // as Qt last reported it
  int64_t bodyTotal_ = 0;
  std::chrono::milliseconds idleLimit_{};
  bool timedOut_ = false;  // the limit passed without progress and the reply was aborted
  CancelRegistration onCancel_;
};

// Sends the request and waits for the answer's status line and headers. Errors are transport
// errors only ("Post "<url>": <reason>", wrapping the context's error when it ended); any
// status is an answer.
Result<std::unique_ptr<HttpResponse>> httpSend(const Context& ctx, const HttpRequest& request);

// GET `url`; an open response when the status is 200, else "GET <url>: <status text>".
Result<std::unique_ptr<HttpResponse>> httpGet(const Context& ctx, const std::string& url);

// Reads a body, at most `limit` bytes of it; the rest is ignored.
Result<std::string> readBody(HttpResponse& response, uint64_t limit);

// application/x-www-form-urlencoded, the keys in the order given.
std::string formEncode(const std::vector<std::pair<std::string, std::string>>& fields);

}  // namespace vantrel
