#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/context.h"
#include "app/error.h"

class QNetworkAccessManager;
class QNetworkReply;

namespace vantrel {

// An open answer with status 200 whose body is read as it arrives. Lives on the thread that
// opened it; reading blocks that thread (it runs its own event loop) and ends early when the
// context ends. Redirects are followed; there is no time limit but the context's.
class HttpResponse {
 public:
  ~HttpResponse();
  HttpResponse(const HttpResponse&) = delete;
  HttpResponse& operator=(const HttpResponse&) = delete;

  // Up to `capacity` bytes of the body; 0 at its end.
  Result<size_t> read(char* buffer, size_t capacity);

 private:
  friend Result<std::unique_ptr<HttpResponse>> httpGet(const Context& ctx, const std::string& url);
  HttpResponse() = default;
  // Runs the event loop until `ready` holds, the answer is complete or the context ends.
  template <class Pred>
  void waitFor(Pred ready);
  Error transportError() const;

  Context ctx_;
  std::string url_;
  std::unique_ptr<QNetworkAccessManager> manager_;
  QNetworkReply* reply_ = nullptr;  // owned by manager_
  CancelRegistration onCancel_;
};

// GET `url`; an open response when the status is 200, else "GET <url>: <status text>".
Result<std::unique_ptr<HttpResponse>> httpGet(const Context& ctx, const std::string& url);

// Reads a whole body, at most `limit` bytes of it; the rest is ignored.
Result<std::string> readBody(HttpResponse& response, uint64_t limit);

}  // namespace vantrel
