#pragma once

#include <QLocale>
#include <QString>
#include <QTranslator>

#include <memory>

namespace vantrel {

// Where the program keeps its compiled translations, "vantrel_<language>.qm".
inline const QString translationsFolder = QStringLiteral(":/i18n");

// Installs the translation of the window's texts that best fits `locale` (for example
// "vantrel_de_DE.qm", else "vantrel_de.qm") from `folder`; it is in use for as long as the
// returned translator lives. None when there is no such translation: the texts stay English.
//
// Threading: UI thread, with the application made.
std::unique_ptr<QTranslator> installTranslation(const QLocale& locale,
                                                const QString& folder = translationsFolder);

}  // namespace vantrel
