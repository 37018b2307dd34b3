/*
 * Shows the detected stream start that waits for approval, and sends the user's corrected time
 * back. Each statusChanged signal fills the text, the time field and the frame, and records the
 * VOD's duration. Both buttons read the field through one parser, which reports bad input itself.
 * Preview asks Runs for a new frame, which comes back through its signals; approve also checks the
 * time against the recorded duration before handing it over.
 */
#include "ui/approve_pane.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "controller/app_controller.h"
#include "controller/qt_text.h"
#include "tools/timestamps.h"
#include "ui/dialogs.h"
#include "ui/scaled_image.h"
#include "ui/widgets.h"

namespace vantrel {

ApprovePane::ApprovePane(AppController& controller, Dialogs& dialogs, QWidget* parent)
    : QWidget(parent), controller_(controller), dialogs_(dialogs) {
  setObjectName(QStringLiteral("approvePane"));
  auto* layout = new QVBoxLayout(this);
  info_ = wrappedLabel(tr("Nothing is awaiting approval."));
  info_->setObjectName(QStringLiteral("approveInfo"));
  layout->addWidget(info_);
  auto* row = new QHBoxLayout();
  auto* label = new QLabel(tr("Stream starts at"));
  row->addWidget(label);
  time_ = new QLineEdit();
  time_->setObjectName(QStringLiteral("approveTime"));
  time_->setPlaceholderText(tr("HH:MM:SS"));
  time_->setAccessibleDescription(tr("The time in the VOD where the stream starts, as HH:MM:SS"));
  label->setBuddy(time_);
  row->addWidget(time_, 1);
  auto* preview = new QPushButton(tr("Preview at time"));
  preview->setObjectName(QStringLiteral("previewButton"));
  connect(preview, &QPushButton::clicked, this, &ApprovePane::previewAt);
  auto* approve = new QPushButton(tr("Approve and splice"));
  approve->setObjectName(QStringLiteral("approveButton"));
  connect(approve, &QPushButton::clicked, this, &ApprovePane::approve);
  row->addWidget(preview);
  row->addWidget(approve);
  layout->addLayout(row);
  preview_ = new ScaledImage();
  preview_->setObjectName(QStringLiteral("previewImage"));
  preview_->setAccessibleName(tr("Frame at the stream start"));
  layout->addWidget(preview_, 1);

  connect(&controller_, &AppController::statusChanged, this, &ApprovePane::showStatus);
  connect(&controller_.runs(), &Runs::previewUpdated, preview_, &ScaledImage::refresh);
  connect(&controller_.runs(), &Runs::previewFailed, this,
          [this](const QString& error) { dialogs_.error(window(), error); });
}

// Runs on each status, so it must be harmless to repeat while the user is typing. With no pending
// cut the duration falls back to 0 and the frame is emptied.
void ApprovePane::showStatus(const AppStatus& status) {
  pendingDuration_ = status.pending ? status.pending->duration : 0;
  if (const auto& cut = status.pending) {
    info_->setText(tr("Detected stream start for %1. Check the frame below, adjust the time if "
                      "needed, then approve.")
                       .arg(qs(pathToUtf8(pathFromUtf8(cut->vodPath).filename()))));
    // Filled only when empty, so that a later status does not undo an edit. A successful approve
    // clears the field, which lets the next cut's time in.
    if (time_->text().isEmpty()) {
      time_->setText(qs(formatTimestamp(cut->cut)));
    }
    preview_->setFile(qs(cut->preview));
  } else {
    info_->setText(tr("Nothing is awaiting approval."));
    preview_->setFile(QString());
  }
  preview_->refresh();
}

// Shows the parse error itself, so a caller that gets nothing just stops, without a second
// message.
std::optional<double> ApprovePane::typedTime() {
  auto seconds = parseTimestamp(time_->text().toStdString());
  if (!seconds) {
    dialogs_.error(window(), qs(seconds.error().text()));
    return std::nullopt;
  }
  return *seconds;
}

void ApprovePane::previewAt() {
  if (const auto seconds = typedTime()) {
    controller_.runs().regeneratePreview(*seconds);
  }
}

void ApprovePane::approve() {
  const auto seconds = typedTime();
  if (!seconds) {
    return;
  }
  // Checked against the duration from the latest status, before Runs is asked, so a time that does
  // not fit leaves the cut pending and the text ready to correct.
  if (auto fits = cutWithinVod(*seconds, pendingDuration_); !fits) {
    dialogs_.error(window(), qs(fits.error().text()));
    return;
  }
  // False is told to the user as nothing awaiting approval; the field then keeps its text.
  if (controller_.runs().approve(*seconds)) {
    time_->clear();
  } else {
    dialogs_.information(window(), tr("Approve"), tr("Nothing is awaiting approval."));
  }
}

}  // namespace vantrel
