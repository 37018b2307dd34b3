#pragma once

#include <QDateTime>
#include <QIcon>
#include <QLabel>
#include <QMargins>
#include <QPixmap>
#include <QString>

class QFrame;
class QScrollArea;
class QWidget;

namespace vantrel {

// Small pieces the panes share.

// The inner margin of a pane that is not edge to edge.
inline constexpr QMargins paneMargins{16, 12, 16, 12};

// A horizontal line between parts of a pane.
QFrame* separatorLine();
// A frameless area that scrolls `content` vertically only.
QScrollArea* verticalScroll(QWidget* content);
// A label whose text wraps at word boundaries.
QLabel* wrappedLabel(const QString& text);
// Bold, in the sub-heading size.
void makeSubHeading(QWidget* label);

// A time of day as the user's locale writes it, for example "8:00 AM" or "08:00".
QString shownTime(const QDateTime& when);
// The same after the short name of its day, for example "Thu 8:00 AM" or "Do. 08:00".
QString shownDayAndTime(const QDateTime& when);

// One line that never grows: text too long for it is cut with an ellipsis and shown whole in
// the tooltip.
class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  explicit ElidedLabel(const QString& text = {}, QWidget* parent = nullptr);
  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  // One line high, empty or not, so that nothing below moves when the text comes and goes.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void elide();
  QString full_;
};

// Makes the embedded images and pages available; called once before the window is built.
void initResources();
// The program's icon and the maker's logo, embedded in the program.
QIcon appIcon();
QPixmap devLogo();

}  // namespace vantrel
