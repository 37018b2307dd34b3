/*
 * Lists the files that may be deleted and, once the user confirms, deletes them. The last
 * successful listing is kept in candidates_, which feeds the text, the confirmation and the
 * deletion alike, so Refresh has to come before Delete. After a deletion the list is read again.
 */
#include "ui/cleanup_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "controller/file_cleanup.h"
#include "controller/qt_text.h"
#include "ui/dialogs.h"
#include "ui/widgets.h"

namespace vantrel {

CleanupPane::CleanupPane(FileCleanup& cleanup, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), cleanup_(cleanup), dialogs_(dialogs) {
  setObjectName(QStringLiteral("cleanupPane"));
  auto* layout = new QVBoxLayout(this);
  auto* row = new QHBoxLayout();
  auto* refresh = new QPushButton(tr("Refresh"));
  refresh->setObjectName(QStringLiteral("refreshCleanupButton"));
  connect(refresh, &QPushButton::clicked, this, &CleanupPane::refresh);
  auto* remove = new QPushButton(tr("Delete listed files"));
  remove->setObjectName(QStringLiteral("deleteCandidatesButton"));
  connect(remove, &QPushButton::clicked, this, &CleanupPane::deleteListed);
  row->addWidget(refresh);
  row->addWidget(remove);
  row->addStretch(1);
  layout->addLayout(row);
  list_ = wrappedLabel(tr("Press Refresh to list deletable files."));
  list_->setObjectName(QStringLiteral("cleanupLabel"));
  list_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  // Paths are shown as they are: a name with "<" in it must not be read as markup.
  list_->setTextFormat(Qt::PlainText);
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFocusPolicy(Qt::NoFocus);  // nothing in it to use
  scroll->setWidget(list_);
  layout->addWidget(scroll, 1);
}

// A failed listing returns before candidates_ or the text is touched, so the earlier list stays in
// both.
void CleanupPane::refresh() {
  auto listed = cleanup_.candidates();
  if (!listed) {
    dialogs_.error(window(), qs(listed.error().text()));
    return;
  }
  candidates_ = *listed;
  if (candidates_.empty()) {
    list_->setText(tr("Nothing to clean up."));
    return;
  }
  QString text;
  for (const auto& c : candidates_) {
    // One arg call fills both places, so a "%2" within a path is not taken for a placeholder.
    text += tr("%1 (%2)\n").arg(qs(c.path), qs(formatSize(c.size)));
  }
  text += tr("\nTotal: %1 in %2 file(s)")
              .arg(qs(formatSize(totalSize(candidates_))))
              .arg(candidates_.size());
  list_->setText(text);
}

void CleanupPane::deleteListed() {
  if (candidates_.empty()) {
    dialogs_.information(window(), tr("Cleanup"), tr("Nothing listed. Press Refresh first."));
    return;
  }
  if (!dialogs_.confirm(window(), tr("Confirm cleanup"),
                        tr("Delete %1 file(s), %2 total? This cannot be undone.")
                            .arg(candidates_.size())
                            .arg(qs(formatSize(totalSize(candidates_)))))) {
    return;
  }
  if (auto deleted = cleanup_.deleteFiles(candidates_); !deleted) {
    dialogs_.error(window(), qs(deleted.error().text()));
    if (is(deleted.error(), errRunInProgress)) {
      return;  // nothing was deleted: the list still holds
    }
  }
  // Reached after other errors too, since some files may be gone by then. Cleared before the new
  // listing because refresh keeps the old candidates when it fails, and a second Delete would then
  // work on a stale list.
  candidates_.clear();
  refresh();
}

}  // namespace vantrel
