/*
 * Keeps the decoded picture at full size and shows a copy scaled to the label. setFile() just
 * records a path; refresh() loads it, and a resize scales again without reading the file.
 */
#include "ui/scaled_image.h"

#include <QFileInfo>

namespace vantrel {

ScaledImage::ScaledImage(QWidget* parent) : QLabel(parent) {
  setAlignment(Qt::AlignCenter);
  setMinimumSize(640, 360);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void ScaledImage::setFile(const QString& path) {
  file_ = path;
}

void ScaledImage::refresh() {
  // Called on every progress report of a run: decode the picture only when the file changed.
  const QFileInfo info(file_);
  const QDateTime modified = info.exists() ? info.lastModified() : QDateTime();
  // A missing file counts as size -1 with a null date, so its appearing or vanishing is seen as a
  // change.
  const qint64 size = info.exists() ? info.size() : -1;
  if (file_ == loadedFile_ && modified == loadedModified_ && size == loadedSize_) {
    return;
  }
  loadedFile_ = file_;
  loadedModified_ = modified;
  loadedSize_ = size;
  pixmap_ = file_.isEmpty() ? QPixmap() : QPixmap(file_);
  rescale();
}

void ScaledImage::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  rescale();
}

void ScaledImage::rescale() {
  if (pixmap_.isNull()) {
    clear();
    return;
  }
  // Scaling starts from the full picture, not the shown copy, so repeated resizing does not add
  // blur.
  setPixmap(pixmap_.scaled(size(), Qt::KeepAspectRatio, Qt::SmoothTransformation));
}

}  // namespace vantrel
