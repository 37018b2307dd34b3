/*
 * Turns the upload templates and the facts about a video into a title and a description that keep
 * to YouTube's limits. Placeholders are expanded first and the result is cleaned and cut after
 * that, so a "<" or a long text that comes from a fact falls under the same rules as the
 * template's own words. Title and description share one cutting routine and differ in how length
 * is measured: code points for one, UTF-8 bytes for the other.
 */
#include "youtube/video_metadata.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <functional>

#include "app/upload_template.h"

namespace vantrel {

namespace {

const QString ellipsis(QChar(0x2026));

QString fromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// An emoji such as U+1F600 takes two UTF-16 units, and leaving out its low surrogate makes it
// count as one.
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
  // The ellipsis is one code point but three bytes, so a title keeps up to 99 code points and a
  // description up to 4997 bytes.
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
    // simplified() below merges white space alone; a control character such as U+0007 would
    // survive it unless made a blank here.
    if (c.category() == QChar::Other_Control) {
      c = QLatin1Char(' ');
    }
  }
  return cutToFit(title.simplified(), static_cast<qsizetype>(youTubeTitleChars), codePoints);
}

// The pointer leads into `facts` and is good while that lives. Null means an unknown name, whereas
// a known but empty fact expands to nothing.
const std::string* factOf(std::string_view name, const VideoFacts& facts) {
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
  return nullptr;
}

// Each known placeholder replaced by its fact; {title} stands for the file's name while the
// Twitch title is not known. A placeholder the templates may not hold stays as it is written.
std::string expandUploadTemplate(std::string_view text, const VideoFacts& facts) {
  std::string out;
  for (const TemplatePiece& piece : splitTemplate(text)) {
    const std::string* fact = piece.placeholder ? factOf(piece.text, facts) : nullptr;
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

}  // namespace

std::string youTubeTitle(std::string_view text, std::string_view fallback) {
  QString title = cleanTitle(text);
  // A title of "<>" or of blanks cleans to nothing, and so can the fallback: the result may still
  // be empty.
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

VideoMetadata videoMetadata(std::string_view titleTemplate, std::string_view descriptionTemplate,
                            const VideoFacts& facts) {
  return {youTubeTitle(expandUploadTemplate(titleTemplate, facts), facts.file),
          youTubeDescription(expandUploadTemplate(descriptionTemplate, facts)),
          {},
          {}};
}

}  // namespace vantrel
