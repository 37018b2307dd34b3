#pragma once

#include <QDialog>

#include <map>
#include <string>
#include <vector>

#include "vods/bookkeeping.h"
#include "youtube/upload_queue.h"

class QBoxLayout;

namespace vantrel {

class AppController;
class Dialogs;

// Every VOD Vantrel has handled, newest first, each with a button to forget it so that the
// next run processes it again; one yt-dlp would not fetch says why and can be tried again.
class ProcessedVideosDialog : public QDialog {
  Q_OBJECT

 public:
  // Reads the list afresh and opens the dialog over `window`, or says why there is none.
  static void openList(AppController& controller, Dialogs& dialogs, QWidget* window);

 private:
  ProcessedVideosDialog(AppController& controller, Dialogs& dialogs,
                        const std::vector<ProcessedVod>& list, QWidget* window);
  QWidget* row(const ProcessedVod& entry, const std::map<std::string, UploadNote>& uploads);
  void addForget(QBoxLayout* layout, const ProcessedVod& entry);
  void forget(const ProcessedVod& entry);
  // Forgets a VOD yt-dlp would not fetch, so that the next run asks for it again.
  void tryAgain(const ProcessedVod& entry);

  AppController& controller_;
  Dialogs& dialogs_;
  QWidget* window_;
};

}  // namespace vantrel
