#include "ui/log_pane.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextCursor>
#include <QVBoxLayout>

#include "app/logger.h"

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
  text_ = new QPlainTextEdit();
  text_->setObjectName(QStringLiteral("logView"));
  text_->setAccessibleName(tr("Log"));
  text_->setReadOnly(true);
  text_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  text_->setMaximumBlockCount(static_cast<int>(logRingSize));
  text_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  layout->addWidget(text_, 1);

  connect(&controller, &AppController::logChanged, this, &LogPane::showLines);
}

namespace {

// How many lines at the end of `now` are new, when `now` is `before` with lines dropped from the
// front and added at the end; -1 when it is not.
qsizetype addedAtEnd(const QStringList& before, const QStringList& now) {
  for (qsizetype added = 0; added <= now.size(); ++added) {
    const qsizetype kept = now.size() - added;
    if (kept <= before.size() && now.first(kept) == before.last(kept)) {
      return added;
    }
  }
  return -1;
}

}  // namespace

void LogPane::showLines(const QStringList& lines) {
  QScrollBar* bar = text_->verticalScrollBar();
  const bool following = bar->value() >= bar->maximum();
  const int position = bar->value();
  const qsizetype added = shown_.isEmpty() ? -1 : addedAtEnd(shown_, lines);
  if (added < 0) {
    text_->setPlainText(lines.join(QLatin1Char('\n')));
  } else if (added > 0) {
    // A cursor of its own: the user's cursor, and with it the selection, stays where it is.
    QTextCursor end(text_->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QLatin1Char('\n') + lines.last(added).join(QLatin1Char('\n')));
  }
  shown_ = lines;
  bar->setValue(following ? bar->maximum() : position);
}

}  // namespace vantrel
