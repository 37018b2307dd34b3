#include "ui/log_pane.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "controller/app_controller.h"
#include "ui/dialogs.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace vantrel {

LogPane::LogPane(AppController& controller, Dialogs& dialogs, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("logPane"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(paneMargins);
  auto* top = new QHBoxLayout();
  top->addWidget(wrappedLabel(tr("Everything Vantrel does is written here and to the log file.")),
                 1);
  auto* open = new QPushButton(themeIcon(QStringLiteral("document")), tr("Open log file"));
  open->setObjectName(QStringLiteral("openLogButton"));
  connect(open, &QPushButton::clicked, this,
          [this, &controller, &dialogs] { dialogs.openPath(window(), controller.logFilePath()); });
  top->addWidget(open);
  layout->addLayout(top);
  text_ = wrappedLabel(QString());
  text_->setObjectName(QStringLiteral("logLabel"));
  text_->setTextFormat(Qt::PlainText);
  text_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  auto* scroll = new QScrollArea();
  scroll->setWidgetResizable(true);
  scroll->setWidget(text_);
  layout->addWidget(scroll, 1);

  connect(&controller, &AppController::logChanged, this, &LogPane::showLines);
}

void LogPane::showLines(const QStringList& lines) {
  text_->setText(lines.join(QLatin1Char('\n')));
}

}  // namespace vantrel
