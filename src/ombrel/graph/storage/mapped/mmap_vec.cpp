/*
 * Holds the error builders and the path and size checks that the MmapOrVec templates call and that
 * do not depend on the record type.
 */
#include "ombrel/graph/storage/mapped/mmap_vec.hpp"

#include <fmt/format.h>

namespace ombrel::graph::storage::mapped::detail {

IoError invalid_input(const char* message) { return io::io_error(io::IoKind::InvalidInput, message); }

datatypes::OmError index_out_of_bounds() {
  return datatypes::OmError{datatypes::OmError::Internal{"MmapOrVec index out of bounds", "MmapOrVec::try_get"}};
}

IoError heap_reserve_failed(const std::bad_alloc& error) {
  return io::io_error(io::IoKind::Other, fmt::format("heap reserve failed: {}", error.what()));
}

// Keeps the code and source of the underlying error, so callers can still tell failures apart;
// only the message changes.
IoError remap_failed(const char* what, const std::filesystem::path& path, const IoError& error) {
  return IoError{error.code, fmt::format("{} remap failed for {}: {}", what, path.string(), error.message()),
                 error.source};
}

bool same_path(const std::filesystem::path& a, const std::filesystem::path& b) {
  return a.lexically_normal() == b.lexically_normal();
}

std::expected<std::size_t, IoError> byte_count(std::size_t records, std::size_t width) {
  // Dividing first detects the overflow without causing it: with a 64-bit size, 2^61 records of 8
  // bytes would wrap to 0.
  if (width != 0 && records > std::numeric_limits<std::size_t>::max() / width) {
    return std::unexpected(invalid_input("mmap element count exceeds addressable byte length"));
  }
  return records * width;
}

}  // namespace ombrel::graph::storage::mapped::detail
