#include "ui/single_instance.h"

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

#include "app/build_info.h"

namespace vantrel {

QString instanceName(const QString& configFolder) {
  const QByteArray hash =
      QCryptographicHash::hash(configFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  return QString::fromLatin1(appId) + QLatin1Char('-') + QString::fromLatin1(hash);
}

SingleInstance::SingleInstance(QString name, const QString& lockFolder)
    : name_(std::move(name)),
      lock_(std::make_unique<QLockFile>(lockFolder + QStringLiteral("/") + name_ +
                                        QStringLiteral(".lock"))) {
  lock_->setStaleLockTime(0);  // only a lock whose copy is gone is stale
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
  return lock_->isLocked() || lock_->tryLock(0);
}

bool SingleInstance::askRunningToShow() {
  QLocalSocket socket;
  // A poll with a pause: the running copy may be between claiming and listening.
  constexpr int tries = 10;
  for (int i = 0; i < tries; ++i) {
    socket.connectToServer(name_);
    if (socket.waitForConnected(1000)) {
      break;
    }
    QThread::msleep(200);
  }
  if (socket.state() != QLocalSocket::ConnectedState) {
    return false;
  }
  socket.write("show\n");
  socket.flush();
  socket.waitForBytesWritten(1000);
  socket.disconnectFromServer();
  return true;
}

bool SingleInstance::listen(const std::function<void()>& onShow) {
  server_ = new QLocalServer(this);
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(name_)) {
    // A socket left by a copy that crashed: this copy holds the lock, so nobody else uses it.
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
