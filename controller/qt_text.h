#pragma once

#include <QString>

#include <string>

#include "app/error.h"

namespace vantrel {

// The engine's UTF-8 text as the window shows it.
inline QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

inline QString errorText(const Error& err) {
  return qs(err.text());
}

}  // namespace vantrel
