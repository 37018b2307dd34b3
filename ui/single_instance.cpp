#include "ui/single_instance.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>
#include <QSysInfo>
#include <QThread>

#if defined(Q_OS_UNIX)
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "app/build_info.h"

namespace vantrel {

namespace {

// The user's own runtime folder, when there is one that Qt finds safe (owned by the user, mode
// 0700); empty otherwise.
QString runtimeFolder() {
#if defined(Q_OS_UNIX) && !defined(Q_OS_MACOS)
  const QString given = qEnvironmentVariable("XDG_RUNTIME_DIR");
  // Asked only when set: without it Qt would make a folder of its own in /tmp.
  if (!given.isEmpty() &&
      QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)) == QDir(given)) {
    return QDir(given).absolutePath();
  }
#endif
  return {};
}

// True when the other end of a local socket runs as this user. Where the socket sits in a
// shared folder, another user could have put one there first, or could knock.
bool peerIsThisUser([[maybe_unused]] qintptr descriptor) {
#if defined(Q_OS_LINUX)
  ucred peer{};
  socklen_t size = sizeof(peer);
  return getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
         peer.uid == geteuid();
#elif defined(Q_OS_UNIX)
  uid_t uid = 0;
  gid_t gid = 0;
  return getpeereid(static_cast<int>(descriptor), &uid, &gid) == 0 && uid == geteuid();
#else
  return true;  // a named pipe: its access list admits this user only
#endif
}

}  // namespace

QString instanceName(const QString& configFolder) {
  const QByteArray hash =
      QCryptographicHash::hash(configFolder.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
  const QString name = QString::fromLatin1(appId) + QLatin1Char('-') + QString::fromLatin1(hash);
  // A bare name lands in the system's temporary folder, which every user shares.
  const QString runtime = runtimeFolder();
  return runtime.isEmpty() ? name : runtime + QLatin1Char('/') + name;
}

SingleInstance::SingleInstance(QString name, const QString& lockFolder)
    : name_(std::move(name)),
      lock_(std::make_unique<QLockFile>(lockFolder + QStringLiteral("/") +
                                        QFileInfo(name_).fileName() + QStringLiteral(".lock"))) {
  lock_->setStaleLockTime(0);  // only a lock whose copy is gone is stale
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::claim() {
  if (lock_->isLocked() || lock_->tryLock(0)) {
    return true;
  }
  // Qt takes a lock that names this very process as held by a live copy. A copy that died may
  // have had this number: after a restart numbers come round again, often in the same order.
  // Removal fails while another copy still holds the file. Windows writes the host name in
  // capitals and reports it in small letters.
  qint64 pid = 0;
  QString host;
  QString app;
  if (lock_->error() == QLockFile::LockFailedError && lock_->getLockInfo(&pid, &host, &app) &&
      pid == QCoreApplication::applicationPid() &&
      (host.isEmpty() || host.compare(QSysInfo::machineHostName(), Qt::CaseInsensitive) == 0)) {
    return lock_->removeStaleLockFile() && lock_->tryLock(0);
  }
  return false;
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
  if (socket.state() != QLocalSocket::ConnectedState ||
      !peerIsThisUser(socket.socketDescriptor())) {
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
      if (!peerIsThisUser(socket->socketDescriptor())) {
        socket->abort();
        socket->deleteLater();
        continue;
      }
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
