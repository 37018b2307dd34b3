#pragma once

// The queue file's bytes, for the tests and the fuzz target.

#include "youtube/upload_queue.h"

namespace vantrel {

// The file's bytes: a version and the entries, two-space indent, a line feed at the end.
std::string encodeUploadQueue(const std::vector<UploadEntry>& entries);
// Error texts never quote the file's content.
Result<std::vector<UploadEntry>> decodeUploadQueue(std::string_view data);

}  // namespace vantrel
