#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

namespace vantrel {

class AppController;
class Dialogs;

// The Log tab: the newest log lines, and a button that opens the log file.
class LogPane : public QWidget {
  Q_OBJECT

 public:
  LogPane(AppController& controller, Dialogs& dialogs, QWidget* parent = nullptr);

 public slots:
  // Replaces the whole text; the scroll position is the user's.
  void showLines(const QStringList& lines);

 private:
  QLabel* text_;
};

}  // namespace vantrel
