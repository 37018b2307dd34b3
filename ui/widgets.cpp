#include "ui/widgets.h"

#include <QFrame>
#include <QLabel>
#include <QScrollArea>

#include "ui/theme.h"

// Resources of a static library must be registered by hand, outside any namespace.
static void registerResources() {
  Q_INIT_RESOURCE(resources);
}

namespace vantrel {

QFrame* separatorLine() {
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
