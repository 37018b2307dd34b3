#pragma once

#include <QWidget>

class QLineEdit;
class QPushButton;

namespace vantrel {

class Dialogs;

// An entry with a browse button at its right: the file or folder picked becomes its text.
class PathPicker : public QWidget {
  Q_OBJECT

 public:
  // A video file opens the dialog in the entry's folder, or else the user's Videos folder,
  // and lists video files first.
  enum class Kind { file, video, folder };
  // Takes `entry` in; the button is named after it with "Browse" appended.
  PathPicker(QLineEdit* entry, Kind kind, Dialogs& dialogs, QWidget* parent = nullptr);
  QLineEdit* entry() const { return entry_; }
  // The accessible name of the icon-only button, "Browse" until set.
  void setBrowseName(const QString& name);

 signals:
  // A path was picked and is in the entry; cancelling the picker changes nothing.
  void picked();

 private:
  QString choose();
  void browse();

  QLineEdit* entry_;
  QPushButton* button_ = nullptr;
  Kind kind_;
  Dialogs& dialogs_;
};

}  // namespace vantrel
