#pragma once

#include <QString>

#include <string>

namespace vantrel {

// The engine's UTF-8 text as the window shows it.
inline QString qs(const std::string& s) {
  return QString::fromStdString(s);
}

}  // namespace vantrel
