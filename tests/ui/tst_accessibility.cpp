/*
 * Builds the whole window on a temporary folder and asks Qt's accessibility interfaces and focus
 * settings what a screen reader or keyboard user would get. Each case gets a new window from
 * init(), which cleanup() takes down again. Most cases walk the widget tree and check what they
 * find, and they also require that something was found, so a renamed pane or an empty search fails
 * instead of passing. The elided label is tested by itself, outside the window.
 */
#include <QTest>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTextEdit>

#include <algorithm>

#include "tests/support/files.h"
#include "tests/ui/window_under_test.h"
#include "ui/widgets.h"

using namespace vantrel;
using namespace vantrel::testing;

namespace {

QAccessibleInterface* accessible(QWidget* w) {
  return QAccessible::queryAccessibleInterface(w);
}

// Whether a user works the widget, rather than only reads it.
bool interactive(QWidget* w) {
  // The casts also match subclasses, so push buttons, check boxes and spin boxes are covered by
  // their base classes.
  if (qobject_cast<QAbstractButton*>(w) || qobject_cast<QLineEdit*>(w) ||
      qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QComboBox*>(w) ||
      qobject_cast<QPlainTextEdit*>(w) || qobject_cast<QTextEdit*>(w)) {
    return true;
  }
  // A label counts once it can take focus, as one with keyboard links does; plain text labels are
  // left out.
  const auto* label = qobject_cast<QLabel*>(w);
  return label != nullptr && label->focusPolicy() != Qt::NoFocus;
}

}  // namespace

// What the window tells a screen reader, offscreen, over real engine objects.
class AccessibilityTest : public QObject {
  Q_OBJECT

 private slots:
  void init();
  void cleanup();

  void controlsHaveNames_data();
  void controlsHaveNames();
  void scrollAreasAreNoTabStops();
  void separatorsAreReadAsSeparators();
  void aboutLinksWorkFromTheKeyboard();
  void elidedLinesAreReadWhole();

 private:
  QWidget* pane(const char* name) const { return w_->find<QWidget>(name); }

  // Declared before `w_`, so the window is destroyed first and its folder is still there while it
  // shuts down.
  std::unique_ptr<QTemporaryDir> tmp_;
  std::unique_ptr<WindowUnderTest> w_;
};

void AccessibilityTest::init() {
  tmp_ = std::make_unique<QTemporaryDir>();
  const Folders folders = foldersIn(fs::path(tmp_->path().toStdString()));
  Config cfg = defaultConfig(folders.data);
  cfg.channel = "somechannel";
  cfg.introEnabled = false;
  cfg.devMode = true;
  // A path where no program is, so the window cannot start a real yt-dlp.
  cfg.ytdlpPath = "/nonexistent/yt-dlp";
  QVERIFY(ensureFolders(cfg).has_value());
  w_ =
      std::make_unique<WindowUnderTest>(folders, tmp_->path() + "/config/vantrel/config.json", cfg);
  w_->window->show();
}

// The folder stays until the next init() replaces `tmp_` or the test object goes, so it outlasts
// the window here too.
void AccessibilityTest::cleanup() {
  w_.reset();
}

void AccessibilityTest::controlsHaveNames_data() {
  QTest::addColumn<QString>("paneName");
  QTest::newRow("log") << "logPane";
  QTest::newRow("approve") << "approvePane";
  QTest::newRow("cleanup") << "cleanupPane";
  QTest::newRow("about") << "aboutPane";
}

void AccessibilityTest::controlsHaveNames() {
  QFETCH(QString, paneName);
  // Without this count, a pane that held no controls would pass with nothing checked.
  int seen = 0;
  for (auto* w : pane(qPrintable(paneName))->findChildren<QWidget*>()) {
    if (!interactive(w)) {
      continue;
    }
    ++seen;
    // A name of blanks alone counts as missing, since a screen reader would have nothing to say.
    QVERIFY2(!accessible(w)->text(QAccessible::Name).trimmed().isEmpty(),
             qPrintable(w->objectName() + " (" + w->metaObject()->className() + ") has no name"));
  }
  QVERIFY(seen > 0);
}

