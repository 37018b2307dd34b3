#pragma once

#include <QString>
#include <QUrl>

#include "app/fs.h"

namespace vantrel {

// The help page as a file in `folder` (Folders::data) for the browser, at `anchor` when it is not
// empty.
QUrl helpPage(const fs::path& folder, const QString& anchor);

}  // namespace vantrel
