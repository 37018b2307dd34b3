#pragma once

#include <QStringList>

#include "ui/tray_icon.h"

namespace vantrel::testing {

// A notification area that remembers what it was told to show.
class FakeTray : public Tray {
 public:
  bool present = false;  // no tray, as offscreen
  QString toolTip;
  QStringList messages;  // "title: text", "!" in front of warnings

  bool visible() const override { return present; }
  void setStatus(const QString& text) override { toolTip = text; }
  void notify(const QString& title, const QString& text, bool warning) override {
    if (present) {
      messages << QString(warning ? "!" : "") + title + ": " + text;
    }
  }
};

}  // namespace vantrel::testing
