#pragma once

namespace vantrel {

// The project's version, like "0.1.0".
extern const char* const programVersion;
// The reverse-DNS id under which the desktop knows the program.
extern const char* const appId;

}  // namespace vantrel
