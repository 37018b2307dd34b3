#pragma once

#include <QWidget>

#include "app/fs.h"

class QLabel;

namespace vantrel {

class Dialogs;

// The About tab: the program's icon, name and purpose, a link to the help page, the maker, and
// the licences of what the program is built with.
class AboutPane : public QWidget {
  Q_OBJECT

 public:
  // The help page is written to `dataFolder` (Folders::data) for the browser.
  AboutPane(Dialogs& dialogs, fs::path dataFolder, QWidget* parent = nullptr);

  // The help page in the browser, at `anchor` when one is given.
  void openHelp(const QString& anchor = QString());

 private:
  QLabel* helpLink(const QString& text, const QString& anchor);

  Dialogs& dialogs_;
  fs::path dataFolder_;
};

}  // namespace vantrel
