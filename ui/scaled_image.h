#pragma once

#include <QDateTime>
#include <QLabel>
#include <QPixmap>
#include <QString>

namespace vantrel {

// An image that fits its area, keeping its proportions; reads its file again on refresh().
class ScaledImage : public QLabel {
  Q_OBJECT

 public:
  explicit ScaledImage(QWidget* parent = nullptr);
  void setFile(const QString& path);
  QString file() const { return file_; }
  void refresh();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void rescale();
  QString file_;
  QPixmap pixmap_;
  // What was last read, so that a refresh reads the file again only when it changed.
  QString loadedFile_;
  QDateTime loadedModified_;
  qint64 loadedSize_ = -1;
};

}  // namespace vantrel
