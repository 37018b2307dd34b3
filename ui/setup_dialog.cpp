/*
 * Builds a modeless-capable dialog as a fixed column: question, body, busy line, error line, then
 * buttons. The constructor lays out that frame once, and later calls only append to the body or
 * button row or reveal one of the two hidden lines. Widgets made without a parent become the
 * dialog's as they enter its layouts, so they are destroyed with it.
 */
#include "ui/setup_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/widgets.h"

namespace vantrel {

SetupDialog::SetupDialog(const char* name, const QString& title, const QString& text,
                         QWidget* parent)
    : QDialog(parent) {
  setObjectName(QString::fromLatin1(name));
  setWindowTitle(title);
  // Closing also deletes the dialog, so it must live on the heap and no pointer to it may be kept
  // past that.
  setAttribute(Qt::WA_DeleteOnClose);
  setFixedWidth(560);
  auto* layout = new QVBoxLayout(this);
  auto* label = wrappedLabel(text);
  label->setObjectName(QStringLiteral("setupText"));
  layout->addWidget(label);
  buttons_ = new QHBoxLayout();
  // The stretch comes first, so buttons added later line up at the right edge, in the order of the
  // calls.
  buttons_->addStretch(1);
  body_ = new QVBoxLayout();
  layout->addLayout(body_);
  busy_ = new QLabel();
  busy_->setObjectName(QStringLiteral("setupBusy"));
  busy_->hide();
  layout->addWidget(busy_);
  error_ = wrappedLabel(QString());
  error_->setObjectName(QStringLiteral("setupError"));
  setImportance(error_, Importance::danger);
  error_->hide();
  layout->addWidget(error_);
  layout->addSpacing(8);
  layout->addLayout(buttons_);
}

void SetupDialog::addControl(QWidget* control) {
  body_->addWidget(control);
}

// `entry` may sit inside `control`, as in a picker, so the buddy and description go to the widget
// that takes the focus. The hint is not drawn.
void SetupDialog::addField(const QString& label, QWidget* control, QWidget* entry,
                           const QString& hint) {
  body_->addSpacing(6);
  auto* name = new QLabel(label);
  name->setObjectName(QStringLiteral("setupLabel"));
  name->setBuddy(entry);
  entry->setAccessibleDescription(hint);
  body_->addWidget(name);
  body_->addWidget(control);
}

QPushButton* SetupDialog::addButton(const char* name, const QString& text, Importance importance,
                                    bool closes) {
  auto* button = new QPushButton(text);
  button->setObjectName(QString::fromLatin1(name));
  setImportance(button, importance);
  if (closes) {
    // Connected first, so it runs before the caller's own handler.
    connect(button, &QPushButton::clicked, this, &QDialog::close);
  }
  buttons_->addWidget(button);
  return button;
}

void SetupDialog::showError(const QString& text) {
  error_->setText(text);
  error_->show();
}

void SetupDialog::showBusy(const QString& text) {
  error_->hide();
  busy_->setText(text);
  busy_->show();
  // The search is recursive, so it also reaches a line edit nested in a composite control; other
  // kinds of control stay enabled.
  for (QWidget* w : findChildren<QWidget*>()) {
    if (w != busy_ && (qobject_cast<QPushButton*>(w) || qobject_cast<QLineEdit*>(w))) {
      w->setEnabled(false);
    }
  }
}

}  // namespace vantrel
