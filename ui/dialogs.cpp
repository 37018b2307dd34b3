/*
 * Shows message boxes and file pickers that block until they are answered, so that callers get the
 * answer as a return value, and hands links to the desktop. openPath belongs to the base class and
 * works only through its virtual methods, so each implementation of Dialogs shares it.
 */
#include "ui/dialogs.h"

#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace vantrel {

void QtDialogs::error(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, tr("Error"), text);
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

void QtDialogs::details(QWidget* parent, const QString& title, const QString& text,
                        const QString& details) {
  QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Close, parent);
  // Setting the text makes Qt add the button that unfolds it, with the action role the loop looks
  // for, so this has to come first.
  box.setDetailedText(details);
  // Shown at once: the details are what the user asked for.
  for (QAbstractButton* button : box.buttons()) {
    if (box.buttonRole(button) == QMessageBox::ActionRole) {
      button->click();
    }
  }
  box.exec();
}

bool QtDialogs::confirm(QWidget* parent, const QString& title, const QString& text,
                        const QString& confirmText, const QString& dismissText, Choice byDefault) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  QPushButton* yes =
      box.addButton(confirmText.isEmpty() ? tr("Yes") : confirmText, QMessageBox::AcceptRole);
  QPushButton* no =
      box.addButton(dismissText.isEmpty() ? tr("No") : dismissText, QMessageBox::RejectRole);
  box.setDefaultButton(byDefault == Choice::confirm ? yes : no);
  box.exec();
  // Leaving the box with Escape does not count as the confirming button, so it gives false.
  return box.clickedButton() == yes;
}

QString QtDialogs::openFile(QWidget* parent, const QString& title, const QString& filter,
                            const QString& folder) {
  // Qt takes the folder before the filter, the reverse of this method; both are strings, so a
  // mix-up would compile.
  return QFileDialog::getOpenFileName(parent, title, folder, filter);
}

QString QtDialogs::openFolder(QWidget* parent, const QString& title) {
  return QFileDialog::getExistingDirectory(parent, title);
}

bool QtDialogs::openUrl(const QUrl& url) {
  return QDesktopServices::openUrl(url);
}

void Dialogs::openPath(QWidget* parent, const QString& path) {
  if (path.isEmpty()) {
    information(parent, tr("Open"), tr("Nothing to open: the path is not set."));
    return;
  }
  // A Windows path such as C:\Videos\out becomes file:///C:/Videos/out.
  QString p = path;
  p.replace(QLatin1Char('\\'), QLatin1Char('/'));
  if (!p.startsWith(QLatin1Char('/'))) {
    p.prepend(QLatin1Char('/'));
  }
  // Setting the path by itself keeps a # or ? in a file name, where parsing a whole URL would end
  // the path there.
  QUrl url;
  url.setScheme(QStringLiteral("file"));
  url.setPath(p);
  if (!openUrl(url)) {
    error(parent, tr("Could not open %1.").arg(url.toString()));
  }
}

}  // namespace vantrel
