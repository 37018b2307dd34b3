#pragma once

#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

#include "app/config_store.h"
#include "app/logger.h"
#include "controller/controller_feature.h"
#include "youtube/youtube_client.h"

namespace vantrel {

// How long a YouTube sign-in may wait for the browser.
inline constexpr std::chrono::minutes youTubeSignInLimit{5};

// The YouTube sign-in in the browser, one at a time.
//
// Threading: see ControllerFeature; the URL opener is called and every signal emitted on this
// object's thread.
class YouTubeSignIn : public ControllerFeature {
  Q_OBJECT

 public:
  using ClientFactory = std::function<std::unique_ptr<YouTubeClient>(const Config&)>;

  // `make` gives the client a sign-in talks to, from the settings of the moment.
  YouTubeSignIn(std::shared_ptr<ConfigStore> store, std::shared_ptr<Logger> logger,
                ClientFactory make, QObject* parent = nullptr);

  // How the consent page is opened in the browser.
  void setUrlOpener(std::function<bool(const QUrl&)> open);
  // How the sign-in reaches Google; tests point it at a loopback server.
  void setClientFactory(ClientFactory make);
  // Signs in, giving up after youTubeSignInLimit; nothing while a sign-in waits.
  void start();
  void cancel();
  bool signingIn() const;

 signals:
  // The sign-in waits for the user in the browser at `link`.
  void waiting(const QUrl& link);
  void connected();
  void failed(const QString& error);
  void cancelled();

 private:
  std::shared_ptr<ConfigStore> store_;
  std::shared_ptr<Logger> logger_;
  std::function<bool(const QUrl&)> openUrl_;
  ClientFactory newClient_;
  bool signingIn_ = false;
  CancelFunc cancel_;
};

}  // namespace vantrel
