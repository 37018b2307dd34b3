/*
 * Shows the settings as pages of sections and saves them without a Save button, with a status line
 * for the outcome. Sections report edits and save requests; save() collects them all into one
 * Config and hands it to the settings keeper unless an entry was refused. A new channel is saved
 * first and checked afterwards: its answer continues the caller's work, asks about cataloging, or
 * puts the former channel back. `filling_` marks changes made by the code and `restoring_` a
 * channel being put back. Intro preparation and YouTube sign-in report here through signals as
 * well.
 */
#include "ui/settings_pane.h"

#include <QCheckBox>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "app/settings_table.h"
#include "app/text.h"
#include "controller/channel_check.h"
#include "controller/intro_preparation.h"
#include "controller/qt_text.h"
#include "controller/settings_keeper.h"
#include "controller/video_history.h"
#include "controller/youtube_sign_in.h"
#include "ui/dialogs.h"
#include "ui/help_page.h"
#include "ui/saving_entry.h"
#include "ui/settings_section.h"
#include "ui/widgets.h"

namespace vantrel {

SettingsPane::SettingsPane(SettingsKeeper& settings, ChannelCheck& channelCheck,
                           IntroPreparation& intro, YouTubeSignIn& signIn, VideoHistory& history,
                           Dialogs& dialogs, fs::path dataFolder, QWidget* parent)
    : QWidget(parent),
      settings_(settings),
      channelCheck_(channelCheck),
      intro_(intro),
      signIn_(signIn),
      history_(history),
      dialogs_(dialogs),
      dataFolder_(std::move(dataFolder)) {
  setObjectName(QStringLiteral("settingsPane"));
  status_ = wrappedLabel(QString());
  status_->setObjectName(QStringLiteral("settingsStatus"));

  // The sections come first: the connections below and buildPages() both walk `sections_`, and
  // addAfter() creates the controls that later slots use.
  buildSections();
  for (SettingsSection* section : sections_) {
    connect(section, &SettingsSection::edited, this, &SettingsPane::onEdited);
    connect(section, &SettingsSection::saveRequested, this, &SettingsPane::onSaveRequested);
    connect(section, &SettingsSection::helpRequested, this,
            [this](const QString& anchor) { dialogs_.openUrl(helpPage(dataFolder_, anchor)); });
  }

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(paneMargins);
  layout->addWidget(
      wrappedLabel(tr("There is no Save button: checkboxes save as they change, "
                      "and text saves when you press Enter or move on.")));
  layout->addWidget(buildPages(), 1);
  layout->addWidget(separatorLine());
  layout->addWidget(status_);

  // The sections are connected by now, so filling them can raise their signals; `filling_` keeps
  // those from counting as edits or saving.
  fill(settings_.settings());
  setStatus(tr("Saved"), Importance::success);

  connect(&channelCheck_, &ChannelCheck::waiting, this, [this](const QString& channel) {
    setStatus(tr("Checking channel %1: waiting for yt-dlp…").arg(channel), Importance::normal);
  });
  connect(&channelCheck_, &ChannelCheck::checked, this, &SettingsPane::onChannelChecked);
  connect(&channelCheck_, &ChannelCheck::notFound, this, &SettingsPane::onChannelNotFound);
  connect(&channelCheck_, &ChannelCheck::lookupFailed, this, &SettingsPane::onChannelLookupFailed);
  connect(&channelCheck_, &ChannelCheck::cancelled, this, &SettingsPane::onChannelCheckCancelled);
  connect(&intro_, &IntroPreparation::progress, this, &SettingsPane::showIntroProgress);
  connect(&intro_, &IntroPreparation::prepared, this, [this] {
    showIntroProgress(QString());
    dialogs_.information(window(), tr("Intro ready"),
                         tr("The intro was re-encoded to match the latest VOD."));
  });
  connect(&intro_, &IntroPreparation::failed, this, [this](const QString& error) {
    showIntroProgress(QString());
    dialogs_.error(window(), error);
  });
  connect(&signIn_, &YouTubeSignIn::waiting, this, [this](const QUrl& link) {
    signInLink_->setText(link.toString());
    // setText() leaves the cursor at the end, which would show the tail of a long link instead of
    // its start.
    signInLink_->setCursorPosition(0);
    signInPanel_->show();
  });
  connect(&signIn_, &YouTubeSignIn::connected, this, [this] {
    endSignIn();
    dialogs_.information(window(), tr("YouTube connected"),
                         tr("Vantrel can now upload finished videos to your channel."));
  });
  connect(&signIn_, &YouTubeSignIn::failed, this, [this](const QString& error) {
    endSignIn();
    dialogs_.error(window(), error);
  });
  connect(&signIn_, &YouTubeSignIn::cancelled, this, &SettingsPane::endSignIn);
}

// An entry that loses the focus may ask to save, and that runs save() on this object. Child
// widgets are destroyed only after the members here are gone, so the focus is taken away now,
// while everything save() uses still exists.
SettingsPane::~SettingsPane() {
  if (QWidget* focused = focusWidget(); focused != nullptr && isAncestorOf(focused)) {
    focused->clearFocus();
  }
}

// Builds the category list and the page stack in the order of `sections_`, so that list row, page
// and section share one index. turnToField() depends on that. Each section sits in its own
// scrolling page, with a stretch below that keeps a short one at the top.
QWidget* SettingsPane::buildPages() {
  auto* categories = new QListWidget();
  categories->setObjectName(QStringLiteral("settingsCategories"));
  categories->setAccessibleName(tr("Settings categories"));
  categories->setAccessibleDescription(tr("Choose which settings the page beside shows."));
  auto* pages = new QStackedWidget();
  pages->setObjectName(QStringLiteral("settingsPages"));
  pages_ = pages;
  for (SettingsSection* section : sections_) {
    categories->addItem(section->title());
    auto* page = new QWidget();
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    pageLayout->addWidget(section);
    pageLayout->addStretch(1);
    pages->addWidget(verticalScroll(page));
  }
  // Wide enough for the longest title without a scroll bar, no wider.
  categories->setSizeAdjustPolicy(QAbstractScrollArea::AdjustToContents);
  categories->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The widest title, the frame on both sides and 8 pixels to spare: a hint of 180 with a frame of
  // 1 gives 190.
  categories->setMaximumWidth(categories->sizeHintForColumn(0) + 2 * categories->frameWidth() + 8);
  // The two are tied both ways, so turning a page from code also moves the selection. This does
  // not go round in circles, because setting the index that is already current emits nothing.
  connect(categories, &QListWidget::currentRowChanged, pages, &QStackedWidget::setCurrentIndex);
  connect(pages, &QStackedWidget::currentChanged, categories,
          [categories](int index) { categories->setCurrentRow(index); });
  categories->setCurrentRow(0);

  auto* both = new QWidget();
  auto* row = new QHBoxLayout(both);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(categories);
  row->addWidget(pages, 1);
  return both;
}

// Shows the page of the first section that has text for `field`. An empty entry counts too, since
// the test is on the optional and not on its text. A field found nowhere leaves the page as it is.
void SettingsPane::turnToField(const QString& field) {
  for (size_t i = 0; i < sections_.size(); ++i) {
    if (sections_[i]->textOf(field)) {
      pages_->setCurrentIndex(int(i));
      return;
    }
  }
}

QWidget* SettingsPane::buildSignInPanel() {
  auto* panel = new QWidget();
  panel->setObjectName(QStringLiteral("signInPanel"));
  auto* layout = new QVBoxLayout(panel);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* waiting = wrappedLabel(tr("Waiting for you to sign in in your browser…"));
  layout->addWidget(waiting);
  layout->addWidget(wrappedLabel(tr("If no browser opened, copy this link into one:")));
  auto* row = new QHBoxLayout();
  signInLink_ = new QLineEdit();
  signInLink_->setObjectName(QStringLiteral("signInLink"));
  signInLink_->setReadOnly(true);
  row->addWidget(signInLink_, 1);
  auto* copy = new QPushButton(tr("Copy link"));
  copy->setObjectName(QStringLiteral("copySignInLinkButton"));
  connect(copy, &QPushButton::clicked, this,
          [this] { QGuiApplication::clipboard()->setText(signInLink_->text()); });
  row->addWidget(copy);
  auto* cancel = new QPushButton(tr("Cancel"));
  cancel->setObjectName(QStringLiteral("cancelSignInButton"));
  // The button only asks for the end of the sign-in; the panel closes when `cancelled` comes back
  // and endSignIn() runs.
  connect(cancel, &QPushButton::clicked, &signIn_, &YouTubeSignIn::cancel);
  row->addWidget(cancel);
  layout->addLayout(row);
  // Hidden until the sign-in reports `waiting` with a link to show.
  panel->hide();
  return panel;
}

QWidget* SettingsPane::buildIntroProgress() {
  auto* row = new QWidget();
  row->setObjectName(QStringLiteral("introProgressRow"));
  auto* layout = new QVBoxLayout(row);
  layout->setContentsMargins(0, 0, 0, 0);
  introBar_ = new QProgressBar();
  introBar_->setObjectName(QStringLiteral("introProgress"));
  introText_ = new QLabel();
  introText_->setObjectName(QStringLiteral("introProgressText"));
  layout->addWidget(introBar_);
  layout->addWidget(introText_);
  row->hide();
  return row;
}

// Whether the row is visible depends on preparing() and not on `text`. Callers therefore pass an
// empty text both at the start, where it becomes the general message, and at the end, where the
// row is hidden before the text is used.
void SettingsPane::showIntroProgress(const QString& text) {
  const bool running = intro_.preparing();
  prepareIntro_->setEnabled(!running);
  introProgressRow_->setVisible(running);
  if (!running) {
    return;
  }
  introText_->setText(text.isEmpty() ? tr("Preparing the intro…") : text);
  // ffmpeg's reports end in "(N%)" once the length is known; until then the bar is busy.
  static const QRegularExpression percent(QStringLiteral("\\((\\d+)%\\)"));
  // A text with "(42%)" in it sets the range to 0 to 100 and the value to 42. Without a percentage
  // the range becomes 0 to 0, which QProgressBar draws as busy.
  if (const auto m = percent.match(text); m.hasMatch()) {
    introBar_->setRange(0, 100);
    introBar_->setValue(m.captured(1).toInt());
  } else {
    introBar_->setRange(0, 0);
  }
}

// Undoes the waiting state for all three endings: connected, failed and cancelled. Connect YouTube
// was disabled by its click and becomes usable again only here.
void SettingsPane::endSignIn() {
  signInPanel_->hide();
  signInLink_->clear();
  connectYouTube_->setEnabled(true);
}

// Creates the sections in the order in which their pages appear. The controls come from the
// settings table: a row lands in the section of its group, in table order, so a new setting needs
// no line here unless addAfter() has to hang something below it.
void SettingsPane::buildSections() {
  const auto section = [this](SettingsGroup group, const QString& title, const QString& blurb) {
    auto* s = new SettingsSection(title, blurb);
    sections_.push_back(s);
    for (const Setting& row : settingRows) {
      // "Start over" passes `none` and must stay without controls; without the first test it would
      // take in every table row that belongs to no group.
      if (group != SettingsGroup::none && row.group == group) {
        // addSetting() is an argument and so runs first: the setting's own control is in place
        // before its extra buttons and panels are added.
        addAfter(*s, row, s->addSetting(row, dialogs_));
      }
    }
    return s;
  };
  section(SettingsGroup::channel, tr("Channel and schedule"),
          tr("Which Twitch channel to watch and when the daily check runs."));
  section(SettingsGroup::cut, tr("Cut the starting-soon screen"),
          tr("Find where the real stream starts and drop everything before it. The three "
             "numbers only apply while the cut is on."));
  section(SettingsGroup::intro, tr("Intro video"),
          tr("Splice a video of your own onto the front of every VOD. It must have an audio "
             "track."));
  section(SettingsGroup::folders, tr("Folders"),
          tr("Where finished videos land and where downloads happen. The defaults work; change "
             "them to use another drive."));
  section(SettingsGroup::keeping, tr("Keeping files"),
          tr("Finished videos stay in the output folder until you delete them, unless you set a "
             "limit here."));
  section(SettingsGroup::youTube, tr("YouTube uploads"),
          tr("Upload every finished video to your YouTube channel as a private video, public "
             "only if you set a publish time below. Leave this off to upload by hand."));
  section(SettingsGroup::advanced, tr("Advanced"),
          tr("Tool locations, the step-by-step mode and how many connections a download uses. "
             "Most people never need to change these."));

  SettingsSection* s =
      section(SettingsGroup::none, tr("Start over"), tr("Both ask for confirmation first."));
  connect(s->addButton("resetSettingsButton", tr("Reset settings"), Importance::danger,
                       tr("Put every setting back to its default.")),
          &QPushButton::clicked, this, &SettingsPane::resetSettings);
  connect(s->addButton("resetArchiveButton", tr("Reset archive"), Importance::danger,
                       tr("Forget every VOD Vantrel has handled and catalog the channel again, "
                          "as on a fresh install.")),
          &QPushButton::clicked, this, &SettingsPane::resetArchive);
}

// Adds what three of the settings need beyond their control, recognizing them by the Config member
// they stand for. The pointers stored here are used elsewhere without a null check, so the table
// must keep these rows in a group that is shown, and the one for `startAtLogin` must be a
// checkbox.
void SettingsPane::addAfter(SettingsSection& s, const Setting& row, QWidget* control) {
  if (row.member == SettingMember(&Config::startAtLogin)) {
    startAtLogin_ = qobject_cast<QCheckBox*>(control);
    connect(startAtLogin_, &QCheckBox::toggled, this, &SettingsPane::onStartAtLoginToggled);
  } else if (row.member == SettingMember(&Config::introFile)) {
    prepareIntro_ = s.addButton("prepareIntroButton", tr("Prepare intro"), Importance::normal,
                                tr("Re-encode the intro to match the latest VOD. Do this once "
                                   "after picking a new intro file."));
    connect(prepareIntro_, &QPushButton::clicked, this, [this] {
      intro_.start();
      // After start(), because the row is shown only if preparing() is already true.
      showIntroProgress(QString());
    });
    introProgressRow_ = buildIntroProgress();
    s.addWide(introProgressRow_);
  } else if (row.member == SettingMember(&Config::youTubeClientSecret)) {
    connectYouTube_ =
        s.addButton("connectYouTubeButton", tr("Connect YouTube"), Importance::normal,
                    tr("Sign in once in your browser so Vantrel may upload to your channel."));
    connect(connectYouTube_, &QPushButton::clicked, this, [this] {
      // Disabled before start(), so that a failure reported from within that call can still enable
      // it again through endSignIn().
      connectYouTube_->setEnabled(false);
      signIn_.start();
    });
    signInPanel_ = buildSignInPanel();
    s.addWide(signInPanel_);
  }
}

// Puts `cfg` on screen without any of it being taken for an edit. The marks are brought up to date
// once at the end, when all the sections hold their new values.
void SettingsPane::fill(const Config& cfg) {
  filling_ = true;
  for (SettingsSection* section : sections_) {
    section->fill(cfg);
  }
  filling_ = false;
  updateMarks();
}

// Starts from the current settings, so that values without a control on this page are carried
// over. Entries that could not be taken are added to `refused`, in section order; a caller must
// look there before saving the result.
Config SettingsPane::collect(std::vector<SettingsSection::Refusal>& refused) const {
  Config cfg = settings_.settings();
  for (SettingsSection* section : sections_) {
    section->collect(cfg, refused);
  }
  return cfg;
}

void SettingsPane::markField(const QString& field, const QString& text) {
  for (SettingsSection* section : sections_) {
    if (section->mark(field, text)) {
      return;
    }
  }
}

// Works out the marks from what is on screen, saved or not. If an entry is both refused and among
// the problems, the refusal's text stays, because markOnce() ignores a second text for the same
// field.
void SettingsPane::updateMarks() {
  std::vector<SettingsSection::Refusal> refused;
  const Config cfg = collect(refused);
  QStringList marked;
  // What cannot be saved first, then what would keep a run from starting: one text per field.
  const auto markOnce = [&](const QString& field, const QString& text) {
    if (!marked.contains(field)) {
      marked << field;
      markField(field, text);
    }
  };
  for (const auto& r : refused) {
    markOnce(r.field, qs(r.error.text()));
  }
  for (const Problem& p : cfg.problems()) {
    markOnce(qs(p.field.name), qs(p.text));
  }
  // Last, when `marked` is complete: fields marked by an earlier call that are in order now lose
  // their mark.
  for (SettingsSection* section : sections_) {
    section->unmarkAllBut(marked);
  }
}

// Rewrites the channel entry in normalized form. Some section must have that entry, as the pointer
// is used without a check after the loop.
void SettingsPane::normalizeChannelEntry() {
  QLineEdit* entry = nullptr;
  for (SettingsSection* section : sections_) {
    entry = section->entryFor(fieldOf(&Config::channel));
    if (entry != nullptr) {
      break;
    }
  }
  const QString name = qs(normalizeChannel(entry->text().toStdString()));
  // An entry already in that form is left alone, since setText() would move the cursor to the end
  // and drop the undo history.
  if (name != entry->text()) {
    filling_ = true;  // a tidied name is no edit of the user's
    entry->setText(name);
    filling_ = false;
  }
}

bool SettingsPane::mayReplaceKeptFile() {
  return dialogs_.confirm(
      window(), tr("Replace settings file"),
      tr("Vantrel could not read your settings file when it started, so it has been running on "
         "the default settings and left the file as it is.\n\nSaving now replaces that file "
         "with the settings on this page. Save anyway?"),
      tr("Save anyway"), tr("Keep the file"));
}

// Changes the start at login first and saves the setting only if that worked, so the two agree. On
// failure the checkbox goes back.
void SettingsPane::onStartAtLoginToggled(bool on) {
  if (filling_) {
    return;
  }
  if (auto set = settings_.setStartAtLogin(on); !set) {
    // setChecked() raises `toggled` and would enter this slot again with the opposite value; the
    // flag makes that call return at once.
    filling_ = true;
    startAtLogin_->setChecked(!on);
    filling_ = false;
    setStatus(tr("Not saved: %1").arg(qs(set.error().text())), Importance::danger);
    return;
  }
  save();
}

void SettingsPane::setStatus(const QString& text, Importance importance) {
  status_->setText(text);
  setImportance(status_, importance);
}

void SettingsPane::onEdited() {
  if (!filling_) {
    setStatus(tr("Not saved: press Enter or click elsewhere to save"), Importance::danger);
    updateMarks();
  }
}

void SettingsPane::onSaveRequested() {
  if (!filling_) {
    save();
  }
}

// An unknown field and an empty entry both give an empty string, so a caller cannot tell them
// apart.
QString SettingsPane::valueOf(const QString& field) const {
  for (SettingsSection* section : sections_) {
    if (auto text = section->textOf(field)) {
      return *text;
    }
  }
  return QString();
}

// Unlike fill(), this leaves `filling_` alone, so a signal raised by the new text is handled like
// an edit by the user.
void SettingsPane::setValue(const QString& field, const QString& text) {
  for (SettingsSection* section : sections_) {
    if (section->setText(field, text.trimmed())) {
      return;
    }
  }
}

// Acts like a click on the checkbox: `filling_` is not raised, so the usual slots run. If the box
// already has the wanted state, Qt emits no `toggled`.
void SettingsPane::setFeature(const QString& feature, bool on) {
  for (SettingsSection* section : sections_) {
    if (QCheckBox* flag = section->flagFor(feature)) {
      flag->setChecked(on);
      return;
    }
  }
}

// The lookup result is used unchecked, so `member` must have a row in the settings table.
QString SettingsPane::fieldOf(const SettingMember& member) {
  return QString::fromLatin1(settingOf(member)->field);
}

void SettingsPane::setIntroFile(const QString& path) {
  setValue(fieldOf(&Config::introFile), path);
}

// Saves everything on the page. `no` means nothing was written and `done` is dropped; `yes` means
// it was saved and `done` has run; `checking` means it was saved but `done` waits for the channel
// check, which may also drop it. An unchanged page over a kept file gives `no` as well.
SettingsPane::Saved SettingsPane::save(const std::function<void()>& done) {
  // Before collect(), so that the tidied name is what gets compared and saved.
  normalizeChannelEntry();
  std::vector<SettingsSection::Refusal> refused;
  const Config cfg = collect(refused);
  updateMarks();
  if (!refused.empty()) {
    // Only the first refusal is named, and its page is turned to; the others are visible by their
    // marks.
    setStatus(tr("Not saved: %1").arg(qs(refused.front().error.text())), Importance::danger);
    turnToField(refused.front().field);
    return Saved::no;
  }
  if (settings_.configKept()) {
    if (cfg == settings_.settings()) {
      return Saved::no;  // leaving a field unchanged is no reason to replace the file
    }
    if (!mayReplaceKeptFile()) {
      setStatus(tr("Not saved: the settings file that could not be read was kept"),
                Importance::danger);
      return Saved::no;
    }
  }
  auto saved = settings_.save(cfg);
  if (!saved) {
    setStatus(tr("Not saved: %1").arg(qs(saved.error().text())), Importance::danger);
    return Saved::no;
  }
  const Config& previous = saved->previous;
  setStatus(tr("Saved"), Importance::success);
  // The settings are already stored at this point, so a folder that could not be made only turns
  // the message into a warning.
  if (saved->folderError) {
    setStatus(
        tr("Saved, but a folder could not be created: %1").arg(qs(saved->folderError->text())),
        Importance::warning);
  }
  if (cfg.devMode != previous.devMode) {
    emit devModeChanged(cfg.devMode);
  }
  // Going from "alpha" to "beta" starts a check. Clearing the entry does not, as there is nothing
  // to look up, and neither does putting a channel back. The new channel is already saved here,
  // which is why a bad answer has to restore the former one.
  if (cfg.channel != previous.channel && !cfg.channel.empty() && !restoring_) {
    confirmChannel(previous.channel, qs(cfg.channel), done);
    return Saved::checking;
  }
  if (done) {
    done();
  }
  return Saved::yes;
}

void SettingsPane::confirmChannel(const std::string& previous, const QString& channel,
                                  const std::function<void()>& done) {
  setStatus(tr("Checking channel %1...").arg(channel), Importance::normal);
  // Queued before check() is called: an answer given during that call would otherwise find no
  // entry and be ignored.
  checks_.push_back({channel, previous, done});
  channelCheck_.check(channel);
}

// Takes the oldest pending check of `channel` out of the queue, so each is answered once: with a,
// b, a waiting, an answer for a leaves b, a. Nothing found means the answer belongs to no check
// started here, and the slots then ignore it.
std::optional<SettingsPane::PendingCheck> SettingsPane::takeCheck(const QString& channel) {
  for (auto it = checks_.begin(); it != checks_.end(); ++it) {
    if (it->channel == channel) {
      PendingCheck check = std::move(*it);
      checks_.erase(it);
      return check;
    }
  }
  return std::nullopt;
}

void SettingsPane::onChannelChecked(const QString& channel, bool cataloged) {
  auto check = takeCheck(channel);
  if (!check) {
    return;
  }
  setStatus(tr("Saved"), Importance::success);
  // Sent before the question and before `done`, so receivers learn that the lookup is over while
  // the user may still be deciding.
  emit checkEnded();
  if (!cataloged) {
    askToCatalog(check->previous, channel, check->done);
  } else if (check->done) {
    check->done();
  }
}

// The channel was saved before it was looked up, so the former one is put back after the message.
// `done` is dropped: what waited for this channel does not go on.
void SettingsPane::onChannelNotFound(const QString& channel, const QString& error) {
  auto check = takeCheck(channel);
  if (!check) {
    return;
  }
  emit checkEnded();
  dialogs_.error(window(), error);
  restoreChannel(check->previous);
}

void SettingsPane::onChannelLookupFailed(const QString& channel, const QString& error) {
  auto check = takeCheck(channel);
  if (!check) {
    return;
  }
  // Nothing is known against the channel: it stays, and the next run looks again.
  setStatus(tr("Saved, but the channel could not be checked: %1").arg(error), Importance::warning);
  emit checkEnded();
  if (check->done) {
    check->done();
  }
}

// The new channel stays saved, unconfirmed, and `done` does not run.
void SettingsPane::onChannelCheckCancelled(const QString& channel) {
  if (takeCheck(channel)) {
    setStatus(tr("Saved"), Importance::success);
    emit checkEnded();
  }
}

// Asks before a channel that was never cataloged is used. Declining restores the former channel
// and drops `done`.
void SettingsPane::askToCatalog(const std::string& previous, const QString& channel,
                                const std::function<void()>& done) {
  if (!dialogs_.confirm(window(), tr("Confirm channel"),
                        tr("Use Twitch channel %1?\n\nVantrel will catalog its existing VODs now "
                           "(all but the newest three are marked as done) and download anything "
                           "newer on every run.")
                            .arg(qs(quoted(channel.toStdString()))),
                        QString(), QString(), Dialogs::Choice::confirm)) {
    restoreChannel(previous);
    return;
  }
  // Requested before `done`, so that whatever `done` starts comes after the catalog request.
  emit catalogRequested();
  if (done) {
    done();
  }
}

// Writes the former channel back and saves again. Going from "beta" back to "alpha" is a change
// like any other, so without `restoring_` save() would start another check, and its answer could
// ask or restore once more.
void SettingsPane::restoreChannel(const std::string& previous) {
  restoring_ = true;
  setValue(fieldOf(&Config::channel), qs(previous));
  save();
  restoring_ = false;
}

void SettingsPane::resetSettings() {
  if (!dialogs_.confirm(window(), tr("Reset settings"),
                        tr("Put every setting back to its default? Your current settings are "
                           "overwritten."))) {
    return;
  }
  auto defaults = settings_.reset();
  if (!defaults) {
    dialogs_.error(window(), qs(defaults.error().text()));
    return;
  }
  // reset() has already replaced the stored settings, so the page only has to show them. As save()
  // is not involved, `devModeChanged` must be sent from here, and it goes out even if the mode is
  // the same as before.
  fill(*defaults);
  setStatus(tr("Saved"), Importance::success);
  emit devModeChanged(defaults->devMode);
}

// Touches only the history: the settings and their entries stay as they are, so no fill() or
// save() follows.
void SettingsPane::resetArchive() {
  if (!dialogs_.confirm(window(), tr("Reset archive"),
                        tr("Delete the download archive? Vantrel will catalog the channel again "
                           "on the next run and process only its newest VODs, as on a fresh "
                           "install."))) {
    return;
  }
  if (auto reset = history_.resetArchive(); !reset) {
    dialogs_.error(window(), qs(reset.error().text()));
    return;
  }
  dialogs_.information(window(), tr("Archive reset"), tr("The download archive was deleted."));
}

}  // namespace vantrel
