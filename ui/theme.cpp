#include "ui/theme.h"

#include <QApplication>
#include <QPalette>
#include <QStyle>
#include <QWidget>

namespace vantrel {

namespace {
struct ImportanceColours {
  QColor background;
  QColor text;
};

ImportanceColours coloursOf(Importance importance) {
  switch (importance) {
    case Importance::High:
      return {QColor(0x1f, 0x6f, 0xd1), Qt::white};
    case Importance::Danger:
      return {QColor(0xc6, 0x28, 0x28), Qt::white};
    case Importance::Warning:
      return {QColor(0xb4, 0x5f, 0x06), Qt::white};
    case Importance::Success:
      return {QColor(0x2e, 0x7d, 0x32), Qt::white};
    case Importance::Normal:
      break;
  }
  return {};
}
}  // namespace

vantrelTheme::vantrelTheme(QPalette basePalette) : base(std::move(basePalette)) {}

bool vantrelTheme::dark() const {
  return base.color(QPalette::Window).lightness() < 128;
}

QColor vantrelTheme::Color(const QString& name, bool darkVariant) const {
  if (name == QStringLiteral("disabled")) {
    return darkVariant ? darkDisabled : lightDisabled;
  }
  if (name == QStringLiteral("inputBorder")) {
    return darkVariant ? darkInputBorder : lightInputBorder;
  }
  if (name == QStringLiteral("placeholder") && !darkVariant) {
    return lightPlaceHolder;
  }
  // Everything else is the platform's.
  static const std::pair<const char*, QPalette::ColorRole> roles[] = {
      {"placeholder", QPalette::PlaceholderText},
      {"background", QPalette::Window},
      {"button", QPalette::Button},
      {"primary", QPalette::Highlight},
      {"hover", QPalette::Midlight},
      {"shadow", QPalette::Shadow}};
  for (const auto& [role, colorRole] : roles) {
    if (name == QLatin1String(role)) {
      return base.color(colorRole);
    }
  }
  return base.color(QPalette::Text);
}

void installTheme(QApplication& app) {
  const vantrelTheme theme(app.palette());
  const bool dark = theme.dark();
  QPalette palette = app.palette();
  const QColor disabled = theme.Color(QStringLiteral("disabled"), dark);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, disabled);
  }
  palette.setColor(QPalette::All, QPalette::PlaceholderText,
                   theme.Color(QStringLiteral("placeholder"), dark));
  app.setPalette(palette);
  app.setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 3px; "
                                   "padding: 3px 4px; }")
                        .arg(theme.Color(QStringLiteral("inputBorder"), dark).name()));
}

void setImportance(QWidget* widget, Importance importance) {
  const ImportanceColours c = coloursOf(importance);
  if (importance == Importance::Normal) {
    widget->setStyleSheet(QString());
    return;
  }
  if (widget->inherits("QAbstractButton")) {
    widget->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: none; "
                       "border-radius: 4px; padding: 6px 14px; }"
                       "QPushButton:hover { background-color: %3; }"
                       "QPushButton:disabled { background-color: palette(button); color: %4; "
                       "border: 1px solid palette(mid); }")
            .arg(c.background.name(), c.text.name(), c.background.lighter(115).name(),
                 vantrelTheme(widget->palette())
                     .Color(QStringLiteral("disabled"), vantrelTheme(widget->palette()).dark())
                     .name()));
  } else {
    widget->setStyleSheet(QStringLiteral("color: %1;").arg(c.background.name()));
  }
}

QIcon themeIcon(const QString& name) {
  QStyle* style = QApplication::style();
  if (name == QStringLiteral("mediaPlay")) {
    return QIcon::fromTheme(QStringLiteral("media-playback-start"),
                            style->standardIcon(QStyle::SP_MediaPlay));
  }
  if (name == QStringLiteral("download")) {
    return QIcon::fromTheme(QStringLiteral("download"), style->standardIcon(QStyle::SP_ArrowDown));
  }
  if (name == QStringLiteral("folderOpen")) {
    return QIcon::fromTheme(QStringLiteral("folder-open"),
                            style->standardIcon(QStyle::SP_DirOpenIcon));
  }
  if (name == QStringLiteral("document")) {
    return QIcon::fromTheme(QStringLiteral("text-x-generic"),
                            style->standardIcon(QStyle::SP_FileIcon));
  }
  if (name == QStringLiteral("cancel")) {
    return QIcon::fromTheme(QStringLiteral("window-close"),
                            style->standardIcon(QStyle::SP_DialogCloseButton));
  }
  return {};
}

}  // namespace vantrel
