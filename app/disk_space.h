#pragma once

#include <cstdint>
#include <functional>

#include "app/error.h"
#include "app/fs.h"

namespace vantrel {

// Bytes that can still be written on the drive that holds `folder`. Tests replace it to set the
// numbers.
using FreeSpace = std::function<Result<std::uint64_t>(const fs::path& folder)>;

// The platform's answer for the current user.
Result<std::uint64_t> systemFreeSpace(const fs::path& folder);

// "GB" as the file managers of the users' systems count it.
inline constexpr std::uint64_t gigabyte = std::uint64_t{1} << 30;

// Refusals for lack of room; tested by identity.
extern const Error errNotEnoughSpace;

// The refusal when `folder` has less than `need` bytes free. When the room cannot be measured
// nothing is refused: the write itself will then say what is wrong.
Result<void> requireFreeSpace(const FreeSpace& freeSpace, const fs::path& folder,
                              std::uint64_t need);

}  // namespace vantrel
