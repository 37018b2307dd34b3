#include "ui/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

#include "app/build_info.h"

namespace vantrel {

QString instanceName(const QString& configFolder) {
  const QByteArray hash =
      QCryptographicHash::hash(configFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return QString::fromLatin1(appId) + QLatin1Char('-') + QString::fromLatin1(hash);
}

SingleInstance::SingleInstance(QString name) : name_(std::move(name)) {}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::askRunningToShow() {
  QLocalSocket socket;
  socket.connectToServer(name_);
  if (!socket.waitForConnected(1000)) {
    return false;
  }
  socket.write("show\n");
  socket.flush();
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::listen(std::function<void()> onShow) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) {
    // A socket left by a copy that crashed: nobody answered on it, so take it over.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_)) {
      return false;
    }
  }
  QObject::connect(server_, &QLocalServer::newConnection, this, [this, onShow] {
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
      QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, onShow] {
        if (socket->readAll().contains("show")) {
          onShow();
        }
      });
      QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
  });
  return true;
}

}  // namespace vantrel
