#pragma once

#include <QCoreApplication>
#include <QString>

class QUrl;
class QWidget;

namespace vantrel {

// Everything the window asks of the user or the desktop goes through here, so that tests can
// answer for both.
class Dialogs {
  Q_DECLARE_TR_FUNCTIONS(Dialogs)

 public:
  // The answer Enter gives: the one that loses nothing.
  enum class Choice { confirm, dismiss };

  virtual ~Dialogs() = default;
  virtual void error(QWidget* parent, const QString& text) = 0;
  virtual void information(QWidget* parent, const QString& title, const QString& text) = 0;
  // A short message with a long text (a tool's output) to read and copy below it.
  virtual void details(QWidget* parent, const QString& title, const QString& text,
                       const QString& details) = 0;
  // True when the user confirms.
  virtual bool confirm(QWidget* parent, const QString& title, const QString& text,
                       const QString& confirmText = {}, const QString& dismissText = {},
                       Choice byDefault = Choice::dismiss) = 0;
  // The chosen path, or empty when the user cancels; the dialog starts in `folder`.
  virtual QString openFile(QWidget* parent, const QString& title, const QString& filter,
                           const QString& folder = {}) = 0;
  virtual QString openFolder(QWidget* parent, const QString& title) = 0;
  // Opens a link or a local file in the system's default handler; false when that failed.
  virtual bool openUrl(const QUrl& url) = 0;

  // Opens a file or folder in the system's default handler, or says why it could not.
  void openPath(QWidget* parent, const QString& path);
};

// The real dialogs of the platform.
class QtDialogs : public Dialogs {
  Q_DECLARE_TR_FUNCTIONS(Dialogs)  // one context for the texts of both

 public:
  void error(QWidget* parent, const QString& text) override;
  void information(QWidget* parent, const QString& title, const QString& text) override;
  void details(QWidget* parent, const QString& title, const QString& text,
               const QString& details) override;
  bool confirm(QWidget* parent, const QString& title, const QString& text,
               const QString& confirmText, const QString& dismissText, Choice byDefault) override;
  QString openFile(QWidget* parent, const QString& title, const QString& filter,
                   const QString& folder) override;
  QString openFolder(QWidget* parent, const QString& title) override;
  bool openUrl(const QUrl& url) override;
};

}  // namespace vantrel
