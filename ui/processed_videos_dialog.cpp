/*
 * Lists the handled VODs in a dialog, from a snapshot of the history and the upload notes taken as
 * it opens. openList() reads the history and either says why there is nothing to show or creates
 * the dialog, which deletes itself when closed. Rows are not updated in place: forget() and
 * tryAgain() drop an entry from the history, close this dialog and have openList() build a new
 * one.
 */
#include "ui/processed_videos_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

#include "controller/app_controller.h"
#include "controller/qt_text.h"
#include "ui/dialogs.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace vantrel {

void ProcessedVideosDialog::openList(AppController& controller, Dialogs& dialogs, QWidget* window) {
  auto list = controller.history().processedVideos();
  if (!list) {
    dialogs.error(window, qs(list.error().text()));
    return;
  }
  if (list->empty()) {
    dialogs.information(window, tr("Processed videos"),
                        tr("Nothing has been processed yet. Once the channel is cataloged, its "
                           "VODs show up here."));
    return;
  }
  auto* dialog = new ProcessedVideosDialog(controller, dialogs, *list, window);
  // open() returns at once, so the dialog outlives `list`; what its buttons need later has to be
  // copied.
  dialog->open();
}

ProcessedVideosDialog::ProcessedVideosDialog(AppController& controller, Dialogs& dialogs,
                                             const std::vector<ProcessedVod>& list, QWidget* window)
    : QDialog(window), controller_(controller), dialogs_(dialogs), window_(window) {
  setObjectName(QStringLiteral("processedDialog"));
  setWindowTitle(tr("Processed videos"));
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  auto* header = new QHBoxLayout();
  header->addWidget(
      new QLabel(tr("VODs Vantrel has already handled. Forget one to download and process it "
                    "again.")),
      1);
  auto* closeIcon = new QToolButton();
  closeIcon->setIcon(themeIcon(QStringLiteral("cancel")));
  closeIcon->setAutoRaise(true);
  connect(closeIcon, &QToolButton::clicked, this, &QDialog::close);
  header->addWidget(closeIcon);
  layout->addLayout(header);
  auto* rows = new QWidget();
  auto* rowsLayout = new QVBoxLayout(rows);
  const auto uploads = controller_.uploads().notes();
  // The ones the catalog marked at setup were never downloaded: they come after the others,
  // under a heading of their own.
  const auto onlyMarked = [](const ProcessedVod& entry) { return entry.cataloged; };
  // Two passes over the same list keep its order within each group: A, B (marked), C is shown as
  // A, C, the heading, B.
  for (const auto& entry : list) {
    if (!onlyMarked(entry)) {
      rowsLayout->addWidget(row(entry, uploads));
    }
  }
  if (std::ranges::any_of(list, onlyMarked)) {
    auto* marked = new QLabel(tr("Marked as handled at setup, never downloaded"));
    marked->setObjectName(QStringLiteral("catalogedHeading"));
    makeSubHeading(marked);
    rowsLayout->addWidget(marked);
    for (const auto& entry : list) {
      if (onlyMarked(entry)) {
        rowsLayout->addWidget(row(entry, uploads));
      }
    }
  }
  rowsLayout->addStretch(1);
  auto* scroll = new QScrollArea();
  // The rows follow the width of the view; with the horizontal bar off, wider ones could not be
  // scrolled to.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(rows);
  layout->addWidget(scroll, 1);
  auto* close = new QPushButton(tr("Close"));
  close->setObjectName(QStringLiteral("closeProcessedButton"));
  connect(close, &QPushButton::clicked, this, &QDialog::close);
  // Enter closes the list, wherever the focus is; a Forget takes a click or Space.
  close->setDefault(true);
  auto* bottom = new QHBoxLayout();
  bottom->addStretch(1);
  bottom->addWidget(close);
  layout->addLayout(bottom);
  // `window` must not be null. Multiplying before dividing keeps the integer result from becoming
  // zero: 900 by 720 gives 810 by 612.
  const QSize area = window->contentsRect().size();
  resize(area.width() * 9 / 10, area.height() * 85 / 100);
}

