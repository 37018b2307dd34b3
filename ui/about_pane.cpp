#include "ui/about_pane.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QScrollArea>
#include <QUrl>
#include <QVBoxLayout>

#include "ui/dialogs.h"
#include "ui/widgets.h"

namespace vantrel {

namespace {

// The help page ships inside the program; the browser needs it as a file.
QUrl helpPage(const QString& anchor) {
  const QString path = QDir::temp().filePath(
      QStringLiteral("vantrel-help-%1.html").arg(QCoreApplication::applicationPid()));
  QFile out(path);
  QFile in(QStringLiteral(":/vantrel/help.html"));
  if (in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    out.write(in.readAll());
  }
  QUrl url = QUrl::fromLocalFile(path);
  url.setFragment(anchor);
  return url;
}

QLabel* picture(const QPixmap& pixmap) {
  auto* label = new QLabel();
  label->setPixmap(pixmap.scaled(128, 128, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  label->setMinimumSize(128, 128);
  label->setAlignment(Qt::AlignCenter);
  return label;
}

}  // namespace

AboutPane::AboutPane(Dialogs& dialogs, QWidget* parent) : QWidget(parent), dialogs_(dialogs) {
  setObjectName(QStringLiteral("aboutPane"));
  auto* content = new QWidget();
  auto* layout = new QVBoxLayout(content);
  layout->setSpacing(10);
  const auto centred = [layout](QWidget* w) { layout->addWidget(w, 0, Qt::AlignHCenter); };
  layout->addStretch(1);
  centred(picture(appIcon().pixmap(256, 256)));
  auto* name = new QLabel(tr("Vantrel"));
  makeSubHeading(name);
  centred(name);
  auto* blurb = new QLabel(
      tr("Downloads new Twitch VODs, trims off the prestream waiting screen,\nsplices in your "
         "intro, and hands the result to your upload folder."));
  // The text carries its own line break; wrapping a centred label only clips it.
  blurb->setAlignment(Qt::AlignCenter);
  centred(blurb);
  centred(helpLink(tr("How Vantrel works"), QString()));
  layout->addWidget(separatorLine());
  centred(picture(devLogo()));
  centred(new QLabel(tr("Made by Vantrel Software.")));
  centred(helpLink(tr("About the maker"), QStringLiteral("maker")));
  layout->addStretch(1);

  auto* pane = new QVBoxLayout(this);
  pane->setContentsMargins(0, 0, 0, 0);
  pane->addWidget(verticalScroll(content));
}

QLabel* AboutPane::helpLink(const QString& text, const QString& anchor) {
  auto* label = new QLabel(QStringLiteral("<a href=\"help\">%1</a>").arg(text));
  label->setTextFormat(Qt::RichText);
  connect(label, &QLabel::linkActivated, this,
          [this, anchor] { dialogs_.openUrl(helpPage(anchor)); });
  return label;
}

}  // namespace vantrel
