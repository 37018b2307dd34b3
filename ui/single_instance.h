#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;
class QLockFile;

namespace vantrel {

// One Vantrel per user: a second start asks the first to show its window and ends. Which copy
// runs is decided by a lock file in `lockFolder`, so that two copies started at the same moment
// cannot both take the socket. A peer of another user is neither told nor obeyed.
//
// Threading: UI thread only.
class SingleInstance : public QObject {
 public:
  SingleInstance(QString name, const QString& lockFolder);
  ~SingleInstance() override;
  // True when this copy is the running one; it stays so until it ends. A lock left by a copy
  // that died is taken over, also when that copy's process number is now this one's.
  bool claim();
  // True when the running copy answers; it has been asked to show its window. It is given a
  // moment, since it may have claimed its place and not yet be listening.
  bool askRunningToShow();
  // Listens for later starts, once claim() is true; `onShow` runs on the UI thread when one asks.
  bool listen(const std::function<void()>& onShow);

 private:
  QString name_;
  std::unique_ptr<QLockFile> lock_;
  QLocalServer* server_ = nullptr;
};

// The name for this user's settings folder, so that two users never meet: a path in the user's
// runtime folder ($XDG_RUNTIME_DIR) where there is one, else a bare name that the system places.
QString instanceName(const QString& configFolder);

}  // namespace vantrel