// Builds one of three rows, and the first match decides. A skipped entry gets its reason and "Try
// again", even if it is also cataloged; a cataloged one gets only "Forget"; the others get their
// upload state and "Forget".
QWidget* ProcessedVideosDialog::row(const ProcessedVod& entry,
                                    const std::map<std::string, UploadNote>& uploads) {
  auto* row = new QWidget();
  row->setObjectName(QStringLiteral("processedRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(0, 2, 0, 2);
  layout->addWidget(new ElidedLabel(qs(entry.label())), 3);
  if (!entry.skipped.empty()) {
    auto* reason = new ElidedLabel(tr("skipped: %1").arg(qs(entry.skipped)));
    reason->setObjectName(QStringLiteral("skippedReasonLabel"));
    setImportance(reason, Importance::warning);
    layout->addWidget(reason, 2);
    auto* again = new QPushButton(tr("Try again"));
    again->setObjectName(QStringLiteral("tryAgainButton"));
    // Push buttons in a dialog are auto-default, so one with the focus would take Enter away from
    // Close.
    again->setAutoDefault(false);
    // The entry is captured by value, since the list it comes from is gone by the time of the
    // click.
    connect(again, &QPushButton::clicked, this, [this, entry] { tryAgain(entry); });
    layout->addWidget(again);
    return row;
  }
  const auto upload = uploads.find(entry.id);
  // A VOD without a note gets a default UploadNote, and the text below follows from that note's
  // mark and title.
  const UploadNote note = upload == uploads.end() ? UploadNote{} : upload->second;
  if (entry.cataloged) {
    addForget(layout, entry);
    return row;
  }
  const bool uploaded = note.mark == UploadMark::uploaded;
  QString youtube = uploaded ? tr("uploaded") : tr("upload waiting");
  // `notUploaded` wins over a title. Otherwise a title is added to the state: "Part 1" reads as
  // uploaded as “Part 1” or as waiting under that name.
  if (note.mark == UploadMark::notUploaded) {
    youtube = tr("not uploaded");
  } else if (!note.title.empty()) {
    const QString title = qs(note.title);
    youtube =
        uploaded ? tr("uploaded as “%1”").arg(title) : tr("upload waiting, as “%1”").arg(title);
  }
  auto* youTubeLabel = new ElidedLabel(youtube);
  youTubeLabel->setObjectName(QStringLiteral("youtubeTitleLabel"));
  layout->addWidget(youTubeLabel, 2);
  addForget(layout, entry);
  return row;
}

void ProcessedVideosDialog::addForget(QBoxLayout* layout, const ProcessedVod& entry) {
  auto* forget = new QPushButton(tr("Forget"));
  forget->setObjectName(QStringLiteral("forgetButton"));
  forget->setAutoDefault(false);
  // The visible text is the same on each row, so the accessible name says which VOD the button is
  // for.
  forget->setAccessibleName(tr("Forget %1").arg(qs(entry.label())));
  // `this->` is needed because the local button `forget` hides the method of that name.
  connect(forget, &QPushButton::clicked, this, [this, entry] { this->forget(entry); });
  layout->addWidget(forget);
}

// Unlike forget(), this asks no question first. When the history refuses, the dialog stays open
// with its rows unchanged.
void ProcessedVideosDialog::tryAgain(const ProcessedVod& entry) {
  if (auto forgotten = controller_.history().forget(entry.id); !forgotten) {
    dialogs_.error(window_, qs(forgotten.error().text()));
    return;
  }
  close();
  // Deletion on close waits for the event loop, so the members can still be read here.
  openList(controller_, dialogs_, window_);
}

void ProcessedVideosDialog::forget(const ProcessedVod& entry) {
  const QString label = qs(entry.label());
  if (!dialogs_.confirm(window_, tr("Forget VOD"),
                        tr("Forget this VOD? It will be downloaded and processed again on the "
                           "next run.\n\n%1")
                            .arg(label))) {
    return;
  }
  if (auto forgotten = controller_.history().forget(entry.id); !forgotten) {
    dialogs_.error(window_, qs(forgotten.error().text()));
    return;
  }
  // The list is read afresh; it may now be empty and say so instead.
  close();
  openList(controller_, dialogs_, window_);
}

}  // namespace vantrel
