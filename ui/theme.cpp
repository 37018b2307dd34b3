#include "ui/theme.h"

#include <QApplication>
#include <QPainter>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace vantrel {

namespace {
struct ImportanceColours {
  QColor background;
  QColor text;
};

// Colours for text on the window in the dark variant: the light ones are too dark to read there.
QColor darkVariantText(Importance importance) {
  switch (importance) {
    case Importance::high:
      return QColor(0x90, 0xca, 0xf9);
    case Importance::danger:
      return QColor(0xff, 0x8a, 0x80);
    case Importance::warning:
      return QColor(0xff, 0xb7, 0x4d);
    case Importance::success:
      return QColor(0x81, 0xc7, 0x84);
    // This level has no colour here and yields an invalid QColor, so importanceText() deals with
    // it before asking.
    case Importance::normal:
      break;
  }
  return {};
}

// Undoes the sRGB gamma of each channel, then weighs the channels by how bright they look: black
// gives 0, white gives 1, and green counts most.
double relativeLuminance(const QColor& c) {
  const auto linear = [](double v) {
    return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
}

// Darker on a light background, lighter on a dark one, until the text can be read on it.
QColor readableOn(QColor colour, const QColor& background, double least) {
  // Near a luminance of 0.18, black and white contrast about equally with the background: 0.23 /
  // 0.05 and 1.05 / 0.23 are both about 4.6. Above it darkening has more room, below it
  // lightening.
  const bool lightBackground = relativeLuminance(background) > 0.18;
  // The step limit ends the loop for a colour that a step cannot change, such as black under
  // lighter(); the result may then stay below `least`.
  for (int step = 0; step < 40 && contrastRatio(colour, background) < least; ++step) {
    colour = lightBackground ? colour.darker(110) : colour.lighter(110);
    // A colour that lighter() leaves at (40, 40, 255), for example, becomes (147, 147, 255).
    if (!lightBackground && colour.value() == 255) {
      // lighter() stops at full value: blend towards white instead.
      colour =
          QColor((colour.red() + 255) / 2, (colour.green() + 255) / 2, (colour.blue() + 255) / 2);
    }
  }
  return colour;
}

// The platform's placeholder, opaque on the window, made light enough to read on the window and
// in fields.
QColor darkPlaceholder(const QPalette& palette) {
  const QColor over = palette.color(QPalette::PlaceholderText);
  const QColor under = palette.color(QPalette::Window);
  const double a = over.alphaF();
  const auto mix = [a](int top, int bottom) { return qRound(top * a + bottom * (1 - a)); };
  const QColor opaque(mix(over.red(), under.red()), mix(over.green(), under.green()),
                      mix(over.blue(), under.blue()));
  return readableOn(readableOn(opaque, under, minimumTextContrast), palette.color(QPalette::Base),
                    minimumTextContrast);
}

// Fusion outlines an unchecked box and a spin box in a shade of the window, which a dark window
// all but hides, and marks a focused spin box too faintly: both get the border of the text
// fields (a box keeps the focus frame it draws itself), and a focused spin box the wider one in
// the focus colour.
class ClearerFusion : public QProxyStyle {
 public:
  explicit ClearerFusion(QStyle* base) : QProxyStyle(base) {}

  void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                          QPainter* painter, const QWidget* widget) const override;

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override;
};

// Fusion is wrapped once; the platform's own styles outline their boxes.
void outlineCheckBoxes(QApplication& app) {
  const char* const wrapped = "vantrelClearerFusion";
  if (app.property(wrapped).toBool() ||
      QApplication::style()->name().compare(QStringLiteral("fusion"), Qt::CaseInsensitive) != 0) {
    return;
  }
  app.setProperty(wrapped, true);
  app.setStyle(new ClearerFusion(QStyleFactory::create(QStringLiteral("Fusion"))));
}

// The backgrounds serve twice: under white button text, and as the starting colour of label text
// on a light window.
ImportanceColours coloursOf(Importance importance) {
  switch (importance) {
    case Importance::high:
      return {QColor(0x1f, 0x6f, 0xd1), Qt::white};
    case Importance::danger:
      return {QColor(0xc6, 0x28, 0x28), Qt::white};
    case Importance::warning:
      return {QColor(0xb4, 0x5f, 0x06), Qt::white};
    case Importance::success:
      return {QColor(0x2e, 0x7d, 0x32), Qt::white};
    case Importance::normal:
      break;
  }
  return {};
}
}  // namespace

// The order of the arguments does not matter. The 0.05 keeps the divisor above zero: black and
// white give 1.05 / 0.05 = 21.
double contrastRatio(const QColor& a, const QColor& b) {
  const double la = relativeLuminance(a);
  const double lb = relativeLuminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor importanceText(Importance importance, const QPalette& palette) {
  if (importance == Importance::normal) {
    return palette.color(QPalette::WindowText);
  }
  const QColor background = palette.color(QPalette::Window);
  // The blue for `high` has a contrast of about 4.9 on a white window, so it comes back unchanged;
  // on a greyer one it may be darkened first.
  const QColor start =
      VantrelTheme(palette).dark() ? darkVariantText(importance) : coloursOf(importance).background;
  return readableOn(start, background, minimumTextContrast);
}

QColor focusColour(const QPalette& palette) {
  const QColor highlight = palette.color(QPalette::Highlight);
  // A field's border lies between the field and the window, so the highlight must reach 3:1
  // against both.
  const bool seen = contrastRatio(highlight, palette.color(QPalette::Base)) >= 3 &&
                    contrastRatio(highlight, palette.color(QPalette::Window)) >= 3;
  return seen ? highlight : palette.color(QPalette::WindowText);
}

void ClearerFusion::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
  QProxyStyle::drawPrimitive(element, option, painter, widget);
  const bool focusDrawn =
      option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange);
  if (element != PE_IndicatorCheckBox || focusDrawn) {
    return;
  }
  const VantrelTheme theme(option->palette);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, false);
  painter->setPen(QPen(theme.color(QStringLiteral("inputBorder"), theme.dark()), 1));
  painter->setBrush(Qt::NoBrush);
  painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
  painter->restore();
}