void AccessibilityTest::scrollAreasAreNoTabStops() {
  // Text views scroll too, and are read with the keyboard; the areas around panes are not.
  const auto areas = w_->window->findChildren<QScrollArea*>();
  QVERIFY(!areas.isEmpty());
  for (auto* area : areas) {
    // Tests one bit of the policy, so StrongFocus and WheelFocus, which include TabFocus, fail as
    // well, while ClickFocus passes.
    QVERIFY2(!(area->focusPolicy() & Qt::TabFocus), qPrintable(area->parent()->objectName()));
  }
}

void AccessibilityTest::separatorsAreReadAsSeparators() {
  int lines = 0;
  // Labels and scroll areas are frames too, so the shape picks out the lines.
  for (auto* frame : w_->window->findChildren<QFrame*>()) {
    if (frame->frameShape() == QFrame::HLine || frame->frameShape() == QFrame::VLine) {
      ++lines;
      QCOMPARE(accessible(frame)->role(), QAccessible::Separator);
    }
  }
  QVERIFY(lines > 0);
}

void AccessibilityTest::aboutLinksWorkFromTheKeyboard() {
  // A widget on a hidden tab cannot take the keyboard focus, so the page is turned before the keys
  // below are sent.
  w_->tabs()->setCurrentWidget(pane("aboutPane"));
  QStringList links;
  for (auto* label : pane("aboutPane")->findChildren<QLabel*>()) {
    if (label->text().contains("<a href")) {
      links << label->text();
      QVERIFY(label->focusPolicy() & Qt::TabFocus);
      QVERIFY(label->textInteractionFlags() & Qt::LinksAccessibleByKeyboard);
    }
  }
  QCOMPARE(links.size(), 2);
  // Tab onto the first link, and Enter opens the help page.
  QLabel* first = nullptr;
  for (auto* label : pane("aboutPane")->findChildren<QLabel*>()) {
    if (first == nullptr && label->text().contains("<a href")) {
      first = label;
    }
  }
  w_->window->activateWindow();
  // hasFocus() is true only in the active window, so activation is waited for first.
  QVERIFY(QTest::qWaitForWindowActive(w_->window.get()));
  first->setFocus(Qt::TabFocusReason);
  QVERIFY(first->hasFocus());
  // Focus stays on the label because the Tab is used up inside it, moving to the link. Return then
  // has a link to open.
  QTest::keyClick(first, Qt::Key_Tab);  // onto its link
  QVERIFY(first->hasFocus());
  QTest::keyClick(first, Qt::Key_Return);
  QTRY_VERIFY(!w_->dialogs->shown.isEmpty());
  QVERIFY2(w_->dialogs->shown.last().startsWith("browser: file:"),
           qPrintable(w_->dialogs->shown.join('\n')));
  QVERIFY(w_->dialogs->shown.last().endsWith("/help.html"));
}

void AccessibilityTest::elidedLinesAreReadWhole() {
  const QString full = "Downloading VOD 2 of 3 · 45% · 2 min left, from a channel with a long name";
  ElidedLabel line(full);
  line.show();
  // Far narrower than the text needs, so text() gives the shortened line while the accessible name
  // must stay whole.
  line.resize(80, line.sizeHint().height());
  QVERIFY(line.text() != full);
  QCOMPARE(accessible(&line)->text(QAccessible::Name), full);
  // The size hint must be that of the full line even while it is shortened; otherwise this resize
  // would not bring the whole text back.
  line.resize(line.sizeHint() + QSize(20, 0));
  QCOMPARE(line.text(), full);
  QCOMPARE(accessible(&line)->text(QAccessible::Name), full);
}

QTEST_MAIN(AccessibilityTest)
#include "tst_accessibility.moc"
