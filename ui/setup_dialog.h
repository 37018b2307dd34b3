#pragma once

#include <QDialog>

#include "ui/theme.h"

class QHBoxLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace vantrel {

// A small question over the window: a text, a control to answer with, and buttons of its own.
// A button that closes closes the dialog before its clicked() reaches anyone else.
class SetupDialog : public QDialog {
  Q_OBJECT

 public:
  SetupDialog(const char* name, const QString& title, const QString& text, QWidget* parent);
  void addControl(QWidget* control);
  // A labelled row: `label` names `entry`, which `control` holds, for the eye and for assistive
  // tools; `hint` becomes its description.
  void addField(const QString& label, QWidget* control, QWidget* entry, const QString& hint);
  QPushButton* addButton(const char* name, const QString& text, Importance importance,
                         bool closes = true);
  // Says what the dialog waits for, with its controls and buttons disabled until it closes.
  void showBusy(const QString& text);
  // Says why the answer was not taken; the dialog stays open for another.
  void showError(const QString& text);

 private:
  QLabel* busy_;
  QLabel* error_;
  QVBoxLayout* body_;
  QHBoxLayout* buttons_;
};

}  // namespace vantrel
