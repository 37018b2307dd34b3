#pragma once

#include <QStringList>
#include <QUrl>

#include <deque>
#include <functional>

#include "ui/dialogs.h"

namespace vantrel::testing {

// Answers for the user and remembers what was asked.
class FakeDialogs : public Dialogs {
 public:
  // "error: text", "information: title: text", "confirm: title: text", "browser: url", ...
  QStringList shown;
  std::deque<bool> answers;  // confirmations, in order; yes when empty
  std::deque<QString> files;
  QStringList fileDialogs;  // "folder | filter" of each file dialog
  std::deque<QString> folders;
  bool browserOpens = true;
  // The answer Enter would give to each question, as "title: yes" or "title: no".
  QStringList defaults;
  // Called as each message or question comes up, before it is answered.
  std::function<void()> asked = [] {};

  void error(QWidget*, const QString& text) override {
    asked();
    shown << "error: " + text;
  }
  void information(QWidget*, const QString& title, const QString& text) override {
    asked();
    shown << "information: " + title + ": " + text;
  }
  void details(QWidget*, const QString& title, const QString& text,
               const QString& details) override {
    shown << "details: " + title + ": " + text + "\n" + details;
  }
  bool confirm(QWidget*, const QString& title, const QString& text, const QString&, const QString&,
               Choice byDefault) override {
    asked();
    shown << "confirm: " + title + ": " + text;
    defaults << title + (byDefault == Choice::confirm ? ": yes" : ": no");
    if (answers.empty()) {
      return true;
    }
    const bool a = answers.front();
    answers.pop_front();
    return a;
  }
  QString openFile(QWidget*, const QString& title, const QString& filter,
                   const QString& folder) override {
    asked();
    shown << "openFile: " + title;
    fileDialogs << folder + " | " + filter;
    QString f = files.empty() ? QString() : files.front();
    if (!files.empty())
      files.pop_front();
    return f;
  }
  QString openFolder(QWidget*, const QString& title) override {
    shown << "openFolder: " + title;
    QString f = folders.empty() ? QString() : folders.front();
    if (!folders.empty())
      folders.pop_front();
    return f;
  }
  bool openUrl(const QUrl& url) override {
    shown << "browser: " + url.toString();
    return browserOpens;
  }
};

}  // namespace vantrel::testing
