#pragma once

#include <QStringList>
#include <QWidget>

class QPlainTextEdit;

namespace vantrel {

class AppController;
class Dialogs;

// The Log tab: the newest log lines, and a button that opens the log file.
class LogPane : public QWidget {
  Q_OBJECT

 public:
  LogPane(AppController& controller, Dialogs& dialogs, QWidget* parent = nullptr);

 public slots:
  // Adds what is new since the last call, keeping the user's selection; follows the newest line
  // unless the user has scrolled up.
  void showLines(const QStringList& lines);

 private:
  QPlainTextEdit* text_;
  QStringList shown_;
};

}  // namespace vantrel
