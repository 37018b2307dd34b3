// The query of the browser's redirect: a code is accepted only with this request's state, never
// empty, and a code read from one query reads back the same from a query built around it.
#include <QUrl>
#include <QUrlQuery>

#include "fuzz/fuzz_check.h"
#include "youtube/youtube_client.h"
#include "youtube/youtube_client_internal.h"

namespace {
const std::string state = "0123456789abcdef0123456789abcdef";
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString raw = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
  const auto code = vantrel::codeFromRequest(QUrlQuery(raw), state);
  if (!code) {
    FUZZ_CHECK(!code.error().text().empty());
    return 0;
  }
  FUZZ_CHECK(!code->empty());
  const QString rebuilt =
      QStringLiteral("state=") + QString::fromStdString(state) + QStringLiteral("&code=") +
      QString::fromLatin1(QUrl::toPercentEncoding(QString::fromStdString(*code)));
  const auto again = vantrel::codeFromRequest(QUrlQuery(rebuilt), state);
  FUZZ_CHECK(again.has_value() && *again == *code);
  FUZZ_CHECK(!vantrel::codeFromRequest(QUrlQuery(raw), state + "0").has_value());
  return 0;
}
