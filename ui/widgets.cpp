#include "ui/widgets.h"

#include <QAccessibleWidget>
#include <QFrame>
#include <QLabel>
#include <QLocale>
#include <QResizeEvent>
#include <QScrollArea>

#include "ui/theme.h"

// Resources of a static library must be registered by hand, outside any namespace.
static void registerResources() {
  Q_INIT_RESOURCE(resources);
}

namespace vantrel {

namespace {

// The "C" locale says nothing of the user's habits: times keep the 12-hour form that the daily
// run time is written in.
QString timeFormat(const QLocale& locale) {
  return locale.language() == QLocale::C ? QStringLiteral("h:mm AP")
                                         : locale.timeFormat(QLocale::ShortFormat);
}

// A line is read as a separator, not as an empty frame.
QAccessibleInterface* separatorAccessible(const QString& className, QObject* object) {
  auto* frame = className == QLatin1String("QFrame") ? qobject_cast<QFrame*>(object) : nullptr;
  if (frame == nullptr ||
      (frame->frameShape() != QFrame::HLine && frame->frameShape() != QFrame::VLine)) {
    return nullptr;
  }
  return new QAccessibleWidget(frame, QAccessible::Separator);
}

}  // namespace

QString shownTime(const QDateTime& when) {
  const QLocale locale;
  // The time is read in the zone `when` itself carries: a UTC value shows UTC hours.
  return locale.toString(when.time(), timeFormat(locale));
}

QString shownDayAndTime(const QDateTime& when) {
  const QLocale locale;
  return locale.toString(when, QStringLiteral("ddd ") + timeFormat(locale));
}

QFrame* separatorLine() {
  static const bool readAsSeparators = (QAccessible::installFactory(separatorAccessible), true);
  (void)readAsSeparators;
  auto* line = new QFrame();
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

QScrollArea* verticalScroll(QWidget* content) {
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidget(content);
  // The controls inside take the focus; the area itself is no stop on the way.
  scroll->setFocusPolicy(Qt::NoFocus);
  return scroll;
}

QLabel* wrappedLabel(const QString& text) {
  auto* label = new QLabel(text);
  label->setWordWrap(true);
  return label;
}

void makeSubHeading(QWidget* label) {
  QFont font = label->font();
  font.setBold(true);
  font.setPointSizeF(subHeadingText);
  label->setFont(font);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  // Ignored keeps a long text from widening the layout; Fixed holds the height at the hint.
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  setFullText(text);
}

void ElidedLabel::setFullText(const QString& text) {
  // The status is shown again on every tick of a run: a screen reader hears only real changes.
  if (text == full_) {
    return;
  }
  full_ = text;
  elide();
}

QSize ElidedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  // Measured from the full text, so cutting the shown one never shrinks the hint.
  return {fontMetrics().horizontalAdvance(full_) + m.left() + m.right(),
          fontMetrics().height() + m.top() + m.bottom()};
}

QSize ElidedLabel::minimumSizeHint() const {
  return {0, sizeHint().height()};
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QLabel::resizeEvent(event);
  elide();
}

void ElidedLabel::elide() {
  // A line feed in a tool's words would make a second line.
  const QString line = QString(full_).replace(QLatin1Char('\n'), QLatin1Char(' '));
  const QString shown = fontMetrics().elidedText(line, Qt::ElideRight, width());
  setText(shown);
  setToolTip(shown == line ? QString() : full_);
  // A screen reader reads the whole text, wherever the line cuts it.
  if (const QString name = shown == line ? QString() : line; name != accessibleName()) {
    setAccessibleName(name);
  }
}

void initResources() {
  registerResources();
}

QIcon appIcon() {
  return QIcon(QStringLiteral(":/vantrel/icon.png"));
}

QPixmap devLogo() {
  return QPixmap(QStringLiteral(":/vantrel/logo.png"));
}

}  // namespace vantrel
