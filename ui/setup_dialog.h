#pragma once

#include <QDialog>

#include "ui/theme.h"

class QHBoxLayout;
class QPushButton;
class QVBoxLayout;

namespace vantrel {

// A small question over the window: a text, a control to answer with, and buttons of its own.
// Every button closes the dialog before its clicked() reaches anyone else.
class SetupDialog : public QDialog {
  Q_OBJECT

 public:
  SetupDialog(const char* name, const QString& title, const QString& text, QWidget* parent);
  void addControl(QWidget* control);
  QPushButton* addButton(const char* name, const QString& text, Importance importance);

 private:
  QVBoxLayout* body_;
  QHBoxLayout* buttons_;
};

}  // namespace vantrel
