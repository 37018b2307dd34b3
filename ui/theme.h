#pragma once

#include <QColor>
#include <QIcon>
#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace vantrel {

// The program's colours over the platform's own: clearer disabled text, input borders and
// placeholders, and the five importance levels of buttons and labels.
class VantrelTheme {
 public:
  static inline const QColor lightDisabled{107, 107, 107, 255};
  static inline const QColor darkDisabled{154, 154, 154, 255};
  static inline const QColor lightInputBorder{118, 118, 118, 255};
  static inline const QColor darkInputBorder{138, 138, 138, 255};
  static inline const QColor lightPlaceHolder{106, 106, 106, 255};

  // `base_` answers what the theme does not replace: the platform's palette.
  explicit VantrelTheme(QPalette base);
  QColor color(const QString& name, bool dark) const;
  bool dark() const;

 private:
  QPalette base_;
};

enum class Importance { normal, high, danger, warning, success };

// The least contrast of text against its background (WCAG AA for normal text).
inline constexpr double minimumTextContrast = 4.5;
// The WCAG contrast ratio of two opaque colours, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);
// The colour of text of that importance on the window of `palette`, readable in either variant.
QColor importanceText(Importance importance, const QPalette& palette);
// What marks keyboard focus: the highlight where it stands out from fields and window, else the
// text colour.
QColor focusColour(const QPalette& palette);

// Installs the theme on the application: palette, input borders, placeholder colour, the focus
// frame of text fields.
void installTheme(QApplication& app);
// Colours a button or label by its importance.
void setImportance(QWidget* widget, Importance importance);
// An icon of the platform's theme, with the style's own as fallback: "mediaPlay", "download",
// "folderOpen", "document", "cancel".
QIcon themeIcon(const QString& name);
// The point size of sub-headings.
inline constexpr double subHeadingText = 15;

}  // namespace vantrel
