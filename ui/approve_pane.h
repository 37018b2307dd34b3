#pragma once

#include <QWidget>

#include <optional>

class QLabel;
class QLineEdit;

namespace vantrel {

class AppController;
class Dialogs;
class ScaledImage;
struct AppStatus;

// The Approve tab (dev mode): the detected start of the stream with a preview frame; the user
// may move the cut and approves it.
class ApprovePane : public QWidget {
  Q_OBJECT

 public:
  ApprovePane(AppController& controller, Dialogs& dialogs, QWidget* parent = nullptr);

 public slots:
  // The pending cut, or the idle text. What the user typed is never overwritten.
  void showStatus(const vantrel::AppStatus& status);

 private:
  std::optional<double> typedTime();
  void previewAt();
  void approve();

  AppController& controller_;
  Dialogs& dialogs_;
  QLabel* info_;
  QLineEdit* time_;
  ScaledImage* preview_;
  double pendingDuration_ = 0;  // of the VOD whose cut waits; 0 when unknown
};

}  // namespace vantrel
