#pragma once

#include <QWidget>

#include <vector>

#include "pipeline/cleanup.h"

class QLabel;

namespace vantrel {

class Dialogs;
class FileCleanup;

// The Cleanup tab (dev mode): lists files that may be deleted, and deletes exactly that list.
class CleanupPane : public QWidget {
  Q_OBJECT

 public:
  CleanupPane(FileCleanup& cleanup, Dialogs& dialogs, QWidget* parent = nullptr);

 private:
  void refresh();
  void deleteListed();

  FileCleanup& cleanup_;
  Dialogs& dialogs_;
  QLabel* list_;
  std::vector<Candidate> candidates_;  // what the last listing showed
};

}  // namespace vantrel
