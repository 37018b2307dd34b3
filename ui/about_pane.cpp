#include "ui/about_pane.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "app/build_info.h"
#include "app/fs.h"
#include "ui/dialogs.h"
#include "ui/help_page.h"
#include "ui/theme.h"
#include "ui/widgets.h"

namespace vantrel {

namespace {

// 128 units, drawn from enough pixels for the screen's scale.
QLabel* picture(const QPixmap& pixmap, qreal scale) {
  auto* label = new QLabel();
  QPixmap sharp =
      pixmap.scaled(QSize(128, 128) * scale, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  sharp.setDevicePixelRatio(scale);
  label->setPixmap(sharp);
  label->setMinimumSize(128, 128);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

// The licences of what Vantrel is built with, as the package's copyright file gives them.
QPlainTextEdit* notices() {
  auto* view = new QPlainTextEdit();
  view->setObjectName(QStringLiteral("noticesText"));
  view->setAccessibleName(AboutPane::tr("Licences"));
  view->setReadOnly(true);
  view->setLineWrapMode(QPlainTextEdit::NoWrap);  // the file is laid out in lines of its own
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  QFile file(QStringLiteral(":/vantrel/notices.txt"));
  if (file.open(QIODevice::ReadOnly)) {
    view->setPlainText(QString::fromUtf8(file.readAll()));
  }
  view->setMinimumHeight(view->fontMetrics().lineSpacing() * 14);
  return view;
}

}  // namespace

AboutPane::AboutPane(Dialogs& dialogs, fs::path dataFolder, QWidget* parent)
    : QWidget(parent), dialogs_(dialogs), dataFolder_(std::move(dataFolder)) {
  setObjectName(QStringLiteral("aboutPane"));
  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setSpacing(10);
  const auto centred = [layout](QWidget* w) { layout->addWidget(w, 0, Qt::AlignHCenter); };
  layout->addStretch(1);
  const qreal scale = std::max(devicePixelRatioF(), qApp->devicePixelRatio());
  centred(picture(appIcon().pixmap(256, 256), scale));
  auto* name = new QLabel(tr("Vantrel"));
  makeSubHeading(name);
  centred(name);
  auto* version = new QLabel(tr("Version %1").arg(QString::fromLatin1(programVersion)));
  version->setObjectName(QStringLiteral("versionLabel"));
  centred(version);
  auto* blurb = new QLabel(
      tr("Downloads new Twitch VODs, trims off the prestream waiting screen,\nsplices in your "
         "intro, and hands the result to your upload folder."));
  // The text carries its own line break; wrapping a centred label only clips it.
  blurb->setAlignment(Qt::AlignCenter);
  centred(blurb);
  centred(helpLink(tr("How Vantrel works"), QString()));
  layout->addWidget(separatorLine());
  QLabel* logo = picture(devLogo(), scale);
  if (VantrelTheme(palette()).dark()) {
    // The maker's dark blue name is lost on a dark window: it stands on a light card there.
    logo->setStyleSheet(
        QStringLiteral("QLabel { background-color: #f4f5f7; border-radius: 12px; padding: 8px; }"));
  }
  centred(logo);
  centred(new QLabel(tr("Made by Vantrel Software.")));
  centred(helpLink(tr("About the maker"), QStringLiteral("maker")));
  layout->addWidget(separatorLine());
  auto* licences = new QLabel(tr("Licences"));
  makeSubHeading(licences);
  centred(licences);
  centred(new QLabel(tr("Vantrel is built with free software, used under these licences.")));
  layout->addWidget(notices());
  layout->addStretch(1);

  auto* pane = new QVBoxLayout(this);
  pane->setContentsMargins(0, 0, 0, 0);
  pane->addWidget(verticalScroll(content));
}

QLabel* AboutPane::helpLink(const QString& text, const QString& anchor) {
  auto* label = new QLabel(QStringLiteral("<a href=\"help\">%1</a>").arg(text));
  label->setTextFormat(Qt::RichText);
  // Reached with Tab and opened with Enter, like any other link.
  label->setTextInteractionFlags(Qt::TextBrowserInteraction);
  label->setFocusPolicy(Qt::StrongFocus);
  label->setAccessibleName(text);
  label->setAccessibleDescription(tr("Opens the help page in the browser"));
  connect(label, &QLabel::linkActivated, this, [this, anchor] { openHelp(anchor); });
  return label;
}

void AboutPane::openHelp(const QString& anchor) {
  dialogs_.openUrl(helpPage(dataFolder_, anchor));
}

}  // namespace vantrel
