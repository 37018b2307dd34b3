#pragma once

// The pieces of the file helpers that their tests check on any platform.

#include <cstdint>
#include <system_error>

namespace vantrel {

// The error condition of a Windows system error code (GetLastError), so that a file in use or a
// full disk is told apart from a failing device; io_error for a code it does not know.
std::errc errcFromWindowsError(uint32_t code);

}  // namespace vantrel
