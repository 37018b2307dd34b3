#include "ui/dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

namespace vantrel {

void QtDialogs::error(QWidget* parent, const QString& text) {
  QMessageBox::critical(parent, QStringLiteral("Error"), text);
}

void QtDialogs::information(QWidget* parent, const QString& title, const QString& text) {
  QMessageBox::information(parent, title, text);
}

bool QtDialogs::confirm(QWidget* parent, const QString& title, const QString& text,
                        const QString& confirmText, const QString& dismissText) {
  QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
  QPushButton* yes = box.addButton(confirmText.isEmpty() ? QStringLiteral("Yes") : confirmText,
                                   QMessageBox::AcceptRole);
  QPushButton* no = box.addButton(dismissText.isEmpty() ? QStringLiteral("No") : dismissText,
                                  QMessageBox::RejectRole);
  box.setDefaultButton(no);
  box.exec();
  return box.clickedButton() == yes;
}

QString QtDialogs::openFile(QWidget* parent, const QString& title, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, title, QString(), filter);
}

QString QtDialogs::openFolder(QWidget* parent, const QString& title) {
  return QFileDialog::getExistingDirectory(parent, title);
}

}  // namespace vantrel
