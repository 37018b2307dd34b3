#include "youtube/video_metadata.h"

#include <QDateTime>
#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <functional>

#include "app/text.h"
#include "app/upload_template.h"

namespace vantrel {

namespace {

const QString ellipsis(QChar(0x2026));

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

qsizetype codePoints(QStringView text) {
  return text.size() -
         std::count_if(text.begin(), text.end(), [](QChar c) { return c.isLowSurrogate(); });
}

qsizetype utf8Bytes(QStringView text) {
  return text.toUtf8().size();
}

// `text` when it fits `limit` as `measure` counts; otherwise the most whole user-perceived
// characters from its start that fit together with the ellipsis, then the ellipsis.
QString cutToFit(const QString& text, qsizetype limit,
                 const std::function<qsizetype(QStringView)>& measure) {
  if (measure(text) <= limit) {
    return text;
  }
  const qsizetype room = limit - measure(ellipsis);
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, text);
  qsizetype kept = 0;
  qsizetype used = 0;
  for (qsizetype at = graphemes.toNextBoundary(); at > 0; at = graphemes.toNextBoundary()) {
    used += measure(QStringView(text).sliced(kept, at - kept));
    if (used > room) {
      break;
    }
    kept = at;
  }
  while (kept > 0 && text[kept - 1].isSpace()) {
    --kept;  // "grind…", not "grind …"
  }
  return text.left(kept) + ellipsis;
}

QString withoutAngles(QString text) {
  text.remove(QLatin1Char('<'));
  text.remove(QLatin1Char('>'));
  return text;
}

QString cleanTitle(std::string_view text) {
  QString title = withoutAngles(fromUtf8(text));
  for (QChar& c : title) {
    if (c.category() == QChar::Other_Control) {
      c = QLatin1Char(' ');
    }
  }
  return cutToFit(title.simplified(), static_cast<qsizetype>(youTubeTitleChars), codePoints);
}

// yt-dlp's title for a chapter Twitch gave none: "<Untitled Chapter 2>".
bool untitled(std::string_view title) {
  return trimSpace(title).empty() ||
         (title.starts_with("<Untitled Chapter ") && title.ends_with('>'));
}

// The placeholders that stand for more than one fact.
struct DerivedFacts {
  std::string game;
  std::string chapters;
};

DerivedFacts derivedFacts(const VideoFacts& facts) {
  DerivedFacts derived{{}, youTubeChapterLines(facts.chapters, facts.placement)};
  for (const VodChapter& chapter : keptChapters(facts.chapters, facts.placement.skipped)) {
    if (!untitled(chapter.title)) {
      derived.game = chapter.title;
      break;
    }
  }
  return derived;
}

const std::string* factOf(std::string_view name, const VideoFacts& facts,
                          const DerivedFacts& derived) {
  if (name == "title") {
    return facts.title.empty() ? &facts.file : &facts.title;
  }
  if (name == "date") {
    return &facts.date;
  }
  if (name == "id") {
    return &facts.id;
  }
  if (name == "channel") {
    return &facts.channel;
  }
  if (name == "file") {
    return &facts.file;
  }
  if (name == "game") {
    return &derived.game;
  }
  if (name == "chapters") {
    return &derived.chapters;
  }
  return nullptr;
}

// Each known placeholder replaced by its fact; {title} stands for the file's name while the
// Twitch title is not known. A placeholder the templates may not hold stays as it is written.
std::string expandUploadTemplate(std::string_view text, const VideoFacts& facts,
                                 const DerivedFacts& derived) {
  std::string out;
  for (const TemplatePiece& piece : splitTemplate(text)) {
    const std::string* fact = piece.placeholder ? factOf(piece.text, facts, derived) : nullptr;
    if (fact != nullptr) {
      out += *fact;
    } else if (piece.placeholder) {
      out += fmt::format("{{{}}}", piece.text);
    } else {
      out += piece.text;
    }
  }
  return out;
}

// The template without its lines of only {chapters}, each with the empty line before it, so
// that a description without chapters ends where its text does.
std::string withoutChapterLines(std::string_view text) {
  std::vector<std::string> kept;
  for (const std::string_view line : splitOn(text, '\n')) {
    if (trimSpace(line) != "{chapters}") {
      kept.emplace_back(line);
    } else if (!kept.empty() && trimSpace(kept.back()).empty()) {
      kept.pop_back();
    }
  }
  return join(kept, "\n");
}

// A tag YouTube takes: no angle brackets, no comma, which would split it, blanks collapsed.
QString cleanTag(std::string_view text) {
  QString tag = withoutAngles(fromUtf8(text));
  tag.replace(QLatin1Char(','), QLatin1Char(' '));
  return tag.simplified();
}

qsizetype tagChars(const QString& tag) {
  return codePoints(tag) + (tag.contains(QLatin1Char(' ')) ? 2 : 0);
}

}  // namespace

std::string youTubeTitle(std::string_view text, std::string_view fallback) {
  QString title = cleanTitle(text);
  if (title.isEmpty()) {
    title = cleanTitle(fallback);
  }
  return title.toStdString();
}

std::string youTubeDescription(std::string_view text) {
  return cutToFit(withoutAngles(fromUtf8(text)), static_cast<qsizetype>(youTubeDescriptionBytes),
                  utf8Bytes)
      .toStdString();
}

size_t youTubeTagChars(const std::vector<std::string>& tags) {
  size_t chars = tags.empty() ? 0 : tags.size() - 1;
  for (const std::string& tag : tags) {
    chars += static_cast<size_t>(tagChars(fromUtf8(tag)));
  }
  return chars;
}

std::vector<std::string> youTubeTags(const VideoFacts& facts) {
  const QString channel = cleanTag(facts.channel);
  QStringList games;
  // The channel's room and comma are held back, so that it always fits.
  qsizetype used = channel.isEmpty() ? 0 : tagChars(channel);
  const auto known = [&](const QString& tag) {
    return tag.compare(channel, Qt::CaseInsensitive) == 0 ||
           games.contains(tag, Qt::CaseInsensitive);
  };
  for (const VodChapter& chapter : keptChapters(facts.chapters, facts.placement.skipped)) {
    const QString game = untitled(chapter.title) ? QString() : cleanTag(chapter.title);
    const qsizetype more = tagChars(game) + (used > 0 ? 1 : 0);
    if (!game.isEmpty() && !known(game) &&
        used + more <= static_cast<qsizetype>(youTubeTagsChars)) {
      games.append(game);
      used += more;
    }
  }
  if (!channel.isEmpty()) {
    games.append(channel);
  }
  std::vector<std::string> tags;
  for (const QString& tag : games) {
    tags.push_back(tag.toStdString());
  }
  return tags;
}

VideoMetadata videoMetadata(std::string_view titleTemplate, std::string_view descriptionTemplate,
                            const VideoFacts& facts) {
  const DerivedFacts derived = derivedFacts(facts);
  const std::string description = derived.chapters.empty()
                                      ? withoutChapterLines(descriptionTemplate)
                                      : std::string(descriptionTemplate);
  std::string recorded;
  if (facts.streamStart) {
    recorded = QDateTime::fromSecsSinceEpoch(*facts.streamStart, Qt::UTC)
                   .toString(Qt::ISODate)
                   .toStdString();
  }
  return {youTubeTitle(expandUploadTemplate(titleTemplate, facts, derived), facts.file),
          youTubeDescription(expandUploadTemplate(description, facts, derived)), youTubeTags(facts),
          recorded};
}

}  // namespace vantrel
