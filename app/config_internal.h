#pragma once

// The pieces of the settings that their tests and fuzz target check.

#include "app/config.h"

namespace vantrel {

// The record a settings file's bytes hold, before its version is checked; absent keys keep the
// defaults (those of `dataFolder`). Whatever it accepts, encode() writes back to bytes that decode
// to the same record.
Result<Config> decodeConfig(std::string_view data, const fs::path& dataFolder);
// True for a Twitch login: 1 to 25 ASCII letters, digits or underscores.
bool isTwitchLogin(std::string_view name);

}  // namespace vantrel
