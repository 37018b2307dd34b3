#include "ui/help_page.h"

#include <QFile>

namespace vantrel {

// The help page ships inside the program; the browser needs it as a file, always the same one,
// rewritten only when this build's page differs.
QUrl helpPage(const fs::path& folder, const QString& anchor) {
  const fs::path file = folder / "help.html";
  const QString path = QString::fromStdString(pathToUtf8(file));
  QFile in(QStringLiteral(":/vantrel/help.html"));
  if (in.open(QIODevice::ReadOnly)) {
    const QByteArray page = in.readAll();
    if (QFile current(path); !current.open(QIODevice::ReadOnly) || current.readAll() != page) {
      std::error_code ec;
      fs::create_directories(file.parent_path(), ec);
      constexpr auto readable = fs::perms::owner_read | fs::perms::owner_write |
                                fs::perms::group_read | fs::perms::others_read;
      (void)writeFileAtomic(file, std::string_view(page.constData(), page.size()), readable);
    }
  }
  QUrl url = QUrl::fromLocalFile(path);
  url.setFragment(anchor);
  return url;
}

}  // namespace vantrel
