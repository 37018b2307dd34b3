#include "controller/youtube_sign_in.h"

#include <condition_variable>
#include <mutex>
#include <optional>

#include "app/text.h"
#include "controller/qt_text.h"

namespace vantrel {

namespace {

// Whether the browser opened, handed from the owner's thread to the waiting task.
class BrowserAnswer {
 public:
  void give(bool opened) {
    {
      std::lock_guard lock(mu_);
      opened_ = opened;
    }
    cv_.notify_all();
  }
  // The answer; none when `ctx` ended first.
  std::optional<bool> await(const Context& ctx) {
    std::unique_lock lock(mu_);
    if (!ctx.waitUntil(lock, cv_, [&] { return opened_.has_value(); })) {
      return std::nullopt;
    }
    return opened_;
  }

 private:
  std::mutex mu_;
  std::condition_variable_any cv_;
  std::optional<bool> opened_;
};

// The owner is asked to open `link` and to answer whether the browser opened.
struct BrowserRequest {
  QUrl link;
  std::shared_ptr<BrowserAnswer> answer;
};

// The browser for a sign-in task. A browser that does not open is no failure: the user can
// still copy the link into one.
UrlOpener browserFor(const Context& ctx, const Report<BrowserRequest>& ask, const LogFunc& log) {
  return [ctx, ask, log](const std::string& link) -> Result<void> {
    const QUrl url(qs(link), QUrl::StrictMode);
    if (!url.isValid()) {
      return Unexpected(errorf("parse {}: {}", quoted(link), url.errorString().toStdString()));
    }
    auto answer = std::make_shared<BrowserAnswer>();
    ask({url, answer});
    const auto opened = answer->await(ctx);
    if (!opened) {
      return Unexpected(ctx.err().value_or(errCanceled));
    }
    if (!*opened) {
      log("sign-in: the browser could not be opened; waiting for the sign-in link to be used");
    }
    return {};
  };
}

Result<void> signIn(const Context& ctx, const Report<BrowserRequest>& ask, const Config& cfg,
                    const YouTubeSignIn::ClientFactory& make, const LogFunc& log) {
  auto [limited, release] = Context::withTimeout(ctx, youTubeSignInLimit);
  auto signedIn = make(cfg)->authorize(limited, browserFor(limited, ask, log));
  release();
  log(signedIn ? std::string("signed in to YouTube")
      : is(signedIn.error(), errCanceled)
          ? std::string("YouTube sign-in cancelled")
          : fmt::format("YouTube sign-in failed: {}", signedIn.error()));
  return signedIn;
}

}  // namespace

YouTubeSignIn::YouTubeSignIn(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
                             ClientFactory make, QObject* parent)
    : ControllerFeature(parent),
      store_(std::move(store)),
      logger_(std::move(logger)),
      newClient_(std::move(make)) {}

void YouTubeSignIn::setUrlOpener(std::function<bool(const QUrl&)> open) {
  assertOnThread();
  openUrl_ = std::move(open);
}

void YouTubeSignIn::setClientFactory(ClientFactory make) {
  assertOnThread();
  newClient_ = std::move(make);
}

void YouTubeSignIn::start() {
  assertOnThread();
  if (signingIn_) {
    return;
  }
  signingIn_ = true;
  logger_->log("signing in to YouTube in the browser");
  cancel_ = runReportingTask<BrowserRequest>(
      &signIn,
      // The link goes to the window first, so that it can be copied when no browser opens.
      [this](const BrowserRequest& request) {
        emit waiting(request.link);
        request.answer->give(openUrl_ && openUrl_(request.link));
      },
      [this](const Result<void>& signedIn) {
        signingIn_ = false;
        cancel_ = nullptr;
        if (signedIn) {
          emit connected();
        } else if (is(signedIn.error(), errCanceled)) {
          emit cancelled();
        } else {
          emit failed(errorText(signedIn.error()));
        }
      },
      store_->get(), newClient_, logTo(logger_));
}

void YouTubeSignIn::cancel() {
  assertOnThread();
  if (cancel_) {
    cancel_();
  }
}

bool YouTubeSignIn::signingIn() const {
  assertOnThread();
  return signingIn_;
}

}  // namespace vantrel
