#pragma once

#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;

namespace vantrel {

// One Vantrel per user: a second start asks the first to show its window and ends.
class SingleInstance : public QObject {
 public:
  explicit SingleInstance(QString name);
  ~SingleInstance() override;
  // True when another copy answers; it has been asked to show its window.
  bool askRunningToShow();
  // Becomes the running copy; `onShow` runs on the UI thread when a later start asks.
  bool listen(std::function<void()> onShow);

 private:
  QString name_;
  QLocalServer* server_ = nullptr;
};

// The name for this user's settings folder, so that two users never meet.
QString instanceName(const QString& configFolder);

}  // namespace vantrel