void ClearerFusion::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const {
  QProxyStyle::drawComplexControl(control, option, painter, widget);
  if (control != CC_SpinBox) {
    return;
  }
  const VantrelTheme theme(option->palette);
  const bool focused = option->state.testFlag(State_HasFocus);
  const QColor colour = focused ? focusColour(option->palette)
                                : theme.color(QStringLiteral("inputBorder"), theme.dark());
  const int width = focused ? 2 : 1;
  const QRect r = option->rect;
  painter->fillRect(QRect(r.left(), r.top(), r.width(), width), colour);
  painter->fillRect(QRect(r.left(), r.bottom() - width + 1, r.width(), width), colour);
  painter->fillRect(QRect(r.left(), r.top(), width, r.height()), colour);
  painter->fillRect(QRect(r.right() - width + 1, r.top(), width, r.height()), colour);
}

VantrelTheme::VantrelTheme(QPalette basePalette) : base_(std::move(basePalette)) {}

bool VantrelTheme::dark() const {
  // Lightness runs from 0 to 255, so 127 is dark and 128 is light.
  return base_.color(QPalette::Window).lightness() < 128;
}

QColor VantrelTheme::color(const QString& name, bool darkVariant) const {
  if (name == QStringLiteral("disabled")) {
    return darkVariant ? darkDisabled : lightDisabled;
  }
  if (name == QStringLiteral("inputBorder")) {
    return darkVariant ? darkInputBorder : lightInputBorder;
  }
  if (name == QStringLiteral("placeholder")) {
    return darkVariant ? darkPlaceholder(base_) : lightPlaceHolder;
  }
  // Everything else is the platform's.
  static const std::pair<const char*, QPalette::ColorRole> roles[] = {
      {"background", QPalette::Window},
      {"button", QPalette::Button},
      {"primary", QPalette::Highlight},
      {"hover", QPalette::Midlight},
      {"shadow", QPalette::Shadow}};
  for (const auto& [role, colorRole] : roles) {
    if (name == QLatin1String(role)) {
      return base_.color(colorRole);
    }
  }
  return base_.color(QPalette::Text);
}

void installTheme(QApplication& app) {
  const VantrelTheme theme(app.palette());
  const bool dark = theme.dark();
  outlineCheckBoxes(app);
  QPalette palette = app.palette();
  const QColor disabled = theme.color(QStringLiteral("disabled"), dark);
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    palette.setColor(QPalette::Disabled, role, disabled);
  }
  palette.setColor(QPalette::All, QPalette::PlaceholderText,
                   theme.color(QStringLiteral("placeholder"), dark));
  // Links sit in hints and labels on the window: they must be read there as text.
  for (auto role : {QPalette::Link, QPalette::LinkVisited}) {
    palette.setColor(
        QPalette::All, role,
        readableOn(palette.color(role), palette.color(QPalette::Window), minimumTextContrast));
  }
  app.setPalette(palette);
  // The focused field gets a wider border in place of the style's own focus frame, which a
  // styled border hides; the padding shrinks by as much, so that the text stays put.
  app.setStyleSheet(
      QStringLiteral("QLineEdit { border: 1px solid %1; border-radius: 3px; padding: 3px 4px; }"
                     "QLineEdit:focus { border: 2px solid %2; padding: 2px 3px; }"
                     // A spin box's own editor is framed by the spin box.
                     "QAbstractSpinBox QLineEdit, QAbstractSpinBox QLineEdit:focus { border: "
                     "none; padding: 0; }")
          .arg(theme.color(QStringLiteral("inputBorder"), dark).name(),
               focusColour(palette).name()));
}

void setImportance(QWidget* widget, Importance importance) {
  const ImportanceColours c = coloursOf(importance);
  // Clearing the style sheet takes away the colours of an earlier level.
  if (importance == Importance::normal) {
    widget->setStyleSheet(QString());
    return;
  }
  // Colours taken from this palette are written out as fixed values, so they do not follow a later
  // palette change until this is called again.
  const QPalette palette = widget->palette();
  if (widget->inherits("QAbstractButton")) {
    const VantrelTheme theme(palette);
    // A coloured button has no frame of its own, so focus draws one.
    widget->setStyleSheet(
        QStringLiteral("QPushButton { background-color: %1; color: %2; border: 2px solid %1; "
                       "border-radius: 4px; padding: 4px 12px; }"
                       "QPushButton:hover { background-color: %3; border-color: %3; }"
                       "QPushButton:focus { border-color: %5; }"
                       "QPushButton:disabled { background-color: palette(button); color: %4; "
                       "border: 2px solid palette(mid); }")
            .arg(c.background.name(), c.text.name(), c.background.lighter(115).name(),
                 theme.color(QStringLiteral("disabled"), theme.dark()).name(),
                 palette.color(QPalette::WindowText).name()));
  } else {
    widget->setStyleSheet(
        QStringLiteral("color: %1;").arg(importanceText(importance, palette).name()));
  }
}

// Needs the application to exist, since the fallbacks come from its style. An unknown name gives a
// null icon.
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
