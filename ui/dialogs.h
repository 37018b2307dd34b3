#pragma once

#include <QString>

class QWidget;

namespace vantrel {

// Every question the window asks the user goes through here, so that tests can answer.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual void error(QWidget* parent, const QString& text) = 0;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  // True when the user confirms.
  virtual bool confirm(QWidget* parent, const QString& title, const QString& text,
                       const QString& confirmText = {}, const QString& dismissText = {}) = 0;
  // The chosen path, or empty when the user cancels.
  virtual QString openFile(QWidget* parent, const QString& title, const QString& filter) = 0;
  virtual QString openFolder(QWidget* parent, const QString& title) = 0;
};

// The real dialogs of the platform.
class QtDialogs : public Dialogs {
 public:
  void error(QWidget* parent, const QString& text) override;
  void information(QWidget* parent, const QString& title, const QString& text) override;
  bool confirm(QWidget* parent, const QString& title, const QString& text,
               const QString& confirmText, const QString& dismissText) override;
  QString openFile(QWidget* parent, const QString& title, const QString& filter) override;
  QString openFolder(QWidget* parent, const QString& title) override;
};

}  // namespace vantrel
