/*
 * Puts a browse button beside a line edit and writes the path picked in a dialog back into it. A
 * click runs browse(), which gets its path from choose(); the kind given at construction decides
 * between a file, video or folder dialog. An empty answer leaves the entry as it was. Otherwise
 * the entry is set before picked() goes out, so a receiver can read the new path from it.
 */
#include "ui/path_picker.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QStandardPaths>

#include "ui/dialogs.h"
#include "ui/theme.h"

namespace vantrel {

PathPicker::PathPicker(QLineEdit* entry, Kind kind, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), entry_(entry), kind_(kind), dialogs_(dialogs) {
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(entry, 1);
  button_ = new QPushButton(themeIcon(QStringLiteral("folderOpen")), QString());
  // The name is read once, so the entry needs its object name by now: "intro" gives "introBrowse".
  button_->setObjectName(entry->objectName() + QStringLiteral("Browse"));
  setBrowseName(tr("Browse"));
  connect(button_, &QPushButton::clicked, this, &PathPicker::browse);
  layout->addWidget(button_);
}

void PathPicker::setBrowseName(const QString& name) {
  button_->setToolTip(name);
  button_->setAccessibleName(name);
}

namespace {

// Where a video is looked for: beside the one already chosen, else in the Videos folder.
QString videoFolder(const QString& current) {
  // Text that names no existing file, such as a folder or a mistyped path, falls back as empty
  // text does.
  const QFileInfo chosen(current.trimmed());
  if (!current.trimmed().isEmpty() && chosen.isFile()) {
    return chosen.absolutePath();
  }
  return QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
}

}  // namespace

QString PathPicker::choose() {
  switch (kind_) {
    case Kind::file:
      return dialogs_.openFile(window(), tr("Choose a file"), QString());
    case Kind::video:
      return dialogs_.openFile(
          window(), tr("Choose a file"),
          tr("Videos (%1);;All files (*)")
              .arg(QStringLiteral("*.mp4 *.mkv *.mov *.webm *.avi *.flv *.m4v *.ts *.wmv")),
          videoFolder(entry_->text()));
    case Kind::folder:
      break;
  }
  return dialogs_.openFolder(window(), tr("Choose a folder"));
}

void PathPicker::browse() {
  const QString chosen = choose();
  if (chosen.isEmpty()) {
    return;
  }
  entry_->setText(chosen);
  emit picked();
}

}  // namespace vantrel
