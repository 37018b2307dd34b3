#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace vantrel {

// The program's colours over the platform's own: clearer disabled text, input borders and
// placeholders, and the four importance levels of buttons and labels.
class vantrelTheme {
 public:
  static inline const QColor lightDisabled{107, 107, 107, 255};
  static inline const QColor darkDisabled{154, 154, 154, 255};
  static inline const QColor lightInputBorder{118, 118, 118, 255};
  static inline const QColor darkInputBorder{138, 138, 138, 255};
  static inline const QColor lightPlaceHolder{106, 106, 106, 255};

  // `base` answers what the theme does not replace: the platform's palette.
  explicit vantrelTheme(QPalette base);
  QColor Color(const QString& name, bool dark) const;
  bool dark() const;

 private:
  QPalette base;
};

enum class Importance { Normal, High, Danger, Warning, Success };

// Installs the theme on the application: palette, input borders, placeholder colour.
void installTheme(QApplication& app);
// Colours a button or label by its importance.
void setImportance(QWidget* widget, Importance importance);
// An icon of the platform's theme, with the style's own as fallback: "mediaPlay", "download",
// "folderOpen", "document", "cancel".
QIcon themeIcon(const QString& name);
// The point size of sub-headings.
inline constexpr double subHeadingText = 15;

}  // namespace vantrel
