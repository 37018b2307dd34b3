/*
 * Joins a text entry with a browse button whose file or folder dialog fills that entry.
 */
#include "ui/path_picker.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

#include "ui/dialogs.h"
#include "ui/theme.h"

namespace vantrel {

PathPicker::PathPicker(QLineEdit* entry, Kind kind, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), entry_(entry), kind_(kind), dialogs_(dialogs) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(entry, 1);
  auto* button = new QPushButton(themeIcon(QStringLiteral("folderOpen")), QString());
  // An entry named "intro" gets a button named "introBrowse", so the entry needs its object name
  // before it is passed in.
  button->setObjectName(entry->objectName() + QStringLiteral("Browse"));
  button->setToolTip(tr("Browse"));
  connect(button, &QPushButton::clicked, this, &PathPicker::browse);
  layout->addWidget(button);
}

void PathPicker::browse() {
  const QString chosen = kind_ == Kind::file
                             ? dialogs_.openFile(window(), tr("Choose a file"), QString())
                             : dialogs_.openFolder(window(), tr("Choose a folder"));
  if (chosen.isEmpty()) {
    return;
  }
  // The text is set before the signal, so a slot on picked() that reads the entry finds the new
  // path.
  entry_->setText(chosen);
  emit picked();
}

}  // namespace vantrel
