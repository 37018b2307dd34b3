#pragma once

// The download and checksum steps of the install, for the tests and the fuzz target.

#include "tools/ytdlp_install.h"

namespace vantrel {

// The lower-case digest listed for `name` in a sha256sum-style list.
Result<std::string> findSum(std::string_view list, std::string_view name);
// Streams the body through SHA-256 into `dest` (mode 0700); the digest in lower-case hex.
Result<std::string> downloadToFile(const Context& ctx, const std::string& url,
                                   const fs::path& dest);

}  // namespace vantrel
