#pragma once

#include <QObject>
#include <QSettings>
#include <QString>

class QWidget;

namespace vantrel {

// Remembers where a window stood and how big it was, in an INI file of its own (so that
// config.json keeps its keys), and puts the window back there when it is made.
//
// Threading: the GUI thread only, as the window.
class WindowPlace : public QObject {
  Q_OBJECT

 public:
  // Restores `window`'s size and position from `file`, if it holds them, and writes them there
  // whenever the window is moved, resized, hidden or closed. A child of the window.
  WindowPlace(QWidget& window, const QString& file);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  QSettings file_;
};

}  // namespace vantrel
