#pragma once

#include <QDialog>

#include <vector>

#include "vods/bookkeeping.h"
#include "youtube/upload_queue.h"

namespace vantrel {

class AppController;
class Dialogs;

// Every VOD Vantrel has handled, newest first, each with a button to forget it so that the
// next run processes it again.
class ProcessedVideosDialog : public QDialog {
  Q_OBJECT

 public:
  // Reads the list afresh and opens the dialog over `window`, or says why there is none.
  static void openList(AppController& controller, Dialogs& dialogs, QWidget* window);

 private:
  ProcessedVideosDialog(AppController& controller, Dialogs& dialogs,
                        const std::vector<ProcessedVOD>& list, QWidget* window);
  static QString markText(UploadMark mark);
  QWidget* row(const ProcessedVOD& entry, UploadMark mark);
  void forget(const ProcessedVOD& entry);

  AppController& controller_;
  Dialogs& dialogs_;
  QWidget* window_;
};

}  // namespace vantrel
