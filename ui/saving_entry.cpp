/*
 * Relays Enter and loss of focus as saveRequested(), also when the text is unchanged, so listeners
 * must accept repeated requests.
 */
#include "ui/saving_entry.h"

namespace vantrel {

SavingEntry::SavingEntry(QWidget* parent) : QLineEdit(parent) {
  connect(this, &QLineEdit::returnPressed, this, &SavingEntry::saveRequested);
}

void SavingEntry::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  emit saveRequested();
}

}  // namespace vantrel
