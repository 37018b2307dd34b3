#pragma once

#include <QLineEdit>

namespace vantrel {

// A text entry of the Settings pane: Enter and leaving the field both ask to save.
class SavingEntry : public QLineEdit {
  Q_OBJECT

 public:
  explicit SavingEntry(QWidget* parent = nullptr);

 signals:
  void saveRequested();

 protected:
  void focusOutEvent(QFocusEvent* event) override;
};

}  // namespace vantrel
