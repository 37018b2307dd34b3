/*
 * Loads the translator before installing it, so a failed search adds nothing to the application;
 * either failure frees it and returns null.
 */
#include "ui/translation.h"

#include <QCoreApplication>

namespace vantrel {

std::unique_ptr<QTranslator> installTranslation(const QLocale& locale, const QString& folder) {
  auto translator = std::make_unique<QTranslator>();
  if (!translator->load(locale, QStringLiteral("vantrel"), QStringLiteral("_"), folder) ||
      !QCoreApplication::installTranslator(translator.get())) {
    return nullptr;
  }
  return translator;
}

}  // namespace vantrel
