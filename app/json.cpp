#include "app/json.h"

#include <algorithm>

#include "app/text.h"

namespace vantrel {

namespace {

using Json = nlohmann::ordered_json;

// Takes every event of the parser and keeps where it stopped and why.
class FaultFinder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }

  bool parse_error(std::size_t position, const std::string&, const Json::exception& e) override {
    bytesRead = position;
    kind = jsonErrorText(e);
    // The position is given as line and column below, the same for every kind of fault.
    if (kind.starts_with("parse error")) {
      if (const auto colon = kind.find(": "); colon != std::string::npos) {
        kind.erase(0, colon + 2);
      }
    }
    return false;
  }

  std::size_t bytesRead = 0;  // the faulty byte included
  std::string kind;
};

std::string lineAndColumn(std::string_view data, std::size_t bytesRead) {
  const std::string_view before =
      data.substr(0, std::min(bytesRead - (bytesRead > 0), data.size()));
  const auto line = 1 + std::count(before.begin(), before.end(), '\n');
  const auto lastBreak = before.rfind('\n');
  const auto column = before.size() - (lastBreak == std::string_view::npos ? 0 : lastBreak + 1) + 1;
  return fmt::format("line {}, column {}", line, column);
}

}  // namespace

Result<Json> parseJson(std::string_view data) {
  FaultFinder finder;
  if (!Json::sax_parse(data, &finder)) {
    return Unexpected(errorf("{}: {}", lineAndColumn(data, finder.bytesRead), finder.kind));
  }
  try {
    return Json::parse(data);
  } catch (const Json::exception& e) {  // not expected once the check above passed
    return Unexpected(Error(jsonErrorText(e)));
  }
}

}  // namespace vantrel
