#include "app/disk_space.h"

#include <cmath>

namespace vantrel {

const Error errNotEnoughSpace("not enough free space");

Result<std::uint64_t> systemFreeSpace(const fs::path& folder) {
  std::error_code ec;
  const fs::space_info info = fs::space(folder, ec);
  if (ec) {
    return Unexpected(osError("statfs", folder, ec));
  }
  return info.available;
}

namespace {

// "not enough free space on <folder>: need X GB, have Y GB", wrapping errNotEnoughSpace. The
// need is rounded up and the room down, so the two never read as equal.
Error notEnoughSpace(const fs::path& folder, std::uint64_t need, std::uint64_t have) {
  const auto tenths = [](std::uint64_t bytes) {
    return static_cast<double>(bytes) / gigabyte * 10;
  };
  return wrapf(errNotEnoughSpace, "{} on {}: need {:.1f} GB, have {:.1f} GB", errNotEnoughSpace,
               pathToUtf8(folder), std::ceil(tenths(need)) / 10, std::floor(tenths(have)) / 10);
}

}  // namespace

Result<void> requireFreeSpace(const FreeSpace& freeSpace, const fs::path& folder,
                              std::uint64_t need) {
  if (!freeSpace) {
    return {};
  }
  const auto have = freeSpace(folder);
  if (!have || *have >= need) {
    return {};
  }
  return Unexpected(notEnoughSpace(folder, need, *have));
}

}  // namespace vantrel
