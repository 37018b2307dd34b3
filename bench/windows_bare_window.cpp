// The yardstick of the Windows setup check: a Qt window and nothing else, built, deployed and
// started as vantrel.exe is, so that the difference in start-up time is the program's own.
#include <QApplication>
#include <QWidget>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QWidget window;
  window.setWindowTitle(QStringLiteral("Bare window"));
  window.resize(800, 600);
  window.show();
  return QApplication::exec();
}
