#pragma once

#include <QStringList>

#include "ui/tray_icon.h"

namespace vantrel::testing {

// A notification area that remembers what it was told to show.
class FakeTray : public Tray {
 public:
  bool present = false;  // no tray, as offscreen
  TrayStatus status;
  QString toolTip;
  QStringList messages;  // "title: text", "!" in front of warnings and failures
  std::vector<TrayMessage> sent;

  bool visible() const override { return present; }
  void setStatus(const TrayStatus& shown) override {
    status = shown;
    toolTip = shown.toolTip;
  }
  void notify(const TrayMessage& message) override {
    if (present) {
      const bool warning = message.level != TrayMessage::Level::information;
      messages << QString(warning ? "!" : "") + message.title + ": " + message.text;
    }
    sent.push_back(message);
  }
};

}  // namespace vantrel::testing
