#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "app/error.h"

namespace vantrel {

// Reads a whole JSON document. An error names the line, the column and the kind of fault and
// never quotes what was read there: settings and token files hold secrets.
Result<nlohmann::ordered_json> parseJson(std::string_view data);

}  // namespace vantrel
