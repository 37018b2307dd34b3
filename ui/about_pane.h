#pragma once

#include <QWidget>

class QLabel;

namespace vantrel {

class Dialogs;

// The About tab: the program's icon, name and purpose, a link to the help page, and the maker.
class AboutPane : public QWidget {
  Q_OBJECT

 public:
  explicit AboutPane(Dialogs& dialogs, QWidget* parent = nullptr);

 private:
  QLabel* helpLink(const QString& text, const QString& anchor);

  Dialogs& dialogs_;
};

}  // namespace vantrel
