#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "app/config.h"
#include "ui/theme.h"

namespace vantrel {

// A text entry that also saves when it loses the keyboard focus.
class savingEntry : public QLineEdit {
 public:
  std::function<void()> onSave;

 protected:
  void focusOutEvent(QFocusEvent* event) override;
};

savingEntry* newSavingEntry(const std::function<void()>& onEdit,
                            const std::function<void()>& onSave);

// The Settings pane's controls: one per setting, and the line that says whether all is saved.
class settingsForm {
 public:
  savingEntry* channel = nullptr;
  savingEntry* runTime = nullptr;
  QCheckBox* cutEnabled = nullptr;
  savingEntry* scanWindow = nullptr;
  savingEntry* threshold = nullptr;
  savingEntry* backoff = nullptr;
  QCheckBox* introEnabled = nullptr;
  savingEntry* intro = nullptr;
  savingEntry* outputDir = nullptr;
  savingEntry* workDir = nullptr;
  savingEntry* ytdlp = nullptr;
  savingEntry* ffmpeg = nullptr;
  savingEntry* ffprobe = nullptr;
  QCheckBox* devMode = nullptr;
  QCheckBox* quitOnClose = nullptr;
  savingEntry* keepDays = nullptr;
  QCheckBox* autoUpload = nullptr;
  savingEntry* ytClientID = nullptr;
  savingEntry* ytSecret = nullptr;
  QLabel* status = nullptr;
  bool filling = false;
  bool restoring = false;

  void build(const std::function<void()>& onEdit, const std::function<void()>& onSave);
  void fill(const Config& cfg);
  // The settings on screen over a copy of `base`, and the first number that did not parse.
  std::pair<Config, std::optional<Error>> collect(const Config& base) const;
  void setStatus(const QString& text, Importance importance);
  QString valueOf(const QString& field) const;
  void setValue(const QString& field, const QString& text);
  void disable(const QString& feature);
  savingEntry* entryFor(const QString& field) const;
};

std::unique_ptr<settingsForm> newSettingsForm(const std::function<void()>& save);

std::pair<int64_t, std::optional<Error>> parseIntField(std::optional<Error> prev,
                                                       const QString& label, const QString& text);
std::pair<double, std::optional<Error>> parseFloatField(std::optional<Error> prev,
                                                        const QString& label, const QString& text);

}  // namespace vantrel
