#pragma once

// The plain reading of an error, for the tests.

#include "pipeline/failure.h"

namespace vantrel {

// What went wrong, and what to do where that is known, in a user's words; the error's own text
// when it is not a tool's.
std::string plainReason(const Error& err);

}  // namespace vantrel
